#!/usr/bin/python3
"""bench/folder_memory.py: kestrove-folder's peak memory against the
number of files.

Peak resident set size (GNU time's "Maximum resident set size", median of
5 runs, DEST removed before each) of `kestrove-folder -o D` on one worker
and on all cores, on 1,000 generated files of 1 KiB in one folder and on
100,000 in 100 folders of 1,000 (copies of the first), and of `-n` on the
100,000.
"""

import os
import shutil

from lib import cores, generator, kestrove_folder, peak_rss, run, say, scratch, table


def thousand():
    """1,000 generated files of 1 KiB in one folder."""
    path = scratch('memory-thousand/0')
    if not os.path.exists(path):
        os.makedirs(path)
        for i in range(1000):
            run([generator, '1K', os.path.join(path, f'{i:03}.mid'), str(i + 2)])
    return os.path.dirname(path)


def hundred_thousand(one):
    """100,000 files in 100 folders of 1,000: copies of ONE's."""
    path = scratch('memory-hundred-thousand')
    if not os.path.exists(path):
        for i in range(100):
            shutil.copytree(os.path.join(one, '0'), os.path.join(path, f'{i:02}'))
    return path


def peak(options, source):
    dest = scratch('memory-out')
    return peak_rss([kestrove_folder] + options + ['-o', dest, source],
                    before=lambda: shutil.rmtree(dest, ignore_errors=True))


say('Peak memory of kestrove-folder ...')
small = thousand()
large = hundred_thousand(small)
rows = []
for options in (['-j', '1'], ['-j', str(cores)], ['-n']):
    rss = [peak(options, source) for source in (small, large)]
    rows.append([f'`kestrove-folder {" ".join(options)} -o D`', f'{rss[0]} KiB', f'{rss[1]} KiB',
                 f'{rss[1] - rss[0]} KiB', '≤ 4096 KiB', 'yes' if rss[1] - rss[0] <= 4096 else '**no**'])
print(f'{cores} cores; peak resident set size, median of 5 runs, DEST removed before each:')
print()
print(table(['Command', '>1,000 files of 1 KiB, 1 folder', '>100,000 files, 100 folders of 1,000',
             '>Growth', 'Target', 'Met'], rows))
