#!/bin/bash
# bench/run.sh [--beyond-2gib]
#
# Builds kestrove (Release) with the benchmark helpers, generates the input
# files, and measures kestrove against cp side by side in this one run:
#   - wall time on a 64 MiB file (hyperfine, median), with the reference
#     floor of a plain byte-by-byte copy through std::filebuf;
#   - instructions per input byte on an 8 MiB file (valgrind callgrind);
#   - peak resident memory on 1 MiB, 64 MiB and 1 GiB inputs (GNU time);
#   - time per file over 1,000 files of 2 to 50 KiB, one process per file
#     in the same loop for both tools (hyperfine, median).
# Every output is checked against its input by kestrove-check.  It prints
# one Markdown table with the targets, then deletes the generated files.
#
# --beyond-2gib also converts and checks one file of about 5.5 GiB, so that
# track length fields of DEST beyond 2 GiB and 4 GiB are taken and restored.
#
# Environment: KESTROVE_BENCH_BUILD (build directory, default build-bench),
# KESTROVE_BENCH_DATA (scratch directory for the files, default
# BUILD/data; needs about 2.6 GB, or 15 GB with --beyond-2gib),
# KESTROVE_BENCH_ROUNDS (rounds of 3 runs each on the 64 MiB file, default 5),
# KESTROVE_BENCH_KEEP=1 (keep the generated files).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVE_BENCH_BUILD:-$repo/build-bench}
data=${KESTROVE_BENCH_DATA:-$build/data}
rounds=${KESTROVE_BENCH_ROUNDS:-5}
big_mib=5600
beyond=0
for arg in "$@"; do
    case $arg in
    --beyond-2gib) beyond=1 ;;
    *) echo "usage: bench/run.sh [--beyond-2gib]" >&2; exit 2 ;;
    esac
done

# Tools: Debian packages hyperfine, valgrind and time (GNU time).
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v valgrind >/dev/null || missing+=(valgrind)
[ -x /usr/bin/time ] || missing+=(time)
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
kestrove=$build/kestrove
generate=$build/bench/kestrove-generate
check=$build/bench/kestrove-check
byte_copy=$build/bench/kestrove-byte-copy
each_file=$repo/bench/each-file.sh

mkdir -p "$data"
data=$(cd "$data" && pwd)
cleanup() {
    if [ "${KESTROVE_BENCH_KEEP:-0}" != 1 ]; then
        rm -rf "$data/small" "$data/small-out"
        rm -f "$data"/*.mid "$data"/*.csv "$data"/*.log "$data"/*.txt
    fi
}
trap cleanup EXIT

need_mb=2600
[ $beyond = 1 ] && need_mb=$((need_mb + 2 * big_mib * 105 / 100))
avail_mb=$(df -Pm "$data" | awk 'NR == 2 { print $4 }')
if [ "$avail_mb" -lt "$need_mb" ]; then
    echo "bench/run.sh: $data has $avail_mb MB free, needs about $need_mb MB" >&2
    exit 1
fi

echo "Generating files in $data ..." >&2
for mib in 1 8 64 1024; do
    "$generate" "$mib" "$data/in-$mib.mid"
done
mkdir -p "$data/small" "$data/small-out"
for i in $(seq 0 999); do
    "$generate" "$((2 + i * 37 % 49))K" "$data/small/$(printf '%04d' "$i").mid" "$((i + 2))"
done

# hyperfine's median of the command at row $2 (1-based) of CSV file $1, in s.
median() {
    awk -F, -v row="$2" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "median") c = i }
                         NR == row + 1 { print $c }' "$1"
}
# Median of the numbers on standard input, one a line.
median_of() {
    sort -g | awk '{ v[NR] = $1 }
                   END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Runs the commands in $1 rounds of hyperfine, $2 runs each per round, so
# that a slow spell of a busy machine falls on all of them alike; prints, one
# line per command, the median of its round medians in seconds.
interleaved() {
    local rounds=$1 runs=$2 r i
    shift 2
    for r in $(seq "$rounds"); do
        hyperfine -N --style none --warmup 1 --runs "$runs" \
            --export-csv "$data/round-$r.csv" "$@" >/dev/null
    done
    for i in $(seq $#); do
        for r in $(seq "$rounds"); do median "$data/round-$r.csv" "$i"; done | median_of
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
# Instructions under callgrind of a command.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        --log-file="$data/callgrind.log" "$@" >/dev/null
    awk '/Collected :/ { print $NF }' "$data/callgrind.log"
}
size_of() { stat -c %s "$1"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { awk "BEGIN { print ($1) ? \"yes\" : \"**no**\" }"; }

echo "Checking the outputs ..." >&2
for mib in 1 8 64 1024; do
    "$kestrove" "$data/in-$mib.mid" "$data/out-$mib.mid"
    "$check" "$data/in-$mib.mid" "$data/out-$mib.mid" >/dev/null
done
"$each_file" "$kestrove" "$data/small" "$data/small-out"
for f in "$data"/small/*.mid; do
    "$check" "$f" "$data/small-out/${f##*/}" >/dev/null
