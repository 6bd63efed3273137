#!/usr/bin/python3
"""bench/npm.py: the npm package in Node against kestrove, on the same 64 MiB
file of 16 tracks.

The README's Node example (`node example.mjs SOURCE DEST`, read from the
README), a whole run as a user starts it, against `kestrove SOURCE DEST`,
timed in the same rounds, with node starting and importing the package and
no file; then convert() alone within one process (bench/npm_convert.mjs),
its first call and later ones; the same for the package built at -O3
without link-time optimisation; peak memory.  Each package is the .tgz that
bench/run.sh built, installed offline into a folder of its own.  Every DEST
is checked by kestrove-check and must be kestrove's, byte for byte.
"""

import filecmp
import json
import os
import shutil
import sys

from lib import (build, check, input_file, interleaved, kestrove, met, ms, peak_rss, repo, rounds,
                 run, say, scratch, table, times)

# The package's builds (bench/run.sh): the default and -O3 alone.
variants = {'npm': 'the package', 'npm-O3': 'built at -O3 without link-time optimisation'}
example = run(['bash', '-c', f'. "{repo}/.ci/readme.sh" && doc_block node-example'])
apps = {}
for variant in variants:
    tgz = [f for f in os.listdir(f'{build}/{variant}') if f.startswith('kestrove-') and f.endswith('.tgz')]
    if len(tgz) != 1:
        sys.exit(f'bench: no single kestrove-*.tgz in {build}/{variant}')
    app = scratch(f'{variant}-app')
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    run(['npm', 'install', '--offline', '--no-audit', '--no-fund', '--silent',
         os.path.join(build, variant, tgz[0])], cwd=app)
    with open(os.path.join(app, 'example.mjs'), 'w') as f:
        f.write(example)
    with open(os.path.join(app, 'start.mjs'), 'w') as f:
        f.write("import 'kestrove';\n")
    shutil.copy(os.path.join(repo, 'bench', 'npm_convert.mjs'), app)
    apps[variant] = app

source = input_file('in-64')
dest = {name: scratch(f'out-{name}.mid') for name in ['kestrove'] + list(variants)}

say('The npm package against kestrove, 64 MiB ...')
timed = interleaved([
    [kestrove, source, dest['kestrove']],
    ['node', f"{apps['npm']}/example.mjs", source, dest['npm']],
    ['node', f"{apps['npm']}/start.mjs"],
    ['node', f"{apps['npm-O3']}/example.mjs", source, dest['npm-O3']],
], runs=3)
k, node, start, node_o3 = (t['median'] for t in timed)
check(source, dest['kestrove'])
for variant in variants:
    if not filecmp.cmp(dest['kestrove'], dest[variant], shallow=False):
        sys.exit(f'bench: {dest[variant]} differs from kestrove\'s DEST')

say('convert() within one process ...')
calls = {variant: json.loads(run(['node', f'{app}/npm_convert.mjs', source]))
         for variant, app in apps.items()}

say('Peak memory ...')
rss_k = peak_rss([kestrove, source, dest['kestrove']])
rss_node = peak_rss(['node', f"{apps['npm']}/example.mjs", source, dest['npm']])
for path in dest.values():
    os.remove(path)

rows = [
    [f'Wall time, `node example.mjs SOURCE DEST` (the README\'s), 64 MiB file of 16 tracks '
     f'(median of {rounds} rounds of 3 runs)', ms(node), ms(k), times(node / k), '≤ 2 × kestrove',
     met(node <= 2 * k)],
    ['Of that: node starting and importing the package, no file (same rounds)', ms(start), '',
     times(start / k), '', ''],
    ['`convert()` alone, the first call in the process', ms(calls['npm']['first']), ms(k),
     times(calls['npm']['first'] / k), '≤ 2 × kestrove', met(calls['npm']['first'] <= 2 * k)],
    ['`convert()` alone, the median of the 5 calls after it', ms(calls['npm']['later']), ms(k),
     times(calls['npm']['later'] / k), '', ''],
    [f"Built at -O3 without link-time optimisation: `node example.mjs` (same rounds)", ms(node_o3),
     ms(k), times(node_o3 / k), '', ''],
    ['Built at -O3 without link-time optimisation: `convert()`, later calls',
     ms(calls['npm-O3']['later']), ms(k), times(calls['npm-O3']['later'] / k), '', ''],
    ['Peak RSS, `node example.mjs` and `kestrove` (median of 5)', f'{rss_node:,} KiB', f'{rss_k:,} KiB',
     '', '', ''],
]
print(table(['Measure', '>npm package', '>kestrove', '>npm / kestrove', 'Target', 'Met'], rows))
print()
print(f'Node {run(["node", "--version"]).strip()}.  The times of `convert()` are taken within the '
      'process, from the bytes in memory to DEST in memory; the others are whole runs.  A whole '
      'run of the example reads SOURCE into memory, copies it into the module\'s memory, and copies '
      'DEST out of it before writing it: four times the file\'s size in memory first touched, '
      'where kestrove streams through two buffers of 128 KiB.')
