#!/bin/bash
# bench/run.sh [--beyond-2gib | --folder-only]
#
# Builds kestrove (Release) with the benchmark helpers (CMake option
# KESTROVE_BENCH, off in other builds), and kestrove again without
# link-time optimisation and linked dynamically; generates the input files,
# and measures kestrove against cp side by side in this one run:
#   - wall time, user and system time on a 64 MiB file of 16 long tracks
#     (hyperfine, median), with two references: a plain byte-by-byte copy
#     through std::filebuf (the floor of the design) and dd with 128 KiB
#     reads and writes (a copy through user space);
#   - the same for kestrove and cp on a 64 MiB file of some 26,000 tracks
#     of 2 to 3 KiB;
#   - per input byte of 8 MiB files, for each of those commands:
#     instructions, conditional branches, mispredicted branches and level-1
#     data cache misses, in valgrind's cachegrind simulation (which needs
#     no hardware counters; not every virtual machine exposes them);
#   - system calls on the 64 MiB files (strace -c), and cycles and
#     instructions per byte where perf stat can count them;
#   - peak resident memory on 1 MiB, 64 MiB and 1 GiB inputs (GNU time),
#     and that of kestrove-check on the 1 MiB and 1 GiB pairs;
#   - instructions per byte without link-time optimisation;
#   - time per file over 1,000 files of 2 to 50 KiB, one process per file
#     in the same loop for both tools and for the dynamically linked
#     kestrove (hyperfine, median).
#   - the browser page, kestrove.html built by emscripten in BUILD/web, in
#     headless Chromium against the native build on the 1 MiB and 64 MiB
#     files, the whole way from the file input to the browser's saved
#     download (bench/page.py), with the peak memory of the browser's
#     processes, a file just under the page's limit of 512 MiB, the tool's
#     run in the page built without -flto, and the page's size, plain and
#     gzipped;
#   - converting a folder: 1,000 generated files of 26 KiB in 10 subfolders,
#     and the example folder, with kestrove-folder on one worker and on all
#     cores, against one kestrove process per file through xargs -P 1 and
#     -P all cores, and cp -r (hyperfine, median); the peak resident memory
#     of kestrove-folder on 1,000 and 10,000 files.
# Every output is checked against its input by kestrove-check.  It prints
# Markdown tables, the targets, what the time is made of, the page and
# the folder rows, then deletes the generated files.
#
# --folder-only measures only the folder rows (about a minute).
#
# --beyond-2gib also converts and checks one file of about 5.5 GiB, so that
# track length fields of DEST beyond 2 GiB and 4 GiB are taken and restored.
#
# Environment: KESTROVE_BENCH_BUILD (build directory, default build-bench),
# KESTROVE_BENCH_DATA (scratch directory for the files, default
# BUILD/data; needs about 3.4 GB, or 15 GB with --beyond-2gib),
# KESTROVE_BENCH_ROUNDS (rounds of 3 runs each on the 64 MiB files, default 5),
# KESTROVE_BENCH_KEEP=1 (keep the generated files).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVE_BENCH_BUILD:-$repo/build-bench}
data=${KESTROVE_BENCH_DATA:-$build/data}
rounds=${KESTROVE_BENCH_ROUNDS:-5}
big_mib=5600
beyond=0
folder_only=0
for arg in "$@"; do
    case $arg in
    --beyond-2gib) beyond=1 ;;
    --folder-only) folder_only=1 ;;
    *) echo "usage: bench/run.sh [--beyond-2gib | --folder-only]" >&2; exit 2 ;;
    esac
done

# Tools: Debian packages hyperfine, valgrind, strace, linux-perf and time
# (GNU time).
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v perf >/dev/null || missing+=(linux-perf)
command -v valgrind >/dev/null || missing+=(valgrind)
command -v strace >/dev/null || missing+=(strace)
[ -x /usr/bin/time ] || missing+=(time)
# The page: Debian's emscripten, node-jszip and esbuild build it; chromium,
# chromium-driver and python3-selenium (in /usr/bin/python3) run it.
for p in emscripten node-jszip esbuild chromium chromium-driver python3-selenium; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        apt-get update >/dev/null
        apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "bench/run.sh: please install: ${missing[*]}" >&2
        exit 1
    fi
fi

echo "Building (Release) in $build ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF \
    -DKESTROVE_BENCH=ON >/dev/null
