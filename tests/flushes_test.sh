#!/bin/bash
# kestrove-folder's flushes, ordered from strace's record of a run in each
# mode, with one and with four workers: every result's bytes reach the disk
# after its last write and before the rename (or exchange) that puts it in
# place, by one syncfs for its batch or an fsync of its own, and every
# folder where a result was placed is flushed after that rename and before
# the report counts it (by its fsync, or a syncfs).  A run with a flush
# left out fails here.  Skipped (exit 77) without strace (Debian: strace)
# or where ptrace is refused.
#
#   flushes_test.sh KESTROVE_FOLDER
set -uo pipefail
folder=$(realpath "$1")

skip() { echo "skipped: $*"; exit 77; }
command -v strace >/dev/null || skip "no strace (Debian: strace)"
strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-flushes-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A format-0 file of two notes, each with its status: its conversion is
# one byte shorter.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\100\140\220\74\0\0\377\57\0' >song.mid
make_tree() {
    local file
    rm -rf "$1" && mkdir -p "$1/sub/deeper" "$1/other"
    for file in a.mid b.mid sub/c.mid sub/d.mid sub/deeper/e.mid other/f.mid; do
        cp song.mid "$1/$file"
    done
}

# check NAME FILES: reads strace -ttt -T -y lines (one thread per file
# TRACE.*, merged by time) and checks the order of each placed .mid.
check() {
    local name=$1 files=$2
    sort -n trace.* | awk -v name="$name" -v files="$files" '
        function path(text) { return substr(text, index(text, "<") + 1, index(text, ">") - index(text, "<") - 1) }
        function quoted(text, n,    parts) { split(text, parts, "\""); return parts[2 * n] }
        {
            start = $1 + 0
            duration = substr($NF, 2, length($NF) - 2) + 0
            end = start + duration
            call = substr($2, 1, index($2, "(") - 1)
            ok = $0 ~ /\) += [0-9]+ </
        }
        call == "write" && ok { written = path($2); last_write[written] = end }
        call == "fsync" && ok { n_fsync++; fsync_path[n_fsync] = path($2); fsync_start[n_fsync] = start; fsync_end[n_fsync] = end }
        call == "syncfs" && ok { n_syncfs++; syncfs_start[n_syncfs] = start; syncfs_end[n_syncfs] = end }
        (call == "renameat2" || call == "renameat") && ok && quoted($0, 2) ~ /\.mid$/ {
            n_rename++
            rename_dir[n_rename] = path($2)
            rename_from[n_rename] = path($2) "/" quoted($0, 1)
            rename_start[n_rename] = start; rename_end[n_rename] = end
        }
        call == "write" && $0 ~ /^[0-9.]+ write\(1[<,]/ && $0 ~ /(converted|replaced) [0-9]+, / && !report { report = start }
        END {
            bad = 0
            if (n_rename != files) { print name ": " n_rename " results placed, not " files; bad = 1 }
            if (!report) { print name ": no report"; bad = 1 }
            for (r = 1; r <= n_rename; r++) {
                from = rename_from[r]
                if (!(from in last_write)) { print name ": no write to " from; bad = 1; continue }
                flushed = 0
                for (s = 1; s <= n_syncfs; s++)
                    if (syncfs_start[s] >= last_write[from] && syncfs_end[s] <= rename_start[r]) flushed = 1
                for (f = 1; f <= n_fsync; f++)
                    if (fsync_path[f] == from && fsync_start[f] >= last_write[from] && fsync_end[f] <= rename_start[r]) flushed = 1
                if (!flushed) { print name ": " from " placed before its bytes were flushed"; bad = 1 }
                folder_flushed = 0
                for (s = 1; s <= n_syncfs; s++)
                    if (syncfs_start[s] >= rename_end[r] && syncfs_end[s] <= report) folder_flushed = 1
                for (f = 1; f <= n_fsync; f++)
                    if (fsync_path[f] == rename_dir[r] && fsync_start[f] >= rename_end[r] && fsync_end[f] <= report) folder_flushed = 1
                if (!folder_flushed) { print name ": " rename_dir[r] " not flushed after " from " was placed, before the report"; bad = 1 }
            }
            exit bad
        }' || fail "$name"
}

# LeakSanitizer cannot work under ptrace: a sanitizer build's runs here
# skip the leak check (the rest of the suite makes it).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# run NAME TREE ARGS...: the run under strace, each thread to its own file.
run() {
    local name=$1 tree=$2
    shift 2
    make_tree "$tree"
    rm -f trace.*
    strace -f -ff -ttt -T -y -qq -e trace=write,fsync,fdatasync,syncfs,renameat,renameat2 -o trace \
        "$folder" "$@" >"$name.out" 2>&1 || fail "$name: exit $?: $(cat "$name.out")"
    check "$name" 6
}

run dest_dir_one_worker songs -j 1 -o out songs
rm -rf out
run dest_dir_four_workers songs -j 4 -o out songs
run in_place_one_worker songs -j 1 --in-place songs
run in_place_four_workers songs -j 4 --in-place songs
# With few descriptors to spare, batches are too small for a syncfs: each
# worker flushes its own results.
rm -rf out
(ulimit -n 40 && before=$failures && run dest_dir_few_descriptors songs -j 1 -o out songs && [ "$failures" -eq "$before" ]) || failures=$((failures + 1))
(ulimit -n 40 && before=$failures && run in_place_few_descriptors songs -j 1 --in-place songs && [ "$failures" -eq "$before" ]) || failures=$((failures + 1))

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