done

echo "Wall time, 64 MiB ..." >&2
{
    read -r wall_k
    read -r wall_floor
    read -r wall_cp
} < <(interleaved "$rounds" 3 \
    "$kestrove $data/in-64.mid $data/out-64.mid" \
    "$byte_copy $data/in-64.mid $data/copy-64.mid" \
    "cp $data/in-64.mid $data/cp-64.mid")

echo "Instructions, 8 MiB ..." >&2
bytes_8=$(size_of "$data/in-8.mid")
ins_k=$(instructions "$kestrove" "$data/in-8.mid" "$data/out-8.mid")
ins_floor=$(instructions "$byte_copy" "$data/in-8.mid" "$data/copy-8.mid")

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
    read -r small_k
    read -r small_cp
} < <(interleaved 5 1 \
    "$each_file $kestrove $data/small $data/small-out" \
    "$each_file cp $data/small $data/small-out")

ipb_k=$(calc %.1f "$ins_k / $bytes_8")
ipb_floor=$(calc %.1f "$ins_floor / $bytes_8")
growth=$((rss_k_1024 - rss_k_1))
echo
echo "kestrove $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?'), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(g++ -dumpfullversion 2>/dev/null | sed 's/^/g++ /')"
echo
echo "| Measure | kestrove | cp | kestrove / cp | Target | Met |"
echo "|---|---:|---:|---:|---|---|"
echo "| Wall time, 64 MiB file (median of $rounds rounds of 3 runs) | $(calc %.1f "$wall_k * 1000") ms | $(calc %.1f "$wall_cp * 1000") ms | $(calc %.2f "$wall_k / $wall_cp") × | ≤ 3 × cp | $(verdict "$wall_k <= 3 * $wall_cp") |"
echo "| Reference: byte copy through std::filebuf, 64 MiB | $(calc %.1f "$wall_floor * 1000") ms | | $(calc %.2f "$wall_floor / $wall_cp") × | (floor of the design) | |"
echo "| Instructions per input byte, 8 MiB file (callgrind) | $ipb_k | | | ≤ 20 | $(verdict "$ins_k <= 20 * $bytes_8") |"
echo "| Reference: byte copy through std::filebuf, instructions per byte | $ipb_floor | | | | |"
echo "| Peak RSS, 1 MiB input (median of 5) | $rss_k_1 KiB | $rss_cp_1 KiB | | ≤ 4096 KiB | $(verdict "$rss_k_1 <= 4096") |"
echo "| Peak RSS, 64 MiB input (median of 5) | $rss_k_64 KiB | $rss_cp_64 KiB | | ≤ 4096 KiB | $(verdict "$rss_k_64 <= 4096") |"
echo "| Peak RSS, 1 GiB input (median of 5) | $rss_k_1024 KiB | $rss_cp_1024 KiB | | ≤ 4096 KiB | $(verdict "$rss_k_1024 <= 4096") |"
echo "| Peak RSS growth, 1 MiB → 1 GiB input | $growth KiB | | | ≤ 256 KiB | $(verdict "$growth <= 256 && $growth >= -256") |"
echo "| Time per file, 1,000 files of 2–50 KiB ($((small_bytes / 1024)) KiB in all; median of 5 rounds) | $(calc %.3f "$small_k") ms | $(calc %.3f "$small_cp") ms | $(calc %.2f "$small_k / $small_cp") × | ≤ 1.0 × cp | $(verdict "$small_k <= $small_cp") |"

if [ $beyond = 1 ]; then
    echo >&2
    echo "Beyond 2 GiB: generating $big_mib MiB ..." >&2
    "$generate" "$big_mib" "$data/in-big.mid"
    start=$(date +%s.%N)
    "$kestrove" "$data/in-big.mid" "$data/out-big.mid"
    end=$(date +%s.%N)
    echo
    echo "Input beyond 2 GiB: $(size_of "$data/in-big.mid") bytes in, $(size_of "$data/out-big.mid") bytes out, kestrove took $(calc %.1f "$end - $start") s, exit status 0; kestrove-check:"
    "$check" "$data/in-big.mid" "$data/out-big.mid"
    rm -f "$data/in-big.mid" "$data/out-big.mid"
fi
