#!/usr/bin/python3
"""bench/library.py: the library's calls side by side with kestrove.

The buffer call (kestrove_convert_buffer), the stream call
(kestrove_convert_file) and the run on two paths (kestrove_run), each in
kestrove-library (bench/library.cpp, linked with the archive as kestrove
is), and the README's example.c as a user builds it, with the shared
library: instructions per input byte (cachegrind, 8 MiB file), each call's
time in one process on the 64 MiB file, and the run's whole process
against kestrove's (hyperfine).  Every output is checked by kestrove-check
and compared with kestrove's."""

import os
import subprocess

from lib import (build, check, input_file, interleaved, kestrove, met, ms, repo, rounds, run, say,
                 scratch, simulated, table, times)

library = f'{build}/bench/kestrove-library'

say('Library: the README example, built against the shared library ...')
example_c = scratch('example.c')
with open(example_c, 'w') as f:
    f.write(run(['bash', '-c', '. .ci/readme.sh && doc_block library-example'], cwd=repo) + '\n')
example = scratch('example')
run(['cc', '-O2', '-o', example, example_c, f'-I{repo}/include', f'-L{build}', '-lkestrove',
     f'-Wl,-rpath,{build}'])

programs = {
    'kestrove SOURCE DEST': lambda s, d: [kestrove, s, d],
    'kestrove_convert_buffer (SOURCE loaded and DEST written whole)': lambda s, d: [library, 'buffer', s, d],
    'kestrove_convert_file': lambda s, d: [library, 'stream', s, d],
    'kestrove_run': lambda s, d: [library, 'run', s, d],
    "README's example.c, shared library (kestrove_run)": lambda s, d: [example, s, d],
}


def same_as_kestrove(source, outputs):
    expected = scratch('library-kestrove.mid')
    run([kestrove, source, expected])
    check(source, expected)
    with open(expected, 'rb') as f:
        want = f.read()
    for path in outputs:
        with open(path, 'rb') as f:
            if f.read() != want:
                raise SystemExit(f'library: {path} differs from kestrove\'s DEST')


say('Library: instructions, 8 MiB ...')
in8 = input_file('in-8')
outputs = []
per_byte = {}
for i, (name, command) in enumerate(programs.items()):
    dest = scratch(f'library-8-{i}.mid')
    per_byte[name] = simulated(command(in8, dest))['instructions'] / os.path.getsize(in8)
    outputs.append(dest)
same_as_kestrove(in8, outputs)

say('Library: each call timed in one process, 64 MiB ...')
in64 = input_file('in-64')
calls = {}
for line in run([library, 'timed', in64, scratch('library-64.mid'), str(rounds)]).splitlines():
    name, seconds = line.split()
    calls[name] = float(seconds)
same_as_kestrove(in64, [scratch('library-64.mid')])

say('Library: the whole process, 64 MiB ...')
dests = [scratch(f'library-64-{i}.mid') for i in range(3)]
whole = interleaved([[kestrove, in64, dests[0]], [library, 'run', in64, dests[1]],
                     [example, in64, dests[2]]], runs=3)
same_as_kestrove(in64, dests)

print(table(['Instructions per input byte, 8 MiB file (cachegrind)', '>Instructions per byte',
             '>Against kestrove'],
            [[name, f'{value:.2f}', times(value / per_byte['kestrove SOURCE DEST'], 3)]
             for name, value in per_byte.items()]))
print()
print(table(['In one process, 64 MiB file (median of %d rounds)' % rounds, '>Time',
             '>Against the stream call', 'Target', 'Met'],
            [['kestrove_convert_buffer, memory to memory', ms(calls['buffer']),
              times(calls['buffer'] / calls['stream']), 'at most 1 ×', met(calls['buffer'] <= calls['stream'])],
             ['kestrove_convert_file, file to file', ms(calls['stream']), times(1), '', ''],
             ['kestrove_run, two paths', ms(calls['run']), times(calls['run'] / calls['stream']), '', '']]))
print()
base = whole[0]['median']
print(table(['The whole process, 64 MiB file (median of %d rounds of 3 runs)' % rounds, '>Time',
             '>Against kestrove', 'Target', 'Met'],
            [['kestrove SOURCE DEST', ms(base), times(1), '', ''],
             ['kestrove-library run (kestrove_run, archive, as kestrove links it)',
              ms(whole[1]['median']), times(whole[1]['median'] / base), 'at most 1.05 ×',
              met(whole[1]['median'] <= 1.05 * base)],
             ["README's example.c (kestrove_run, shared library: position-independent code, "
              "libstdc++ loaded)", ms(whole[2]['median']), times(whole[2]['median'] / base), '', '']]))
