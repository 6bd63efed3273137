#!/usr/bin/python3
"""bench/made_of.py: what the time of one file is made of.

For kestrove on a file of 16 long tracks and one of short tracks, the byte
copy through std::filebuf, dd and cp: user and system time on the 64 MiB
files (hyperfine, interleaved rounds), their system calls (strace -c), and
per byte of the 8 MiB file of the same kind cachegrind's instructions,
conditional branches, mispredicted branches and level-1 data cache misses;
cycles and instructions from perf stat where the machine counts them.
Every output of kestrove is checked by kestrove-check.
"""

import os

from lib import (byte_copy, check, counted, input_file, interleaved, kestrove, ms, rounds, run,
                 say, scratch, simulated, syscalls, table)


def rows(mib):
    """Name, command and SOURCE of each row on the MIB files, each with a
    DEST of its own; cp on the short tracks, last, is only timed."""
    long, short = input_file(f'in-{mib}'), input_file(f'short-{mib}')
    dest = [scratch(f'dest-{i}.mid') for i in range(6)]
    run([kestrove, short, dest[1]])
    tracks = check(short, dest[1]).split()[1]
    return [
        ('kestrove, 16 tracks', [kestrove, long, dest[0]], long),
        (f'kestrove, {tracks} tracks', [kestrove, short, dest[1]], short),
        ('byte copy through std::filebuf', [byte_copy, long, dest[2]], long),
        ('dd bs=128k', ['dd', f'if={long}', f'of={dest[3]}', 'bs=128k'], long),
        ('cp', ['cp', long, dest[4]], long),
        (f'cp, {tracks} tracks', ['cp', short, dest[5]], short),
    ]


say('User and system time, 64 MiB ...')
on64 = rows(64)
timed = interleaved([command for _, command, _ in on64], runs=3)
for _, command, source in on64[:2]:
    check(source, command[2])
say('System calls and hardware counters, 64 MiB ...')
calls = [syscalls(command) for _, command, _ in on64[:5]]
hardware = [counted(command) for _, command, _ in on64[:5]]
say('Simulated instructions, branches and cache, 8 MiB ...')
simulation = []
for i, (_, command, source) in enumerate(rows(8)[:5]):
    counts = simulated(command)
    simulation.append({key: n / os.path.getsize(source) for key, n in counts.items()})
    if i < 2:
        check(source, command[2])

print(f'User and system time on the 64 MiB files (medians of {rounds} rounds of 3 runs, each '
      'round\'s mean), system calls on them, and per input byte of the 8 MiB file of the same kind:')
print()
print(table(['Command', '>User', '>System', 'System calls', '>Instructions / byte',
             '>Branches / byte', '>Mispredicted / byte', '>D1 misses / KiB'],
            [[name, ms(t['user']), ms(t['system'])] +
             ([c, f"{s['instructions']:.2f}", f"{s['branches']:.2f}", f"{s['mispredicts']:.3f}",
               f"{s['d1_misses'] * 1024:.1f}"] if s else [''] * 5)
             for (name, _, _), t, c, s in zip(on64, timed, calls + [''], simulation + [None])]))
print()
if all(hardware):
    print('Hardware counters on the 64 MiB files (perf stat, user and kernel, one run each):')
    print()
    print(table(['Command', '>Cycles / byte', '>Instructions / byte', '>Instructions / cycle'],
                [[name, f"{h['cycles'] / os.path.getsize(source):.2f}",
                  f"{h['instructions'] / os.path.getsize(source):.2f}",
                  f"{h['instructions'] / h['cycles']:.2f}"]
                 for (name, _, source), h in zip(on64, hardware)]))
else:
    print('perf stat counts no cycles or instructions on this machine, so cachegrind\'s simulation '
          'stands in for them.')
