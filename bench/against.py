#!/usr/bin/python3
"""bench/against.py REV: this tree's kestrove and kestrove-folder side by side
with REV's, built by bench/run.sh --against REV in BUILD/against/build with
the same flags, in the same rounds: instructions per input byte (cachegrind,
8 MiB file), time per small file (1,000 files, one process per file), and
kestrove-folder on the 1,000-file folder on one worker and on all cores,
--in-place on a copy of it on one worker, and the lines of each tree's
cli/folder/.
Every output is checked by kestrove-check, and both trees' outputs are
compared byte for byte."""

import os
import sys

from lib import (build, check_folder, repo, cores, each_file, folder_cmd, input_file, input_folder,
                 interleaved, kestrove, kestrove_folder, midi_files, ms, rounds, say, scratch,
                 simulated, table, times)

rev = sys.argv[1]
trees = {'this': (kestrove, kestrove_folder),
         'rev': (f'{build}/against/build/kestrove', f'{build}/against/build/kestrove-folder')}


def lines_of(folder):
    """The lines of the files directly in FOLDER (a tree's cli/folder/)."""
    total = 0
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, 'rb') as text:
                total += text.read().count(b'\n')
    return total


def same_bytes(a, b, names):
    """Whether the files NAMES of folders A and B hold the same bytes."""
    for name in names:
        with open(os.path.join(a, name), 'rb') as x, open(os.path.join(b, name), 'rb') as y:
            if x.read() != y.read():
                return False
    return True


say(f'Against {rev}: instructions, 8 MiB ...')
in8 = input_file('in-8')
for tree in trees:
    os.makedirs(scratch(f'against-{tree}'), exist_ok=True)
per_byte = {tree: simulated([program, in8, scratch(f'against-{tree}/8.mid')])['instructions']
            / os.path.getsize(in8) for tree, (program, _) in trees.items()}

say(f'Against {rev}: 1,000 small files ...')
small = input_folder('small')
small_out = {tree: scratch(f'against-small-{tree}') for tree in trees}
for folder in small_out.values():
    os.makedirs(folder, exist_ok=True)
small_times = interleaved([[each_file, trees[t][0], small, small_out[t]] for t in trees], runs=1)

say(f'Against {rev}: kestrove-folder on 1,000 files ...')
generated = input_folder('folder')
runs = [(tree, jobs, scratch(f'against-folder-{tree}-{jobs}')) for jobs in (1, cores) for tree in trees]
folder_times = interleaved([folder_cmd(trees[tree][1], jobs, generated, dest)
                            for tree, jobs, dest in runs],
                           runs=2, prepare=[['rm', '-rf', dest] for _, _, dest in runs])

say(f'Against {rev}: kestrove-folder --in-place -j 1 on 1,000 files ...')
in_place = [(tree, scratch(f'against-in-place-{tree}')) for tree in trees]
in_place_times = interleaved([[trees[tree][1], '--in-place', '-j', '1', copy] for tree, copy in in_place],
                             runs=2, prepare=[['bash', '-c', f'rm -rf {copy} && cp -r {generated} {copy} && sync']
                                              for _, copy in in_place])

for tree in trees:
    check_folder(small, small_out[tree])
for _, copy in in_place:
    check_folder(generated, copy)
for _, _, dest in runs:
    check_folder(generated, dest)
same = (same_bytes(scratch('against-this'), scratch('against-rev'), ['8.mid'])
        and same_bytes(small_out['this'], small_out['rev'], midi_files(small))
        and same_bytes(runs[0][2], runs[1][2], midi_files(generated))
        and same_bytes(in_place[0][1], in_place[1][1], midi_files(generated)))

print(table(['Measure', '>This tree', f'>{rev}', f'>This / {rev}'], [
    ['Instructions per input byte, 8 MiB file (cachegrind)', f"{per_byte['this']:.2f}",
     f"{per_byte['rev']:.2f}", times(per_byte['this'] / per_byte['rev'], 3)],
    [f'Time per file, 1,000 files of 2–50 KiB, one process per file (median of {rounds} rounds)',
     ms(small_times[0]['median'] / 1000, 3), ms(small_times[1]['median'] / 1000, 3),
     times(small_times[0]['median'] / small_times[1]['median'])],
] + [
    [f'kestrove-folder -j {jobs}, 1,000 files of 26 KiB (median of {rounds} rounds of 2 runs)',
     ms(folder_times[i]['median']), ms(folder_times[i + 1]['median']),
     times(folder_times[i]['median'] / folder_times[i + 1]['median'])]
    for i, jobs in ((0, 1), (2, cores))
] + [
    [f'kestrove-folder --in-place -j 1, 1,000 files of 26 KiB, flushes included (median of {rounds} rounds of 2 runs)',
     ms(in_place_times[0]['median']), ms(in_place_times[1]['median']),
     times(in_place_times[0]['median'] / in_place_times[1]['median'])],
] + [
    ['Same DEST bytes from both trees on all of these files', 'yes' if same else '**no**', '', ''],
    ['Lines of `cli/folder/` (the folder program but for the platform layer)',
     str(lines_of(os.path.join(repo, 'cli', 'folder'))),
     str(lines_of(os.path.join(build, 'against', 'src', 'cli', 'folder'))),
     times(lines_of(os.path.join(repo, 'cli', 'folder')) /
           lines_of(os.path.join(build, 'against', 'src', 'cli', 'folder')))],
]))
