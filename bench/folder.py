#!/usr/bin/python3
"""bench/folder.py: converting a folder.

On 1,000 generated files of 26 KiB in 10 subfolders and on the example
folder: kestrove-folder on one worker and on all cores, one kestrove process
per file started by xargs (-P 1 and all cores; a list of SOURCE DEST pairs,
no shell per file) and cp -r, in interleaved rounds, each command's DEST
removed before each run, untimed.  Every converting command must write the
same bytes, and kestrove-check checks each result; kestrove-folder --in-place on one worker
and on all cores, each run on a fresh copy of the folder made untimed, its
flushes to disk (a batch's syncfs, then its folders') included, and on one
worker on tmpfs, where a flush reaches no disk, for what the flushes cost.  Peak memory of
kestrove-folder on those 1,000 files and on 10,000 files of 2 to 5 KiB.

Then, on 1,000 files of 8 to 16 KiB: both modes on one worker beside
cp -r && sync (all three durable), a second run in place over the tree it
converted beside find -exec cat of the same files, and whether that second
run changed the times of any entry below SOURCE_DIR; peak memory of -o D
-j 1 on 1,000 and 100,000 files of 1 KiB.
"""

import os
import shutil

from lib import (check_folder, cores, folder_cmd, input_folder, interleaved, kestrove,
                 kestrove_folder, bytes_in, met, midi_files, ms, peak_rss, repo, rounds, run, say,
                 scratch, table, times)

def pairs_file(source, dest):
    """The SOURCE DEST pairs of the files of folder SOURCE for xargs -0."""
    path = dest + '.pairs'
    with open(path, 'w') as f:
        for name in midi_files(source):
            f.write(f'{source}/{name}\0{dest}/{name}\0')
    return path


def emptied(dest, source=None):
    """A command that removes DEST and, given SOURCE, makes its subfolders
    in DEST, which kestrove itself does not make."""
    if source is None:
        return ['rm', '-rf', dest]
    return ['bash', '-c', f'rm -rf {dest} && mkdir -p {dest} && cd {source} && '
                          f'find . -mindepth 1 -type d -exec mkdir -p {dest}/{{}} \\;']


def copied(source, dest):
    """A command that makes DEST a fresh copy of SOURCE, for a run in place."""
    return ['bash', '-c', f'rm -rf {dest} && cp -r {source} {dest} && sync']


def file_system(path):
    """The type of the file system that holds PATH."""
    return run(['df', '--output=fstype', path]).split()[-1]


def timed(source, label):
    """Medians of each command on folder SOURCE, in s, its results checked."""
    out = scratch(f'folder-out/{label}')
    os.makedirs(out, exist_ok=True)
    dests = {name: f'{out}/{name}' for name in ('j1', 'jn', 'x1', 'xn', 'cp', 'p1', 'pn')}
    # On tmpfs a flush reaches no disk: the difference is what flushes cost.
    dests['pm'] = f'/dev/shm/kestrove-bench-{label}'
    commands = [
        (emptied(dests['j1']), folder_cmd(kestrove_folder, 1, source, dests['j1'])),
        (emptied(dests['jn']), folder_cmd(kestrove_folder, cores, source, dests['jn'])),
        (emptied(dests['x1'], source),
         ['xargs', '-0', '-a', pairs_file(source, dests['x1']), '-n', '2', '-P', '1', kestrove]),
        (emptied(dests['xn'], source),
         ['xargs', '-0', '-a', pairs_file(source, dests['xn']), '-n', '2', '-P', str(cores), kestrove]),
        (emptied(dests['cp']), ['cp', '-r', source, dests['cp']]),
        (copied(source, dests['p1']), [kestrove_folder, '--in-place', '-j', '1', dests['p1']]),
        (copied(source, dests['pn']), [kestrove_folder, '--in-place', '-j', str(cores), dests['pn']]),
        (copied(source, dests['pm']), [kestrove_folder, '--in-place', '-j', '1', dests['pm']]),
    ]
    result = interleaved([c for _, c in commands], runs=2, prepare=[p for p, _ in commands])
    check_folder(source, dests['j1'])
    for name in ('jn', 'x1', 'xn', 'p1', 'pn', 'pm'):
        check_folder(source, dests[name], same_as=dests['j1'])
    shutil.rmtree(dests['pm'], ignore_errors=True)
    return [r['median'] for r in result]


def peak(jobs, source):
    """Peak memory of kestrove-folder on JOBS workers converting SOURCE
    into a new DEST."""
    dest = scratch('folder-out/rss')
    return peak_rss(folder_cmd(kestrove_folder, jobs, source, dest),
                    before=lambda: shutil.rmtree(dest, ignore_errors=True))


def stamps(folder):
    """The modification and change times of every entry below FOLDER."""
    found = {}
    for top, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(top, name)
            status = os.lstat(path)
            found[path] = (status.st_mtime_ns, status.st_ctime_ns)
    return found


def hundred_thousand():
    """100,000 files of 1 KiB in 100 folders of 1,000: copies of one."""
    path = scratch('hundred-thousand')
    if not os.path.exists(path):
        one = input_folder('thousand')
        for i in range(100):
            shutil.copytree(one, os.path.join(path, str(i)))
    return path