cmake --build "$build" -j >/dev/null
# kestrove again with link-time optimisation off, and linked dynamically,
# to measure what each of those build options brings.
[ $folder_only = 1 ] ||
for variant in no-lto:KESTROVE_LTO dynamic:KESTROVE_STATIC; do
    cmake -S "$repo" -B "$build/${variant%%:*}" -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF \
        "-D${variant#*:}=OFF" >/dev/null
    cmake --build "$build/${variant%%:*}" -j --target kestrove >/dev/null
done
# The page, and the page built without link-time optimisation.
[ $folder_only = 1 ] ||
for variant in web:ON web-no-lto:OFF; do
    (emcmake cmake -S "$repo" -B "$build/${variant%%:*}" -DCMAKE_BUILD_TYPE=Release \
        "-DKESTROVE_LTO=${variant#*:}" && cmake --build "$build/${variant%%:*}") >/dev/null
done
page=$build/web/kestrove.html
page_no_lto=$build/web-no-lto/kestrove.html
kestrove_no_lto=$build/no-lto/kestrove
kestrove_dynamic=$build/dynamic/kestrove
kestrove=$build/kestrove
kestrove_folder=$build/kestrove-folder
generate=$build/bench/kestrove-generate
check=$build/bench/kestrove-check
byte_copy=$build/bench/kestrove-byte-copy
each_file=$repo/bench/each-file.sh

