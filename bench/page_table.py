#!/usr/bin/python3
"""bench/page_table.py: the page, kestrove.html, in headless Chromium.

Runs bench/page.py on the page built in BUILD/web against the native build:
on the 1 MiB and 64 MiB files (interleaved rounds), once on a 511 MiB file
(just under the page's limit of 512 MiB), and the page built without -flto
(BUILD/web-no-lto) on the 64 MiB file; prints the table with the page's size.
"""

import os
import subprocess

from lib import build, input_file, kestrove, met, ms, repo, rounds, run, say, scratch, table, times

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
