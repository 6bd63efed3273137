#!/usr/bin/python3
"""bench/tables.py README PARTS_DIR COMMAND: writes a run's tables into README.

Each part NAME of README, the lines between `<!-- bench: NAME begin -->` and
`<!-- bench: NAME end -->`, for which PARTS_DIR holds NAME.md, is replaced
by a line that says which COMMAND measured it, on which commit, when and on
what machine, then that file.  The other parts keep their figures, with
their own commit and date.  KESTROVE_BENCH_NOTE, if set, is added to the
machine (for example "shared with other jobs").
"""

import os
import re
import subprocess
import sys
import time

from lib import build, cores, repo

readme, parts, command = sys.argv[1:4]


def output(*words):
    return subprocess.run(words, stdout=subprocess.PIPE, text=True).stdout.strip()


def git(*words):
    return output('git', '-C', repo, *words)


def commit():
    """The commit measured; "modified" if the tree differs from it other
    than in README, which this writes."""
    changed = git('status', '--porcelain', '--', '.', ':!' + os.path.relpath(os.path.abspath(readme), repo))
    return git('rev-parse', '--short', 'HEAD') + (' (modified)' if changed else '')


def machine():
    with open('/proc/cpuinfo') as f:
        cpu = next(line.split(':', 1)[1].strip() for line in f if line.startswith('model name'))
    virtual = output('systemd-detect-virt', '--vm')
    with open(os.path.join(build, 'CMakeCache.txt')) as f:
        compiler = next(line.split('=', 1)[1].strip() for line in f if line.startswith('CMAKE_CXX_COMPILER:'))
    with open('/etc/os-release') as f:
        system = next(line.split('=', 1)[1].strip().strip('"') for line in f if line.startswith('PRETTY_NAME'))
    words = [f'{cores} cores of {cpu}' + (f' under {virtual}' if virtual not in ('', 'none') else ''),
             output(compiler, '--version').splitlines()[0], system, os.environ.get('KESTROVE_BENCH_NOTE', '')]
    return ', '.join(w for w in words if w)


when = time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())
stamp = f'Measured by `{command}` on commit {commit()}, {when}; {machine()}.'
with open(readme) as f:
    text = f.read()
for name in sorted(n for n in os.listdir(parts) if n.endswith('.md')):
    part = os.path.join(parts, name[:-3])
    with open(part + '.md') as f:
        body = f.read().strip()
    took = ''
    if os.path.exists(part + '.seconds'):
        with open(part + '.seconds') as f:
            minutes, seconds = divmod(int(f.read()), 60)
        took = f' It took {f"{minutes} min " if minutes else ""}{seconds} s, the build aside.'
    marks = re.compile(f'(<!-- bench: {name[:-3]} begin -->\n).*?(<!-- bench: {name[:-3]} end -->)', re.S)
    if not marks.search(text):
        sys.exit(f'bench/tables.py: {readme} has no part "{name[:-3]}"')
    text = marks.sub(lambda m: f'{m[1]}{stamp}{took}\n\n{body}\n{m[2]}', text)
with open(readme, 'w') as f:
    f.write(text)