mkdir -p "$data"
data=$(cd "$data" && pwd)
cleanup() {
    if [ "${KESTROVE_BENCH_KEEP:-0}" != 1 ]; then
        rm -rf "$data/small" "$data/small-out" "$data/folder" "$data/folder-out" "$data/many"
        rm -f "$data"/*.mid "$data"/*.csv "$data"/*.log "$data"/*.txt
    fi
}
trap cleanup EXIT

need_mb=3400
[ $folder_only = 1 ] && need_mb=400
[ $beyond = 1 ] && need_mb=$((need_mb + 2 * big_mib * 105 / 100))
avail_mb=$(df -Pm "$data" | awk 'NR == 2 { print $4 }')
if [ "$avail_mb" -lt "$need_mb" ]; then
    echo "bench/run.sh: $data has $avail_mb MB free, needs about $need_mb MB" >&2
    exit 1
fi

# Median of the numbers on standard input, one a line.
median_of() {
    sort -g | awk '{ v[NR] = $1 }
                   END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# hyperfine's column $3 (median, user or system) for the command at row $2
# of CSV file $1, in s.
column() {
    awk -F, -v row="$2" -v name="$3" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == name) c = i }
                                      NR == row + 1 { print $c }' "$1"
}
# Runs the commands in $1 rounds of hyperfine, $2 runs each per round, so
# that a slow spell of a busy machine falls on all of them alike; prints, one
# line per command, the median of its round medians, then the medians of its
# rounds' mean user and mean system times, in seconds.
interleaved() {
    local rounds=$1 runs=$2 r i name
    shift 2
    for r in $(seq "$rounds"); do
        hyperfine -N --style none --warmup 1 --runs "$runs" \
            --export-csv "$data/round-$r.csv" "$@" >/dev/null
    done
    for i in $(seq $#); do
        for name in median user system; do
            for r in $(seq "$rounds"); do column "$data/round-$r.csv" "$i" "$name"; done | median_of
        done | paste -sd ' '
    done
}
# Peak resident set size of a command, in KiB: the median of 5 runs (the
# figure of one run varies by a few pages).
peak_rss() {
    local i
    for i in 1 2 3 4 5; do
        /usr/bin/time -f %M -o "$data/rss.txt" "$@" >/dev/null
        tail -n 1 "$data/rss.txt"
    done | median_of
}
# A command under cachegrind with its branch and cache simulation: prints
# instructions, conditional branches, mispredicted conditional branches and
# level-1 data cache misses, on one line.
simulated() {
    valgrind --tool=cachegrind --branch-sim=yes --cache-sim=yes --cachegrind-out-file=/dev/null \
        --log-file="$data/cachegrind.log" "$@" >/dev/null 2>&1
    awk '{ gsub("[,(]", "") }
         /I +refs:/ { i = $4 } /Branches:/ { b = $4 } /Mispredicts:/ { m = $4 }
         /D1 +misses:/ { d = $4 }
         END { print i, b, m, d }' "$data/cachegrind.log"
}
# Hardware cycles and instructions of a command, user and kernel (perf
# stat), on one line; nothing where the machine does not expose them.
counted() {
    perf stat -x, -e cycles,instructions -o "$data/perf.txt" -- "$@" >/dev/null 2>&1 || return 0
    awk -F, '$1 ~ /^[0-9]+$/ { n[$3] = $1 }
             END { if (n["cycles"] && n["instructions"]) print n["cycles"], n["instructions"] }' \
        "$data/perf.txt"
}
# System calls of a command (strace -c): their number, then how many of
# them read, write, seek or copy between files, e.g. "1050: 513 read, 475
# write, 64 lseek".
syscalls() {
    strace -c -o "$data/strace.txt" "$@" >/dev/null 2>&1
    awk '$NF == "total" { total = $4 }
         $NF ~ /^(read|write|lseek|copy_file_range)$/ { n[$NF] = $4 }
         END {
             text = total ":"; sep = " "
             split("read write lseek copy_file_range", names, " ")
             for (i = 1; i <= 4; ++i)
                 if (n[names[i]]) { text = text sep n[names[i]] " " names[i]; sep = ", " }
             print text
         }' "$data/strace.txt"
}
size_of() { stat -c %s "$1"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { awk "BEGIN { print ($1) ? \"yes\" : \"**no**\" }"; }
ms() { calc %.1f "$1 * 1000"; }

# The folder rows.  Each command converts (or copies) a whole folder; its
# DEST is removed before each run (hyperfine's --prepare, not timed), and
# the folders for one process per file are made then too.
folder_rounds=5
# Runs "PREPARE|COMMAND" pairs in rounds of 2 runs each, interleaved, and
# prints each command's median of its round medians, in seconds.
folder_interleaved() {
    local r i pair args=()
    for pair in "$@"; do args+=(--prepare "${pair%%|*}" "${pair#*|}"); done
    for r in $(seq "$folder_rounds"); do
        hyperfine -N --style none --warmup 1 --runs 2 \
            --export-csv "$data/folder-round-$r.csv" "${args[@]}" >/dev/null
    done
    for i in $(seq $#); do
        for r in $(seq "$folder_rounds"); do column "$data/folder-round-$r.csv" "$i" median; done | median_of
    done
}
# Writes the SOURCE DEST pairs of folder $1 into $2 for xargs -0 -n 2: one
# kestrove process per file, started by xargs itself, with no shell.
folder_pairs() {
    (cd "$1" && find . -type f -name '*.mid' | sort) | while read -r f; do
        printf '%s\0%s\0' "$1/${f#./}" "$2/${f#./}"
    done
}
# A command that empties DEST $2 and makes the subfolders of folder $1 in it.
folder_mkdirs() {
    echo "bash -c 'rm -rf $2 && mkdir -p $2 && cd $1 && find . -mindepth 1 -type d -exec mkdir -p $2/{} \\;'"
}
# Prints one line per command for folder $1 (label $2): the medians of
# kestrove-folder -j 1 and -j all cores, xargs -P 1 and -P all cores, cp -r.
folder_times() {
    local source=$1 out=$data/folder-out/$2 cores
    cores=$(nproc)
    mkdir -p "$out"
    folder_pairs "$source" "$out/x1" >"$out/pairs-1"
    folder_pairs "$source" "$out/xn" >"$out/pairs-n"
    folder_interleaved \
        "rm -rf $out/j1|$kestrove_folder -j 1 $source $out/j1" \
        "rm -rf $out/jn|$kestrove_folder -j $cores $source $out/jn" \
        "$(folder_mkdirs "$source" "$out/x1")|xargs -0 -a $out/pairs-1 -n 2 -P 1 $kestrove" \
        "$(folder_mkdirs "$source" "$out/xn")|xargs -0 -a $out/pairs-n -n 2 -P $cores $kestrove" \
        "rm -rf $out/cp|cp -r $source $out/cp"
    # The same bytes from every converting command, and each result checked
    # against its source.
    for d in jn x1 xn; do
        diff -r "$out/j1" "$out/$d" >/dev/null || { echo "bench/run.sh: $out/$d differs from $out/j1" >&2; exit 1; }
    done
    (cd "$source" && find . -type f -name '*.mid') | while read -r f; do
        "$check" "$source/$f" "$out/j1/$f" >/dev/null
    done
}

folder_rows() {
    echo "Generating folders in $data ..." >&2
    rm -rf "$data/folder" "$data/many" "$data/folder-out"
    local i
    for i in $(seq 0 999); do
        mkdir -p "$data/folder/$((i % 10))"
        "$generate" 26K "$data/folder/$((i % 10))/$(printf '%04d' "$i").mid" "$((i + 2))"
    done
    for i in $(seq 0 9999); do
        mkdir -p "$data/many/$((i % 100))"
        "$generate" "$((2 + i % 4))K" "$data/many/$((i % 100))/$(printf '%05d' "$i").mid" "$((i + 2))"
    done
    echo "Converting folders ..." >&2
    local f_j1 f_jn f_x1 f_xn f_cp e_j1 e_jn e_x1 e_xn e_cp cores
    cores=$(nproc)
    { read -r f_j1; read -r f_jn; read -r f_x1; read -r f_xn; read -r f_cp; } < <(folder_times "$data/folder" generated)
    { read -r e_j1; read -r e_jn; read -r e_x1; read -r e_xn; read -r e_cp; } < <(folder_times "$repo/examples" example)
    local bytes mib
    bytes=$(cat "$data"/folder/*/*.mid | wc -c)
    local rss_1000_1 rss_1000_n rss_many_1 rss_many_n
    rss_1000_1=$(peak_rss "$kestrove_folder" -j 1 "$data/folder" "$data/folder-out/rss")
    rss_1000_n=$(peak_rss "$kestrove_folder" -j "$cores" "$data/folder" "$data/folder-out/rss")
    rss_many_1=$(peak_rss "$kestrove_folder" -j 1 "$data/many" "$data/folder-out/rss-many")
    rss_many_n=$(peak_rss "$kestrove_folder" -j "$cores" "$data/many" "$data/folder-out/rss-many")
    local summary
    summary=$("$kestrove_folder" "$repo/examples" "$data/folder-out/example-summary")
    echo
    echo "Converting a folder ($(nproc) cores; wall time, median of $folder_rounds rounds of 2 runs, each command's DEST removed before each run):"
    echo
    echo "| Command | 1,000 generated files, $((bytes / 1024)) KiB in 10 folders | Example folder (1 MIDI file, 1 other) |"
    echo "|---|---:|---:|"
    echo "| \`kestrove-folder -j 1\` | $(ms "$f_j1") ms | $(ms "$e_j1") ms |"
    echo "| \`kestrove-folder -j $cores\` | $(ms "$f_jn") ms | $(ms "$e_jn") ms |"
    echo "| one \`kestrove\` per file, \`xargs -P 1\` | $(ms "$f_x1") ms | $(ms "$e_x1") ms |"
    echo "| one \`kestrove\` per file, \`xargs -P $cores\` | $(ms "$f_xn") ms | $(ms "$e_xn") ms |"
    echo "| \`cp -r\` | $(ms "$f_cp") ms | $(ms "$e_cp") ms |"
    echo
    echo "| Measure | Value | Target | Met |"
    echo "|---|---:|---|---|"
    echo "| xargs -P 1 / kestrove-folder -j 1, 1,000 files | $(calc %.2f "$f_x1 / $f_j1") × | ≥ 3 × | $(verdict "$f_x1 >= 3 * $f_j1") |"
    echo "| xargs -P $cores / kestrove-folder -j $cores, 1,000 files | $(calc %.2f "$f_xn / $f_jn") × | | |"
    echo "| kestrove-folder -j $cores / cp -r, 1,000 files | $(calc %.2f "$f_jn / $f_cp") × | ≤ 2 × | $(verdict "$f_jn <= 2 * $f_cp") |"
    echo "| Peak RSS, kestrove-folder -j 1, 1,000 / 10,000 files (median of 5) | $rss_1000_1 / $rss_many_1 KiB | | |"
    echo "| Peak RSS, kestrove-folder -j $cores, 1,000 / 10,000 files (median of 5) | $rss_1000_n / $rss_many_n KiB | | |"
    echo "| Peak RSS growth per file, 1,000 → 10,000 files, -j 1 | $(calc %.0f "($rss_many_1 - $rss_1000_1) * 1024 / 9000") bytes | | |"
    echo
    echo "kestrove-folder on the example folder prints: $summary"
}

