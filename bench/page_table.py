#!/usr/bin/python3
"""bench/page_table.py: the page, kestrove.html, in headless Chromium, and
in WebKitGTK and Firefox ESR.

Runs bench/page.py on the page built in BUILD/web against the native build:
on the 1 MiB and 64 MiB files (interleaved rounds), once on a 511 MiB file
(just under the page's limit of 512 MiB), and the page built without -flto
(BUILD/web-no-lto) on the 64 MiB file; then bench/page_lists.py on folders
of 250, 1,000 and 5,000 small files (time per file, the folders taking
turns in each round) and on the zip of the 64 MiB file (its bar's first
step); then bench/page_engines.py in each of the three engines on the 64
MiB file and on the same folders' files chosen at once (the ratio against
native, the time per file, the heartbeat's largest gap); prints the two
tables, the first with the page's size.
"""

import os
import subprocess

from lib import build, generator, input_file, kestrove, met, ms, repo, rounds, run, say, scratch, table, times

page, page_no_lto = f'{build}/web/kestrove.html', f'{build}/web-no-lto/kestrove.html'
fields = ('source', 'bytes', 'native', 'link', 'saved', 'peak', 'rest', 'outcome', 'read', 'run',
          'blob', 'show')


def through_page(html, count, *sources):
    """page.py's lines, one per SOURCE, as records of `fields`."""
    lines = run(['/usr/bin/python3', f'{repo}/bench/page.py', html, kestrove, str(count), *sources])
    return [dict(zip(fields, (w if w.isalpha() or '/' in w else float(w) for w in line.split())))
            for line in lines.splitlines()]


say('The page in a browser ...')
one, big = through_page(page, rounds, input_file('in-1'), input_file('in-64'))
# The generator writes a few bytes more than asked, so 511 MiB is the
# largest size under 512 MiB.
largest, = through_page(page, 1, input_file('in-511'))
os.remove(scratch('in-511.mid'))
no_lto, = through_page(page_no_lto, rounds, input_file('in-64'))


def small_files(count):
    """A folder of COUNT generated files of 2 KiB, made on first use."""
    folder = scratch(f'page-{count}')
    if not os.path.exists(folder):
        os.makedirs(folder)
        for i in range(count):
            run([generator, '2K', os.path.join(folder, f'{i:04}.mid'), str(i + 2)])
    return folder


say('The page on long lists ...')
counts = (250, 1000, 5000)
lines = run(['/usr/bin/python3', f'{repo}/bench/page_lists.py', page, str(rounds),
             *(small_files(n) for n in counts), '--zip', input_file('in-64')]).splitlines()
per_file = {int(line.split()[1]): float(line.split()[3]) for line in lines[:len(counts)]}
_, zip_bytes, first_step, first_percent, whole_zip = lines[len(counts)].split()
with open(page, 'rb') as f:
    html = f.read()
gzipped = run(['gzip', '-9n'], input=html, text=False)
chromium = run(['chromium', '--version'], stderr=subprocess.DEVNULL).split()[1]


def steps(r):
    return f"{r['read']} ms, {r['run']} ms, {r['blob']} ms"


def memory(r):
    return f"{int(r['peak']) // 1024} MiB ({int(r['rest']) // 1024} MiB)"


print(f'`kestrove.html` in headless Chromium {chromium}; medians of {rounds} rounds that alternate '
      'the page and one run of the native kestrove; peak memory of all of the browser\'s processes '
      '(PSS), at rest with the page loaded in brackets.')
