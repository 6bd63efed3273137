#!/usr/bin/python3
"""bench/files.py: one file's speed and memory, kestrove against cp.

Wall time on a 64 MiB file of 16 tracks and one of 2-3 KiB tracks, with two
references, a byte copy through std::filebuf (the floor of the design) and
dd; instructions per byte (cachegrind, 8 MiB), with and without link-time
optimisation; peak memory on 1 MiB, 64 MiB and 1 GiB; time per small file,
one process per file, linked statically and dynamically.  Every output is
checked by kestrove-check.  Prints the table and the lines under it.
"""

import os

from lib import (build, byte_copy, bytes_in, check, check_folder, checker, each_file, input_file,
                 input_folder, interleaved, kestrove, met, ms, peak_rss, rounds, say, scratch,
                 simulated, table, times)

no_lto = f'{build}/no-lto/kestrove'
dynamic = f'{build}/dynamic/kestrove'
long64, short64 = input_file('in-64'), input_file('short-64')
out = {name: scratch(f'out-{name}.mid') for name in ('k', 'floor', 'dd', 'cp', 'ks', 'cps')}

say('Wall time, 64 MiB ...')
k, floor, dd, cp, ks, cps = interleaved([
    [kestrove, long64, out['k']],
    [byte_copy, long64, out['floor']],
    ['dd', f'if={long64}', f"of={out['dd']}", 'bs=128k'],
    ['cp', long64, out['cp']],
    [kestrove, short64, out['ks']],
    ['cp', short64, out['cps']],
], runs=3)
check(long64, out['k'])
short_tracks = check(short64, out['ks']).split()[1]

say('Instructions, 8 MiB ...')
in8 = input_file('in-8')
size8 = os.path.getsize(in8)
per_byte = {name: simulated([program, in8, scratch(f'out-8-{name}.mid')])['instructions'] / size8
            for name, program in (('k', kestrove), ('no_lto', no_lto), ('floor', byte_copy))}
check(in8, scratch('out-8-k.mid'))
check(in8, scratch('out-8-no_lto.mid'))

say('Peak memory ...')
rss = {}
for mib in (1, 64, 1024):
    source, dest = input_file(f'in-{mib}'), scratch(f'out-{mib}.mid')
    rss[mib] = peak_rss([kestrove, source, dest]), peak_rss(['cp', source, scratch('cp.mid')])
    check(source, dest)
check_rss = [peak_rss([checker, input_file(f'in-{mib}'), scratch(f'out-{mib}.mid')])
             for mib in (1, 1024)]
growth = rss[1024][0] - rss[1][0]
for name in ('in-1024', 'out-1024', 'cp'):
    os.remove(scratch(name + '.mid'))

say('1,000 small files ...')
small = input_folder('small')
small_kib = bytes_in(small) // 1024
outs = [scratch(f'small-out-{name}') for name in ('k', 'dynamic', 'cp')]
for folder in outs:
    os.makedirs(folder, exist_ok=True)
per_file = [t['median'] for t in interleaved(
    [[each_file, program, small, folder] for program, folder in zip((kestrove, dynamic, 'cp'), outs)],
    runs=1)]
check_folder(small, outs[0])
check_folder(small, outs[1], same_as=outs[0])

print(table(['Measure', '>kestrove', '>cp', '>kestrove / cp', 'Target', 'Met'], [
    [f'Wall time, 64 MiB file of 16 tracks (median of {rounds} rounds of 3 runs)',
     ms(k['median']), ms(cp['median']), times(k['median'] / cp['median']), '≤ 3 × cp',
     met(k['median'] <= 3 * cp['median'])],
    ['Reference: byte copy through std::filebuf, 64 MiB', ms(floor['median']), '',
     times(floor['median'] / cp['median']), '(floor of the design)', ''],
    ['Reference: `dd if=SOURCE of=DEST bs=128k`, 64 MiB', ms(dd['median']), '',
     times(dd['median'] / cp['median']), '', ''],
    [f'Wall time, 64 MiB file of {short_tracks} tracks of 2–3 KiB (same rounds)', ms(ks['median']),
     ms(cps['median']), times(ks['median'] / cps['median']), '', ''],
    ['Instructions per input byte, 8 MiB file (cachegrind)', f"{per_byte['k']:.1f}", '', '', '≤ 20',
     met(per_byte['k'] <= 20)],
    ['Built with KESTROVE_LTO=OFF, instructions per byte', f"{per_byte['no_lto']:.1f}", '', '', '', ''],
    ['Reference: byte copy through std::filebuf, instructions per byte', f"{per_byte['floor']:.1f}",
     '', '', '', ''],
] + [
    [f'Peak RSS, {label} input (median of 5)', f'{rss[mib][0]} KiB', f'{rss[mib][1]} KiB', '',
     '≤ 4096 KiB', met(rss[mib][0] <= 4096)]
    for mib, label in ((1, '1 MiB'), (64, '64 MiB'), (1024, '1 GiB'))
] + [
    ['Peak RSS growth, 1 MiB → 1 GiB input', f'{growth} KiB', '', '', '≤ 256 KiB',
     met(abs(growth) <= 256)],
    [f'Time per file, 1,000 files of 2–50 KiB ({small_kib} KiB in all; median of {rounds} rounds)',
     ms(per_file[0] / 1000, 3), ms(per_file[2] / 1000, 3), times(per_file[0] / per_file[2]),
     '≤ 1.0 × cp', met(per_file[0] <= per_file[2])],
    ['Built with KESTROVE_STATIC=OFF, time per file (same rounds)', ms(per_file[1] / 1000, 3),
     ms(per_file[2] / 1000, 3), times(per_file[1] / per_file[2]), '', ''],
]))
print()
print(f'kestrove-check, reading SOURCE and DEST side by side: peak RSS {check_rss[0]} KiB for the '
      f'1 MiB pair, {check_rss[1]} KiB for the 1 GiB pair (median of 5).')