if [ $folder_only = 1 ]; then
    echo "kestrove $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?'), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(g++ -dumpfullversion 2>/dev/null | sed 's/^/g++ /')"
    folder_rows
    exit 0
fi

echo "Generating files in $data ..." >&2
for mib in 1 8 64 1024; do
    "$generate" "$mib" "$data/in-$mib.mid"
done
for mib in 8 64; do
    "$generate" --short-tracks "$mib" "$data/short-$mib.mid"
done
mkdir -p "$data/small" "$data/small-out"
for i in $(seq 0 999); do
    "$generate" "$((2 + i * 37 % 49))K" "$data/small/$(printf '%04d' "$i").mid" "$((i + 2))"
done


echo "Checking the outputs ..." >&2
for name in 1 8 64 1024 short-8 short-64; do
    source=$data/in-$name.mid
    [ "${name#short}" = "$name" ] || source=$data/$name.mid
    "$kestrove" "$source" "$data/out-$name.mid"
    "$check" "$source" "$data/out-$name.mid" >/dev/null
done
check_rss_1=$(peak_rss "$check" "$data/in-1.mid" "$data/out-1.mid")
check_rss_1024=$(peak_rss "$check" "$data/in-1024.mid" "$data/out-1024.mid")
short_tracks=$("$check" "$data/short-64.mid" "$data/out-short-64.mid" | awk '{ print $2 }')
"$each_file" "$kestrove" "$data/small" "$data/small-out"
for f in "$data"/small/*.mid; do
    "$check" "$f" "$data/small-out/${f##*/}" >/dev/null