print()
print(table(['Measure', '>Page', '>Native', '>Page / native', 'Target', 'Met'], [
    ['1 MiB file, to the download link', ms(one['link']), ms(one['native']),
     times(one['link'] / one['native'], 1), '', ''],
    ['1 MiB file, to the saved download', ms(one['saved']), ms(one['native']),
     times(one['saved'] / one['native'], 1), '', ''],
    ['64 MiB file, to the download link', ms(big['link']), ms(big['native']),
     times(big['link'] / big['native']), '', ''],
    ['64 MiB file, to the saved download', ms(big['saved']), ms(big['native']),
     times(big['saved'] / big['native']), '≤ 3 × native', met(big['saved'] <= 3 * big['native'])],
    ['64 MiB file, in the page: reading it in the page, the tool\'s run, DEST made a Blob',
     steps(big), '', '', '', ''],
    ['1 MiB file, in the page: reading it in the page, the tool\'s run, DEST made a Blob',
     steps(one), '', '', '', ''],
    ['Built with KESTROVE_LTO=OFF (no -flto), 64 MiB file, the tool\'s run in the page',
     f"{no_lto['run']} ms", '', '', '', ''],
    *([f'{n:,} files of 2 KiB, from the folder picker to every row converted: per file, and against 250 files',
       f'{per_file[n]:.2f} ms, {times(per_file[n] / per_file[250])}', '', '',
       '≤ 1.5 × 250 files' if n > 250 else '', met(per_file[n] <= 1.5 * per_file[250]) if n > 250 else '']
      for n in counts),
    ['64 MiB file\'s DEST, "Download all": the zip\'s bar at its first step above 0 %, and the zip made',
     f'{first_percent} % at {ms(float(first_step))}, {ms(float(whole_zip))}', '', '', '', ''],
    ['Peak memory, 1 MiB file', memory(one), '', '', '', ''],
    ['Peak memory, 64 MiB file', memory(big), '', '', '', ''],
    [f"{int(largest['bytes']) // 1048576} MiB file (under the page's limit of 512 MiB), to the saved "
     'download, one run', f"{largest['saved']:.1f} s, {largest['outcome']}",
     f"{largest['native']:.1f} s",
     times(largest['saved'] / largest['native'], 1), '', ''],
    ['Peak memory, the same file', memory(largest), '', '', '', ''],
    ['`kestrove.html`, plain and gzipped (`gzip -9n`)',
     f'{len(html):,} bytes, {len(gzipped):,} bytes', '', '', '', ''],
]))

say('The page in three engines ...')
engine_lines = run(['/usr/bin/python3', f'{repo}/bench/page_engines.py', page, kestrove, str(rounds),
                    input_file('in-64'), *(small_files(n) for n in counts)]).splitlines()
# The 64 MiB file's ratio that each engine is to keep to, and that aimed at.
ratio_target = {'Chromium': 2.5, 'Firefox': 2.5, 'WebKitGTK': 3.5}
rows = []
for line in engine_lines:
    name, version, native_ms, page_ms, read_ms, run_ms, blob_ms, *lists = line.split()
    ratio = float(page_ms) / float(native_ms)
    rows.append([f'{name} {version}: 64 MiB file, from the change event to the download link',
                 f'{float(page_ms):.1f} ms', f'{float(native_ms):.1f} ms', times(ratio),
                 f'≤ {ratio_target[name]} × native (2 × the aim)', met(ratio <= ratio_target[name])])
    rows.append([f'{name}: the same, the conversion alone in the worker', f'{float(run_ms):.1f} ms',
                 f'{float(native_ms):.1f} ms', times(float(run_ms) / float(native_ms)), '', ''])
    rows.append([f'{name}: the same, reading the file, and DEST made a Blob',
                 f'{float(read_ms):.1f} ms, {float(blob_ms):.1f} ms', '', '', '', ''])
    per = {int(lists[i]): (float(lists[i + 1]), float(lists[i + 2])) for i in range(0, len(lists), 3)}
    for n, (each, gap) in per.items():
        rows.append([f'{name}: {n:,} files of 2 KiB chosen at once, to every row converted: per file, '
                     'against 250 files; the heartbeat\'s largest gap',
                     f'{each:.2f} ms, {times(each / per[250][0])}; {gap:.0f} ms', '', '',
                     '≤ 1.5 × 250 files; gap ≤ 100 ms' if n > 250 else 'gap ≤ 100 ms',
                     met((n == 250 or each <= 1.5 * per[250][0]) and gap <= 100)])
print()
print('The same page in headless Chromium, WebKitGTK (under Xvfb) and Firefox ESR, through the browser '
      f'test\'s drivers (`page_engines.py`; for WebKitGTK, the version of `webkit2gtk-driver`); medians of {rounds} rounds; the page timed in the page, from the '
      'file input\'s change event, the native kestrove as a process on the same file, the two alternating.')
print()
print(table(['Measure', '>Page', '>Native', '>Page / native', 'Target', 'Met'], rows))
