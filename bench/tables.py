#!/usr/bin/python3
"""bench/tables.py README PARTS_DIR COMMAND: writes a run's tables into README.

Each part NAME of README, between the lines `<!-- bench: NAME begin -->`
and `<!-- bench: NAME end -->`, for which PARTS_DIR holds NAME.md, is
replaced by a line that says which COMMAND measured it, on which commit,
when and on what machine, then that file.  The other parts keep their figures, with
their own commit and date.  KESTROVE_BENCH_NOTE, if set, is added to the
machine (for example "shared with other jobs").
"""

import os
import re
import shutil
import subprocess
import sys
import time

from lib import build, cores, repo

readme, parts, command = sys.argv[1:4]


def output(*words):
    """The standard output of WORDS, or '' where there is no such program."""
    if not shutil.which(words[0]):
        return ''
    return subprocess.run(words, stdout=subprocess.PIPE, text=True).stdout.strip()


def commit():
    """The commit measured; "modified" if the tree differs from it other
    than in README, which this writes."""
    written = os.path.relpath(os.path.abspath(readme), repo)
    changed = [line for line in output('git', '-C', repo, 'status', '--porcelain').splitlines()
               if line[3:] != written]
    return output('git', '-C', repo, 'rev-parse', '--short', 'HEAD') + (' (modified)' if changed else '')


def value(path, key, separator):
    """The value of the first line of PATH that starts with KEY."""
    with open(path) as f:
        line = next(line for line in f if line.startswith(key))
    return line.split(separator, 1)[1].strip().strip('"')


def machine():
    """Cores, CPU, virtual machine, compiler, system, and the note."""
    virtual = output('systemd-detect-virt', '--vm')
    compiler = value(os.path.join(build, 'CMakeCache.txt'), 'CMAKE_CXX_COMPILER:', '=')
    words = [f"{cores} cores of {value('/proc/cpuinfo', 'model name', ':')}"
             + (f' under {virtual}' if virtual not in ('', 'none') else ''),
             output(compiler, '--version').split('\n')[0],
             value('/etc/os-release', 'PRETTY_NAME', '='),
             os.environ.get('KESTROVE_BENCH_NOTE', '')]
    return ', '.join(w for w in words if w)


when = time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())
stamp = f'Measured by `{command}` on commit {commit()}, {when}; {machine()}.'
with open(readme) as f:
    text = f.read()
for name in sorted(n[:-3] for n in os.listdir(parts) if n.endswith('.md')):
    with open(os.path.join(parts, name + '.md')) as f:
        body = f.read().strip()
    took = ''
    if os.path.exists(os.path.join(parts, name + '.seconds')):
        with open(os.path.join(parts, name + '.seconds')) as f:
            minutes, seconds = divmod(int(f.read()), 60)
        took = f' It took {f"{minutes} min " if minutes else ""}{seconds} s, the build aside.'
    marks = re.compile(f'^(<!-- bench: {name} begin -->\n).*?^(<!-- bench: {name} end -->)$',
                       re.S | re.M)
    if not marks.search(text):
        sys.exit(f'bench/tables.py: {readme} has no part "{name}"')
    text = marks.sub(lambda m: f'{m[1]}{stamp}{took}\n\n{body}\n{m[2]}', text)
with open(readme, 'w') as f:
    f.write(text)