done

echo "Wall time, 64 MiB ..." >&2
{
    read -r wall_k user_k sys_k
    read -r wall_floor user_floor sys_floor
    read -r wall_dd user_dd sys_dd
    read -r wall_cp user_cp sys_cp
    read -r wall_ks user_ks sys_ks
    read -r wall_cps user_cps sys_cps
} < <(interleaved "$rounds" 3 \
    "$kestrove $data/in-64.mid $data/out-64.mid" \
    "$byte_copy $data/in-64.mid $data/copy-64.mid" \
    "dd if=$data/in-64.mid of=$data/dd-64.mid bs=128k" \
    "cp $data/in-64.mid $data/cp-64.mid" \
    "$kestrove $data/short-64.mid $data/out-short-64.mid" \
    "cp $data/short-64.mid $data/cp-short-64.mid")

echo "Simulated instructions and branches, 8 MiB ..." >&2
bytes_8=$(size_of "$data/in-8.mid")
bytes_s8=$(size_of "$data/short-8.mid")
read -r ins_k br_k mis_k d1_k < <(simulated "$kestrove" "$data/in-8.mid" "$data/out-8.mid")
read -r ins_ks br_ks mis_ks d1_ks < <(simulated "$kestrove" "$data/short-8.mid" "$data/out-short-8.mid")
read -r ins_no_lto _ < <(simulated "$kestrove_no_lto" "$data/in-8.mid" "$data/out-8.mid")
read -r ins_floor br_floor mis_floor d1_floor < <(simulated "$byte_copy" "$data/in-8.mid" "$data/copy-8.mid")
read -r ins_dd br_dd mis_dd d1_dd < <(simulated dd "if=$data/in-8.mid" "of=$data/dd-8.mid" bs=128k)
read -r ins_cp br_cp mis_cp d1_cp < <(simulated cp "$data/in-8.mid" "$data/cp-8.mid")

# Sets ${2}_k, ${2}_ks, ${2}_floor, ${2}_dd and ${2}_cp to what measure $1
# prints for kestrove on the two 64 MiB files, the byte copy, dd and cp.
on_64_mib() {
    printf -v "$2_k" %s "$("$1" "$kestrove" "$data/in-64.mid" "$data/out-64.mid")"
    printf -v "$2_ks" %s "$("$1" "$kestrove" "$data/short-64.mid" "$data/out-short-64.mid")"
    printf -v "$2_floor" %s "$("$1" "$byte_copy" "$data/in-64.mid" "$data/copy-64.mid")"
    printf -v "$2_dd" %s "$("$1" dd "if=$data/in-64.mid" "of=$data/dd-64.mid" bs=128k)"
    printf -v "$2_cp" %s "$("$1" cp "$data/in-64.mid" "$data/cp-64.mid")"
}
echo "System calls, 64 MiB ..." >&2
on_64_mib syscalls sc
echo "Hardware counters, 64 MiB ..." >&2
on_64_mib counted hw