def durable():
    """Both modes with their flushes, beside cp -r && sync; a second run in
    place beside reading every file; peak memory on 1,000 and 100,000
    files."""
    source = input_folder('durable')
    out = scratch('folder-out/durable')
    os.makedirs(out, exist_ok=True)
    dest, place, copy, again = (f'{out}/{name}' for name in ('dest', 'place', 'copy', 'again'))
    shutil.rmtree(again, ignore_errors=True)
    shutil.copytree(source, again)
    run([kestrove_folder, '--in-place', '-j', '1', again])
    commands = [
        (copied(source, place), [kestrove_folder, '--in-place', '-j', '1', place]),
        (emptied(dest), folder_cmd(kestrove_folder, 1, source, dest)),
        (emptied(copy), ['bash', '-c', f'cp -r {source} {copy} && sync']),
        (['true'], [kestrove_folder, '--in-place', '-j', '2', again]),
        (['true'], ['find', again, '-type', 'f', '-exec', 'cat', '{}', '+']),
    ]
    result = [r['median'] for r in interleaved([c for _, c in commands], runs=2,
                                                 prepare=[p for p, _ in commands])]
    check_folder(source, dest)
    check_folder(source, place, same_as=dest)
    before = stamps(again)
    run([kestrove_folder, '--in-place', '-j', '2', again])
    changed = sum(1 for path, stamp in stamps(again).items() if before.get(path) != stamp)
    rss = [peak(1, folder) for folder in (input_folder('thousand'), hundred_thousand())]
    return result, changed, rss


say('Converting folders ...')
generated, many, example = input_folder('folder'), input_folder('many'), os.path.join(repo, 'examples')
f = timed(generated, 'generated')
e = timed(example, 'example')
rss = {(jobs, n): peak(jobs, source)
       for jobs in (1, cores) for n, source in ((1000, generated), (10000, many))}
shutil.rmtree(scratch('folder-out/summary'), ignore_errors=True)
summary = run(folder_cmd(kestrove_folder, cores, example, scratch('folder-out/summary')))

print(f'{cores} cores; wall time, median of {rounds} rounds of 2 runs, each command\'s DEST '
      'removed before each run:')
print()
names = ['`kestrove-folder -j 1`', f'`kestrove-folder -j {cores}`',
         'one `kestrove` per file, `xargs -P 1`', f'one `kestrove` per file, `xargs -P {cores}`',
         '`cp -r`', f'`kestrove-folder --in-place -j 1` ({file_system(scratch("."))})',
         f'`kestrove-folder --in-place -j {cores}` ({file_system(scratch("."))})',
         f'`kestrove-folder --in-place -j 1` ({file_system("/dev/shm")}, no flush reaches a disk)']
print(table(['Command', f'>1,000 generated files, {bytes_in(generated) // 1024} KiB in 10 folders',
             '>Example folder (1 MIDI file, 1 other)'],
            [[name, ms(a), ms(b)] for name, a, b in zip(names, f, e)]))
print()
print(table(['Measure', '>Value', 'Target', 'Met'], [
    ['xargs -P 1 / kestrove-folder -j 1, 1,000 files', times(f[2] / f[0]), '≥ 3 ×',
     met(f[2] >= 3 * f[0])],
    [f'xargs -P {cores} / kestrove-folder -j {cores}, 1,000 files', times(f[3] / f[1]), '', ''],
    [f'kestrove-folder -j {cores} / cp -r, 1,000 files', times(f[1] / f[4]), '≤ 2 ×',
     met(f[1] <= 2 * f[4])],
    ['--in-place -j 1 / DEST_DIR mode -j 1, 1,000 files (flushes included)', times(f[5] / f[0]), '', ''],
    [f'--in-place -j {cores} / DEST_DIR mode -j {cores}, 1,000 files (flushes included)',
     times(f[6] / f[1]), '', ''],
    ["Share of --in-place -j 1's time that its flushes take, 1,000 files (1 - tmpfs / disk)",
     f'{100 * (1 - f[7] / f[5]):.0f} %', '', ''],
] + [
    [f'Peak RSS, kestrove-folder -j {jobs}, 1,000 / 10,000 files (median of 5)',
     f'{rss[jobs, 1000]} / {rss[jobs, 10000]} KiB', '', ''] for jobs in (1, cores)
] + [
    ['Peak RSS growth per file, 1,000 → 10,000 files, -j 1',
     f'{(rss[1, 10000] - rss[1, 1000]) * 1024 / 9000:.0f} bytes', '', ''],
]))
d, changed, rss = durable()
print()
print(f'Durable, and only what gains written: 1,000 generated files of 8 to 16 KiB in 10 folders '
      f'({file_system(scratch("."))}), each run in place on a fresh copy made untimed and synced, '
      f'median of {rounds} rounds of 2 runs; the second run in place over a tree it converted '
      f'before; peak memory on 1,000 files of 1 KiB in 10 folders and 100,000 in 100 folders of 1,000:')
print()
print(table(['Command', '>Time'], [[name, ms(t)] for name, t in zip(
    ['`kestrove-folder --in-place -j 1`', '`kestrove-folder -j 1 -o D`', '`cp -r && sync`',
     '`kestrove-folder --in-place -j 2`, a second run', '`find -type f -exec cat {} +`'], d)]))
print()
print(table(['Measure', '>Value', 'Target', 'Met'], [
    ['--in-place -j 1 / -o D -j 1', times(d[0] / d[1]), '≤ 1.5 ×', met(d[0] <= 1.5 * d[1])],
    ['-o D -j 1 (durable) / cp -r && sync', times(d[1] / d[2]), '≤ 3 ×', met(d[1] <= 3 * d[2])],
    ['Second --in-place -j 2 / find -exec cat {} +', times(d[3] / d[4]), '≤ 2 ×', met(d[3] <= 2 * d[4])],
    ['Entries below SOURCE_DIR whose times a second run changed', changed, '0', met(changed == 0)],
    ['Peak RSS, -o D -j 1: 100,000 files less 1,000 files', f'{rss[1] - rss[0]} KiB', '≤ 4096 KiB',
     met(rss[1] - rss[0] <= 4096)],
]))
print()
print('kestrove-folder on the example folder prints: ' +
      ', '.join(f'`{line}`' for line in summary.splitlines()))
