#!/usr/bin/env python3
"""The folder program's checks, each broken in turn: every mutant must fail a test.

    tests/mutants.py [--build DIR] [--only NAME...] [--slow]

Each row of MUTANTS names a check of the write path and one way to break
it: a piece of text that occurs exactly once in its file, and what it
becomes.  The script applies one row at a time to the working tree, builds
the programs and the tests into DIR (default build-mutants, configured on
first use), runs ctest without the slow system-call tests, and with --slow
also runs those where a mutant survives the rest.  The file is restored
after each row, whatever happens.  A row whose text is missing, or whose
mutant does not compile, is reported as such: the table must follow the
code.  Exit status 0 if every mutant was killed, 1 otherwise.

It takes about half a minute per row (a rebuild of one file, then the
tests), and about two more minutes per surviving row with --slow; it is
run by hand (CONTRIBUTING.md), not in CI.
"""
import argparse
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# name, file, text, mutant
MUTANTS = [
    ('a child folder reached through a link', 'cli/platform/folder_posix.cpp',
     'O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);', 'O_RDONLY | O_DIRECTORY | O_CLOEXEC);'),
    ('a temporary created over a name that exists', 'cli/platform/folder_posix.cpp',
     'O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);', 'O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);'),
    ('a file opened for reading through a link', 'cli/platform/folder_posix.cpp',
     'return openat(at, name.c_str(), flags | O_NOFOLLOW);', 'return openat(at, name.c_str(), flags);'),
    ('a rename that replaces where it must not', 'cli/platform/folder_posix.cpp',
     'replace ? 0 : RENAME_NOREPLACE', '0'),
    ('another mount below a held folder taken as the same one', 'cli/platform/folder_posix.cpp',
     'a.mount == 0 || b.mount == 0 || a.mount == b.mount', 'true'),
    ('an append-only folder taken as one that takes renames', 'cli/platform/folder_posix.cpp',
     'return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;', 'return true;'),
    ('a mirror of one file across devices taken as two files', 'cli/platform/names_posix.cpp',
     'return a.st_ino == b.st_ino && (a.st_dev == b.st_dev || alike(a, b));',
     'return a.st_ino == b.st_ino && a.st_dev == b.st_dev;'),
    ('standard output that is SOURCE written to', 'cli/platform/names_posix.cpp',
     'return fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) &&',
     'return false && fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) &&'),
    ('a file with no write bit taken as writable', 'cli/platform/folder_posix.cpp',
     'state.read_only = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;', 'state.read_only = false;'),
    ('a file of several names taken as one of one name', 'cli/platform/folder_posix.cpp',
     'state.names = static_cast<unsigned long long>(status.st_nlink);', 'state.names = 1;'),
    ('another run\'s lock entry taken as stale', 'cli/platform/keep_posix.cpp',
     'return errno == EWOULDBLOCK;\n    flock(entry, LOCK_UN);', 'return false;\n    flock(entry, LOCK_UN);'),
    ('a folder another run holds taken as free', 'cli/platform/keep_posix.cpp',
     'return why == EWOULDBLOCK ? folder_lock_held : folder_lock_refused;', 'return folder_locked;'),
    ('the exchange never used', 'cli/platform/keep_posix.cpp',
     'if (renameat2(at, a.c_str(), at, b.c_str(), RENAME_EXCHANGE) == 0)\n        return exchanged;',
     'if (false)\n        return exchanged;'),
    ('a result never flushed to the disk', 'cli/platform/keep_posix.cpp',
     'return fsync(static_cast<int>(folder.handle)) == 0;', 'return true;'),
    ('a temporary never flushed on its own', 'cli/platform/keep_posix.cpp',
     'return fsync(file) == 0;', 'return true;'),
    ('a batch never flushed', 'cli/platform/keep_posix.cpp',
     'return syncfs(static_cast<int>(folder.handle)) == 0;', 'return true;'),
    # The folder program's own checks.
    ('the sibling .min taken through a link planted there', 'cli/folder/dest.cpp',
     'if (dest.sibling && fs::is_symlink(long_form(dest.path), error))', 'if (false)'),
    ('DEST_DIR inside a folder of the walk by identity let through', 'cli/folder/dest.cpp',
     'if (folders_meet(resolved_source, given) || at_or_below_one_of(dest.path, dest.source_keys))',
     'if (folders_meet(resolved_source, given))'),
    ('DEST_DIR inside SOURCE_DIR by path let through', 'cli/folder/dest.cpp',
     'if (folders_meet(resolved_source, given) || at_or_below_one_of(dest.path, dest.source_keys))',
     'if (at_or_below_one_of(dest.path, dest.source_keys))'),
    ('a held DEST_DIR that is a folder of SOURCE_DIR let through', 'cli/folder/dest.cpp',
     'if (one_of(dest.source_keys, key_of(root.held)))', 'if (false)'),
    ('a DEST_DIR of foreign files taken', 'cli/folder/dest.cpp',
     'if (holds_foreign_files(root.held, marked) && !marked)', 'if (holds_foreign_files(root.held, marked) && false)'),
    ('a DEST_DIR another run holds taken', 'cli/folder/dest.cpp',
     'if (locked == folder_lock_held)\n        return refuse_open(dest, refused_in_use);',
     'if (false)\n        return refuse_open(dest, refused_in_use);'),
    ('a marker that is not a plain file written through', 'cli/folder/dest.cpp',
     'if (type != entry_missing && type != entry_file)', 'if (false)'),
    ('an append-only DEST_DIR taken', 'cli/folder/dest.cpp',
     'if (!takes_renames(root.held))\n        return refuse_open(dest, refused_append_only);',
     'if (false)\n        return refuse_open(dest, refused_append_only);'),
    ('the token not looked for in the folders of the walk', 'cli/folder/dest.cpp',
     'if (token_at(source / folder, made, token, !walked.count(folder / first)))', 'if (false)'),
    ('a refused run removing a folder it did not make', 'cli/folder/dest.cpp',
     '== entry_folder && there.id == made->id)', '== entry_folder)'),
    ('a result whose name folds onto an earlier one placed over it', 'cli/folder/dest.cpp',
     'if (same != folder.placed.end())\n        return same->second;', 'if (false)\n        return same->second;'),
    ('a folder made that stayed empty removed once another is in its place', 'cli/folder/held.cpp',
     'entry_in(parent->second.held, relative.filename(), there) == entry_folder && there.id == made)',
     'true)'),
    ('a result folder that is a folder of SOURCE_DIR written in', 'cli/folder/held.cpp',
     'if (result == reached && one_of(tree.not_into, key_of(folder.held))) {', 'if (false) {'),
    ('a result folder on another mount written in', 'cli/folder/held.cpp',
     '} else if (result == reached && !one_mount(parent.held, folder.held)) {', '} else if (false) {'),
    ('an append-only folder written in', 'cli/folder/held.cpp',
     '} else if (result == reached && !takes_renames(folder.held)) {', '} else if (false) {'),
    ('in place, a link replaced', 'cli/folder/inplace.cpp',
     'if (type == entry_link)\n        return left(r, file, "a link: never followed, never replaced");',
     'if (false)\n        return left(r, file, "a link: never followed, never replaced");'),
    ('in place, a file of several names replaced', 'cli/folder/inplace.cpp',
     'if (type == entry_file && named.names > 1)', 'if (false)'),
    ('in place, a read-only file replaced', 'cli/folder/inplace.cpp',
     'if (type == entry_file && named.read_only)', 'if (false)'),
    ('in place, a file swapped while it was opened taken', 'cli/folder/inplace.cpp',
     'if (!(r.read.id == named.id) || r.read.names != 1)', 'if (false)'),
    ('in place, the check of the file as read never refusing', 'cli/folder/inplace.cpp',
     'return state.id == r.read.id && state.names == 1 && state.size == r.read.size &&',
     'return true || state.id == r.read.id && state.names == 1 && state.size == r.read.size &&'),
    ('the cleaner removing a leftover that holds other bytes', 'cli/folder/write.cpp',
     'if (own_leftover(folder, name, named->second))\n            remove_in(folder, name);',
     'if (true)\n            remove_in(folder, name);'),
    ('the cleaner removing another user\'s leftover', 'cli/folder/write.cpp',
     "(!state.owned && (state.owner == unknown_owner ||", "(false && (state.owner == unknown_owner ||"),
    ('the cleaner removing a leftover of several names', 'cli/folder/write.cpp',
     'named == beside.end() || state.names != 1 ||', 'named == beside.end() ||'),
    ('the time left guessed from the first file', 'cli/folder/report.cpp',
     'const bool settled = seconds >= 1.0 || bytes_done >= bytes / 20;', 'const bool settled = true;'),
    ('the time left only after a second', 'cli/folder/report.cpp',
     'const bool settled = seconds >= 1.0 || bytes_done >= bytes / 20;', 'const bool settled = seconds >= 1.0;'),
]