echo "Peak memory ..." >&2
rss_k_1=$(peak_rss "$kestrove" "$data/in-1.mid" "$data/out-1.mid")
rss_k_64=$(peak_rss "$kestrove" "$data/in-64.mid" "$data/out-64.mid")
rss_k_1024=$(peak_rss "$kestrove" "$data/in-1024.mid" "$data/out-1024.mid")
rss_cp_1=$(peak_rss cp "$data/in-1.mid" "$data/cp-1.mid")
rss_cp_64=$(peak_rss cp "$data/in-64.mid" "$data/cp-64.mid")
rss_cp_1024=$(peak_rss cp "$data/in-1024.mid" "$data/cp-1024.mid")
rm -f "$data/in-1024.mid" "$data/out-1024.mid" "$data/cp-1024.mid"

echo "1,000 small files ..." >&2
small_bytes=$(cat "$data"/small/*.mid | wc -c)
{
    read -r small_k _
    read -r small_dynamic _
    read -r small_cp _
} < <(interleaved 5 1 \
    "$each_file $kestrove $data/small $data/small-out" \
    "$each_file $kestrove_dynamic $data/small $data/small-out" \
    "$each_file cp $data/small $data/small-out")

echo "The page in a browser ..." >&2
# The largest file the page takes: the generator writes a few bytes more
# than the MiB asked for, so 511 MiB is the last size under 512 MiB.
"$generate" 511 "$data/in-511.mid"
{
    read -r _ page_bytes_1 page_native_1 page_link_1 page_saved_1 page_peak_1 page_rest_1 _ \
        page_read_1 page_run_1 page_blob_1 _
    read -r _ page_bytes_64 page_native_64 page_link_64 page_saved_64 page_peak_64 page_rest_64 _ \
        page_read_64 page_run_64 page_blob_64 _
} < <(/usr/bin/python3 "$repo/bench/page.py" "$page" "$kestrove" "$rounds" "$data/in-1.mid" "$data/in-64.mid")
read -r _ page_bytes_511 page_native_511 _ page_saved_511 page_peak_511 page_rest_511 page_outcome_511 _ \
    < <(/usr/bin/python3 "$repo/bench/page.py" "$page" "$kestrove" 1 "$data/in-511.mid")
rm -f "$data/in-511.mid"
read -r _ _ _ _ _ _ _ _ _ page_run_no_lto _ \
    < <(/usr/bin/python3 "$repo/bench/page.py" "$page_no_lto" "$kestrove" "$rounds" "$data/in-64.mid")
page_size=$(size_of "$page")
page_gzip=$(gzip -9n <"$page" | wc -c)

ipb_k=$(calc %.1f "$ins_k / $bytes_8")
ipb_floor=$(calc %.1f "$ins_floor / $bytes_8")
growth=$((rss_k_1024 - rss_k_1))
# A row of the second table: name, wall, user, system (s), system calls,
# then instructions, branches, mispredicts and D1 misses with the input's
# size in bytes (the last six may be left out).
made_of() {
    local per=" | | | "
    [ -n "${6:-}" ] && per="$(calc %.2f "$6 / ${10}") | $(calc %.2f "$7 / ${10}") | $(calc %.3f "$8 / ${10}") | $(calc %.1f "$9 * 1024 / ${10}")"
    echo "| $1 | $(ms "$2") ms | $(ms "$3") ms | $(ms "$4") ms | ${5:-} | $per |"
}
echo
echo "kestrove $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?'), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(g++ -dumpfullversion 2>/dev/null | sed 's/^/g++ /')"
echo
echo "| Measure | kestrove | cp | kestrove / cp | Target | Met |"
echo "|---|---:|---:|---:|---|---|"
echo "| Wall time, 64 MiB file of 16 tracks (median of $rounds rounds of 3 runs) | $(ms "$wall_k") ms | $(ms "$wall_cp") ms | $(calc %.2f "$wall_k / $wall_cp") × | ≤ 3 × cp | $(verdict "$wall_k <= 3 * $wall_cp") |"
echo "| Reference: byte copy through std::filebuf, 64 MiB | $(ms "$wall_floor") ms | | $(calc %.2f "$wall_floor / $wall_cp") × | (floor of the design) | |"
echo "| Reference: \`dd if=SOURCE of=DEST bs=128k\`, 64 MiB | $(ms "$wall_dd") ms | | $(calc %.2f "$wall_dd / $wall_cp") × | | |"
echo "| Wall time, 64 MiB file of $short_tracks tracks of 2–3 KiB (same rounds) | $(ms "$wall_ks") ms | $(ms "$wall_cps") ms | $(calc %.2f "$wall_ks / $wall_cps") × | | |"
echo "| Instructions per input byte, 8 MiB file (cachegrind) | $ipb_k | | | ≤ 20 | $(verdict "$ins_k <= 20 * $bytes_8") |"
echo "| Built with KESTROVE_LTO=OFF, instructions per byte | $(calc %.1f "$ins_no_lto / $bytes_8") | | | | |"
echo "| Reference: byte copy through std::filebuf, instructions per byte | $ipb_floor | | | | |"
echo "| Peak RSS, 1 MiB input (median of 5) | $rss_k_1 KiB | $rss_cp_1 KiB | | ≤ 4096 KiB | $(verdict "$rss_k_1 <= 4096") |"
echo "| Peak RSS, 64 MiB input (median of 5) | $rss_k_64 KiB | $rss_cp_64 KiB | | ≤ 4096 KiB | $(verdict "$rss_k_64 <= 4096") |"
echo "| Peak RSS, 1 GiB input (median of 5) | $rss_k_1024 KiB | $rss_cp_1024 KiB | | ≤ 4096 KiB | $(verdict "$rss_k_1024 <= 4096") |"
echo "| Peak RSS growth, 1 MiB → 1 GiB input | $growth KiB | | | ≤ 256 KiB | $(verdict "$growth <= 256 && $growth >= -256") |"
echo "| Time per file, 1,000 files of 2–50 KiB ($((small_bytes / 1024)) KiB in all; median of 5 rounds) | $(calc %.3f "$small_k") ms | $(calc %.3f "$small_cp") ms | $(calc %.2f "$small_k / $small_cp") × | ≤ 1.0 × cp | $(verdict "$small_k <= $small_cp") |"
echo "| Built with KESTROVE_STATIC=OFF, time per file (same rounds) | $(calc %.3f "$small_dynamic") ms | $(calc %.3f "$small_cp") ms | $(calc %.2f "$small_dynamic / $small_cp") × | | |"
echo
echo "What the time is made of: wall, user and system time on the 64 MiB files (medians over the rounds above; user and system are each round's mean), system calls on them (strace -c), and per input byte of an 8 MiB file of the same kind, cachegrind's count of instructions and conditional branches and its simulation of branch prediction and of the level-1 data cache (per KiB)."
echo
echo "| Command | Wall | User | System | System calls | Instructions / byte | Branches / byte | Mispredicted / byte | D1 misses / KiB |"
echo "|---|---:|---:|---:|---|---:|---:|---:|---:|"
made_of "kestrove, 16 tracks" "$wall_k" "$user_k" "$sys_k" "$sc_k" "$ins_k" "$br_k" "$mis_k" "$d1_k" "$bytes_8"
made_of "kestrove, $short_tracks tracks" "$wall_ks" "$user_ks" "$sys_ks" "$sc_ks" "$ins_ks" "$br_ks" "$mis_ks" "$d1_ks" "$bytes_s8"
made_of "byte copy through std::filebuf" "$wall_floor" "$user_floor" "$sys_floor" "$sc_floor" "$ins_floor" "$br_floor" "$mis_floor" "$d1_floor" "$bytes_8"
made_of "dd bs=128k" "$wall_dd" "$user_dd" "$sys_dd" "$sc_dd" "$ins_dd" "$br_dd" "$mis_dd" "$d1_dd" "$bytes_8"
made_of "cp" "$wall_cp" "$user_cp" "$sys_cp" "$sc_cp" "$ins_cp" "$br_cp" "$mis_cp" "$d1_cp" "$bytes_8"
made_of "cp, $short_tracks tracks" "$wall_cps" "$user_cps" "$sys_cps"
echo
if [ -n "$hw_k" ]; then
    bytes_64=$(size_of "$data/in-64.mid")
    bytes_s64=$(size_of "$data/short-64.mid")
    echo "Hardware counters on the 64 MiB files (perf stat, user and kernel, one run each):"
    echo
    echo "| Command | Cycles / byte | Instructions / byte | Instructions / cycle |"
    echo "|---|---:|---:|---:|"
    for row in "kestrove, 16 tracks|$bytes_64 $hw_k" "kestrove, $short_tracks tracks|$bytes_s64 $hw_ks" \
        "byte copy through std::filebuf|$bytes_64 $hw_floor" "dd bs=128k|$bytes_64 $hw_dd" \
        "cp|$bytes_64 $hw_cp"; do
        read -r bytes cycles ins <<<"${row#*|}"
        echo "| ${row%%|*} | $(calc %.2f "$cycles / $bytes") | $(calc %.2f "$ins / $bytes") | $(calc %.2f "$ins / $cycles") |"
    done
else
    echo "Hardware counters: perf stat counts no cycles or instructions on this machine (not supported), so the simulation above stands in for them."
fi
echo
echo "kestrove-check, reading SOURCE and DEST side by side: peak RSS $check_rss_1 KiB for the 1 MiB pair, $check_rss_1024 KiB for the 1 GiB pair (median of 5)."
folder_rows

echo
echo "The page, \`kestrove.html\` ($page_size bytes, $page_gzip gzipped with \`gzip -9n\`), in headless Chromium $(chromium --version 2>/dev/null | awk '{ print $2 }'), driven by bench/page.py: the whole way from handing the file to the page's file input to its download link, and to the browser's saved download, against one run of the native kestrove (medians of $rounds rounds that alternate the two); peak memory is the proportional set size (PSS) of all of the browser's processes, sampled every 10 ms, with the browser at rest with the page loaded in brackets."
echo
echo "| Measure | Page | Native | Page / native | Target | Met |"
echo "|---|---:|---:|---:|---|---|"
echo "| 1 MiB file, to the download link | $(ms "$page_link_1") ms | $(ms "$page_native_1") ms | $(calc %.1f "$page_link_1 / $page_native_1") × | | |"
echo "| 1 MiB file, to the saved download | $(ms "$page_saved_1") ms | $(ms "$page_native_1") ms | $(calc %.1f "$page_saved_1 / $page_native_1") × | | |"
echo "| 64 MiB file, to the download link | $(ms "$page_link_64") ms | $(ms "$page_native_64") ms | $(calc %.2f "$page_link_64 / $page_native_64") × | | |"
echo "| 64 MiB file, to the saved download | $(ms "$page_saved_64") ms | $(ms "$page_native_64") ms | $(calc %.2f "$page_saved_64 / $page_native_64") × | ≤ 3 × native | $(verdict "$page_saved_64 <= 3 * $page_native_64") |"
echo "| 64 MiB file, in the page: reading it in the page, the tool's run, DEST made a Blob | $page_read_64 ms, $page_run_64 ms, $page_blob_64 ms | | | | |"
echo "| 1 MiB file, in the page: reading it in the page, the tool's run, DEST made a Blob | $page_read_1 ms, $page_run_1 ms, $page_blob_1 ms | | | | |"
echo "| Built with KESTROVE_LTO=OFF (no -flto), 64 MiB file, the tool's run in the page | $page_run_no_lto ms | | | | |"
echo "| Peak memory, 1 MiB file | $((page_peak_1 / 1024)) MiB ($((page_rest_1 / 1024)) MiB) | | | | |"
echo "| Peak memory, 64 MiB file | $((page_peak_64 / 1024)) MiB ($((page_rest_64 / 1024)) MiB) | | | | |"
echo "| $((page_bytes_511 / 1048576)) MiB file (under the page's limit of 512 MiB), to the saved download, one run | $(calc %.1f "$page_saved_511") s, $page_outcome_511 | $(calc %.1f "$page_native_511") s | $(calc %.1f "$page_saved_511 / $page_native_511") × | | |"
echo "| Peak memory, the same file | $((page_peak_511 / 1024)) MiB ($((page_rest_511 / 1024)) MiB) | | | | |"

if [ $beyond = 1 ]; then
    echo >&2
    echo "Beyond 2 GiB: generating $big_mib MiB ..." >&2
    "$generate" "$big_mib" "$data/in-big.mid"
    start=$(date +%s.%N)
    "$kestrove" "$data/in-big.mid" "$data/out-big.mid"
    end=$(date +%s.%N)
    echo
    echo "Input beyond 2 GiB: $(size_of "$data/in-big.mid") bytes in, $(size_of "$data/out-big.mid") bytes out, kestrove took $(calc %.1f "$end - $start") s, exit status 0; kestrove-check:"
    /usr/bin/time -f "kestrove-check peak RSS: %M KiB" -o "$data/rss.txt" \
        "$check" "$data/in-big.mid" "$data/out-big.mid"
    cat "$data/rss.txt"
    rm -f "$data/in-big.mid" "$data/out-big.mid"
fi
