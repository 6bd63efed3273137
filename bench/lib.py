"""What the benchmark's tables share: where the programs and the generated
files are, one way to take each measurement, and Markdown cells.

bench/run.sh builds the programs and sets the environment; each table's
script (files.py, made_of.py, folder.py, page_table.py, beyond.py,
against.py) imports this and prints its part of bench/README.md.
"""

import json
import os
import shlex
import statistics
import subprocess
import sys

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.environ.get('KESTROVE_BENCH_BUILD', os.path.join(repo, 'build-bench'))
data = os.path.join(os.environ.get('KESTROVE_BENCH_SCRATCH', build), 'data')
rounds = int(os.environ.get('KESTROVE_BENCH_ROUNDS', '5'))
cores = len(os.sched_getaffinity(0))

kestrove = f'{build}/kestrove'
kestrove_folder = f'{build}/kestrove-folder'
generator = f'{build}/bench/kestrove-generate'
checker = f'{build}/bench/kestrove-check'
byte_copy = f'{build}/bench/kestrove-byte-copy'
each_file = f'{repo}/bench/each-file.sh'
median = statistics.median


def say(text):
    print(text, file=sys.stderr, flush=True)


def run(command, text=True, **options):
    """COMMAND's standard output; stops the benchmark if it fails."""
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=text, **options).stdout


def scratch(name):
    os.makedirs(data, exist_ok=True)
    return os.path.join(data, name)


def input_file(name):
    """The generated file NAME.mid, made on first use: in-MIB has 16 long
    tracks, short-MIB as many tracks of 2 to 3 KiB as MIB holds."""
    path = scratch(name + '.mid')
    if not os.path.exists(path):
        kind, mib = name.split('-')
        run([generator] + (['--short-tracks'] if kind == 'short' else []) + [mib, path])
    return path


# Generated folders: number of files, of subfolders, and each file's size.
folders = {
    'small': (1000, 0, lambda i: f'{2 + i * 37 % 49}K'),  # 2 to 50 KiB, no subfolders
    'folder': (1000, 10, lambda i: '26K'),
    'many': (10000, 100, lambda i: f'{2 + i % 4}K'),
    'durable': (1000, 10, lambda i: f'{8 + i % 9}K'),  # 8 to 16 KiB
    'thousand': (1000, 10, lambda i: '1K'),
}


def input_folder(name):
    """The generated folder NAME of `folders`, made on first use."""
    path = scratch(name)
    if not os.path.exists(path):
        count, subfolders, size = folders[name]
        width = len(str(count - 1))
        for i in range(count):
            where = os.path.join(path, str(i % subfolders)) if subfolders else path
            os.makedirs(where, exist_ok=True)
            run([generator, size(i), os.path.join(where, f'{i:0{width}}.mid'), str(i + 2)])
    return path


def midi_files(folder):
    """The .mid files of FOLDER, as paths relative to it, sorted."""
    found = []
    for top, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(top, n), folder) for n in names if n.endswith('.mid')]
    return sorted(found)


def bytes_in(folder):
    return sum(os.path.getsize(os.path.join(folder, f)) for f in midi_files(folder))


def check(source, dest):
    """kestrove-check's summary line for DEST written from SOURCE; stops
    the benchmark when DEST is not SOURCE's music in a valid file."""
    result = subprocess.run([checker, source, dest], stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f'bench: {dest}: {result.stdout.strip()}')
    return result.stdout.strip()


def check_folder(source, dest, same_as=None):
    """Checks every result of folder SOURCE in DEST, and that it has the
    same bytes as in folder SAME_AS when that is given."""
    for f in midi_files(source):
        check(os.path.join(source, f), os.path.join(dest, f))
        if same_as:
            with open(os.path.join(dest, f), 'rb') as a, open(os.path.join(same_as, f), 'rb') as b:
                if a.read() != b.read():
                    sys.exit(f'bench: {dest}/{f} differs from {same_as}/{f}')