def run(command, **kwargs):
    return subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs)


def configure(build):
    if not (build / 'CMakeCache.txt').exists():
        done = run(['cmake', '-S', '.', '-B', str(build), '-DCMAKE_BUILD_TYPE=Release'])
        if done.returncode:
            sys.exit('cannot configure:\n' + done.stdout)


def tests_fail(build, slow):
    """True if a test fails against what is built now."""
    jobs = str(max(1, (os.cpu_count() or 2) // 2))
    fast = run(['ctest', '--test-dir', str(build), '-j', jobs, '-E', 'syscalls', '--timeout', '120'])
    if fast.returncode:
        return True
    if not slow:
        return False
    return run(['ctest', '--test-dir', str(build), '-j', jobs, '-R', 'syscalls']).returncode != 0


def try_mutant(build, row, slow):
    name, file, text, mutant = row
    path = ROOT / file
    source = path.read_text()
    if source.count(text) != 1:
        return f'text found {source.count(text)} times: fix the row'
    try:
        path.write_text(source.replace(text, mutant))
        built = run(['cmake', '--build', str(build), '-j', str(os.cpu_count() or 2)])
        if built.returncode:
            return 'does not compile: fix the row'
        return 'killed' if tests_fail(build, slow) else 'SURVIVED'
    finally:
        path.write_text(source)
        os.utime(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', default=str(ROOT / 'build-mutants'))
    parser.add_argument('--only', nargs='*', default=[])
    parser.add_argument('--slow', action='store_true')
    options = parser.parse_args()
    build = pathlib.Path(options.build)
    configure(build)
    if run(['cmake', '--build', str(build), '-j', str(os.cpu_count() or 2)]).returncode or \
            tests_fail(build, False):
        sys.exit('the unmutated tree does not build or pass its tests')
    rows = [row for row in MUTANTS if not options.only or row[0] in options.only]
    outcomes = []
    for row in rows:
        outcome = try_mutant(build, row, options.slow)
        outcomes.append(outcome)
        print(f'{outcome:10} {row[0]}  ({row[1]})', flush=True)
    run(['cmake', '--build', str(build), '-j', str(os.cpu_count() or 2)])
    killed = outcomes.count('killed')
    print(f'{killed} of {len(rows)} mutants killed')
    return 0 if killed == len(rows) else 1


if __name__ == '__main__':
    sys.exit(main())