def folder_cmd(program, jobs, source, dest):
    """The command line of kestrove-folder PROGRAM converting SOURCE into
    DEST on JOBS workers, in the form PROGRAM takes: `-o DEST_DIR
    SOURCE_DIR...` where its usage shows -o, else `SOURCE_DIR [DEST_DIR]`."""
    usage = subprocess.run([program, '--help'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True).stdout
    if '-o DEST_DIR' in usage:
        return [program, '-j', str(jobs), '-o', dest, source]
    return [program, '-j', str(jobs), source, dest]


def interleaved(commands, runs, prepare=None, rounds=rounds):
    """Times COMMANDS (each a list of words, run with no shell) in ROUNDS
    rounds of hyperfine, RUNS runs each a round, so that a slow spell of a
    busy machine falls on all of them alike; every other round takes them
    in reverse order, so that none always runs first.  PREPARE, one list
    per command, runs untimed before each of its runs.  Returns for each
    command the medians over the rounds of its median, mean user and mean
    system time, in seconds: {'median': s, 'user': s, 'system': s}."""
    path = scratch('hyperfine.json')
    results = []
    for r in range(rounds):
        order = list(range(len(commands)))[::-1 if r % 2 else 1]
        words = ['hyperfine', '-N', '--style', 'none', '--warmup', '1', '--runs', str(runs),
                 '--export-json', path]
        for i in order:
            words += ['--prepare', shlex.join(prepare[i])] if prepare else []
            words.append(shlex.join(commands[i]))
        run(words)
        with open(path) as f:
            timed = json.load(f)['results']
        results.append([timed[order.index(i)] for i in range(len(commands))])
    return [{key: median(r[i][key] for r in results) for key in ('median', 'user', 'system')}
            for i in range(len(commands))]


def peak_rss(command, before=None):
    """Peak resident set size of COMMAND in KiB (GNU time), the median of
    5 runs: the figure of one run varies by a few pages.  BEFORE, a
    function, is called before each run."""
    path = scratch('rss.txt')
    peaks = []
    for _ in range(5):
        if before:
            before()
        run(['/usr/bin/time', '-f', '%M', '-o', path] + command)
        with open(path) as f:
            peaks.append(int(f.read().split()[-1]))
    return median(peaks)


def simulated(command):
    """COMMAND under valgrind's cachegrind with branch and cache simulation:
    {'instructions', 'branches' (conditional), 'mispredicts', 'd1_misses'}.
    It needs no hardware counters, which not every virtual machine has."""
    log = scratch('cachegrind.log')
    subprocess.run(['valgrind', '--tool=cachegrind', '--branch-sim=yes', '--cache-sim=yes',
                    '--cachegrind-out-file=/dev/null', '--log-file=' + log] + command,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    labels = {'I   refs:': 'instructions', 'Branches:': 'branches', 'Mispredicts:': 'mispredicts',
              'D1  misses:': 'd1_misses'}
    with open(log) as f:
        for line in f:
            for label, key in labels.items():
                if label in line and key not in counts:
                    counts[key] = int(line.split(label)[1].split()[0].replace(',', ''))
    return counts


def syscalls(command):
    """System calls of COMMAND (strace -c): their number, then those that
    read, write, seek or copy, e.g. '1050: 513 read, 475 write, 64 lseek'."""
    path = scratch('strace.txt')
    subprocess.run(['strace', '-c', '-o', path] + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    calls = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and words[-1] in ('total', 'read', 'write', 'lseek', 'copy_file_range'):
                calls[words[-1]] = words[3]
    named = [f'{calls[n]} {n}' for n in ('read', 'write', 'lseek', 'copy_file_range') if n in calls]
    return f"{calls['total']}: " + ', '.join(named)


def counted(command):
    """Hardware cycles and instructions of COMMAND, user and kernel (perf
    stat), or None where the machine does not count them."""
    path = scratch('perf.txt')
    if subprocess.run(['perf', 'stat', '-x,', '-e', 'cycles,instructions', '-o', path, '--'] + command,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return None
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split(',')
            if len(fields) > 2 and fields[0].isdigit():
                counts[fields[2]] = int(fields[0])
    return counts if counts.get('cycles') and counts.get('instructions') else None


def ms(seconds, digits=1):
    return f'{seconds * 1000:.{digits}f} ms'


def times(ratio, digits=2):
    return f'{ratio:.{digits}f} ×'


def met(condition):
    return 'yes' if condition else '**no**'


def table(header, rows):
    """A Markdown table: HEADER's cells that start with '>' are right-aligned."""
    lines = ['| ' + ' | '.join(h.lstrip('>') for h in header) + ' |',
             '|' + '|'.join('---:' if h.startswith('>') else '---' for h in header) + '|']
    lines += ['| ' + ' | '.join(str(cell) for cell in row) + ' |' for row in rows]
    return '\n'.join(lines)
