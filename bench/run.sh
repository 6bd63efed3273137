#!/bin/bash
# bench/run.sh [--only PART,...] [--no-page] [--beyond-2gib] [--against REV]
#
# Builds what the parts need in build-bench/, runs each part's script, which
# measures and prints its tables, then writes them into bench/README.md
# between that part's markers (bench/tables.py), with the commit, the date
# and the machine; parts not run keep their figures.  The parts, each one
# script (bench/README.md says what each measures):
#   files        files.py      one file's speed and memory, against cp
#   made-of      made_of.py    what that time is made of (strace, cachegrind)
#   folder       folder.py     converting a folder, against xargs and cp -r
#   folder-memory folder_memory.py  kestrove-folder's peak memory against the number of files
#   page         page_table.py the page in headless Chromium (page.py), and
#                              in WebKitGTK and Firefox (page_engines.py)
#   npm          npm.py        the npm package in Node (only with --only npm)
#   beyond-2gib  beyond.py     one 5.5 GiB file (only with --beyond-2gib)
#   against      against.py    this tree against REV (only with --against)
#   library      library.py    the library's calls against kestrove (only with --only library)
# Without --only, the first five run; --no-page leaves the page out.
# --folder-only is --only folder.  --against REV builds REV's kestrove and
# kestrove-folder from `git archive REV` with the same flags.
#
# Environment: KESTROVE_BENCH_BUILD (build folder, default build-bench),
# KESTROVE_BENCH_SCRATCH (where the generated files' folder data/ is made,
# default BUILD; it is removed at the end unless KESTROVE_BENCH_KEEP=1),
# KESTROVE_BENCH_ROUNDS (rounds of interleaved runs, default 5),
# KESTROVE_BENCH_JOBS (build jobs, default 4), KESTROVE_BENCH_NOTE (added
# to the machine, e.g. "shared with other jobs").
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
export KESTROVE_BENCH_BUILD=${KESTROVE_BENCH_BUILD:-$repo/build-bench}
build=$KESTROVE_BENCH_BUILD
data=${KESTROVE_BENCH_SCRATCH:-$build}/data
jobs=${KESTROVE_BENCH_JOBS:-4}
command="bench/run.sh${*:+ $*}"
usage() {
    echo "usage: bench/run.sh [--only PART,...] [--no-page] [--beyond-2gib] [--against REV]" >&2
    exit 2
}
parts=" files made-of folder folder-memory page "
against=
while [ $# -gt 0 ]; do
    case $1 in
    --only) [ $# -gt 1 ] || usage; parts=" ${2//,/ } "; shift ;;
    --folder-only) parts=" folder " ;;
    --no-page) parts=${parts/ page / } ;;
    --beyond-2gib) parts="${parts/ beyond-2gib / }beyond-2gib " ;;
    --against) [ $# -gt 1 ] || usage; against=$2; parts="${parts/ against / }against "; shift ;;
    *) usage ;;
    esac
    shift
done
wants() { [[ $parts == *" $1 "* ]]; }
for part in $parts; do
    case $part in files | made-of | folder | folder-memory | page | npm | beyond-2gib | against | library) ;;
    *) usage ;; esac
done
if wants against && [ -z "$against" ]; then usage; fi

# Tools, from Debian's packages: GNU time and hyperfine for every part;
# valgrind, strace and linux-perf for one file's; emscripten, node-jszip
# and esbuild build the page, chromium, chromium-driver and
# python3-selenium run it, with webkit2gtk-driver, xvfb, firefox-esr and
# python3-websockets for its other engines.
needed=(time hyperfine valgrind)
wants made-of && needed+=(strace linux-perf)
wants page && needed+=(emscripten node-jszip esbuild chromium chromium-driver python3-selenium
                       webkit2gtk-driver xvfb firefox-esr python3-websockets)
wants npm && needed+=(emscripten)
missing=()
for package in "${needed[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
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

# Scratch space each part needs at most, in MB.
need_mb=0
for part in files:3400 made-of:400 folder:200 folder-memory:900 page:1200 npm:400 beyond-2gib:12400 \
    against:200 library:400; do
    ! wants "${part%%:*}" || need_mb=$((need_mb + ${part#*:}))
done
mkdir -p "$data"
avail_mb=$(df -Pm "$data" | awk 'NR == 2 { print $4 }')
if [ "$avail_mb" -lt "$need_mb" ]; then
    echo "bench/run.sh: $data has $avail_mb MB free, needs about $need_mb MB" >&2
    exit 1
fi
cleanup() { [ "${KESTROVE_BENCH_KEEP:-0}" = 1 ] || rm -rf "$data"; }
trap cleanup EXIT

# kestrove and kestrove-folder with the benchmark helpers (CMake option
# KESTROVE_BENCH), then what a part needs besides: kestrove without
# link-time optimisation and linked dynamically, the page with and without
# link-time optimisation, the npm package as it is built and at -O3 alone,
# REV's programs.
configure() {
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF "${@:3}" >/dev/null
}
echo "Building (Release) in $build ..." >&2
configure "$repo" "$build" -DKESTROVE_BENCH=ON
cmake --build "$build" -j "$jobs" >/dev/null
if wants files; then
    configure "$repo" "$build/no-lto" -DKESTROVE_LTO=OFF
    configure "$repo" "$build/dynamic" -DKESTROVE_STATIC=OFF
    cmake --build "$build/no-lto" -j "$jobs" --target kestrove >/dev/null
    cmake --build "$build/dynamic" -j "$jobs" --target kestrove >/dev/null
fi
if wants page; then
    for variant in web:ON web-no-lto:OFF; do
        (emcmake cmake -S "$repo" -B "$build/${variant%%:*}" -DCMAKE_BUILD_TYPE=Release \
            "-DKESTROVE_LTO=${variant#*:}" &&
            cmake --build "$build/${variant%%:*}" -j "$jobs") >/dev/null
    done
fi
if wants npm; then
    command -v npm >/dev/null || { echo "bench/run.sh: please install npm" >&2; exit 1; }
    for variant in "npm:-O2;-flto" "npm-O3:-O3"; do
        (emcmake cmake -S "$repo" -B "$build/${variant%%:*}" -DCMAKE_BUILD_TYPE=Release \
            -DKESTROVE_PAGE=OFF -DKESTROVE_NPM=ON "-DKESTROVE_NPM_FLAGS=${variant#*:}" &&
            cmake --build "$build/${variant%%:*}" -j "$jobs") >/dev/null
    done
fi
if wants against; then
    echo "Building $against in $build/against ..." >&2
    rm -rf "$build/against/src"
    mkdir -p "$build/against/src"
    git -C "$repo" archive "$against" | tar -x -C "$build/against/src"
    configure "$build/against/src" "$build/against/build"
    cmake --build "$build/against/build" -j "$jobs" --target kestrove kestrove-folder >/dev/null
    label=$(git -C "$repo" rev-parse --short "$against^{commit}")
    [ "$label" = "$against" ] || label="$against ($label)"
fi

# Each part prints its tables; all are written into bench/README.md, with
# the time each part took, once every part has run.
tables=$build/tables
rm -rf "$tables"
mkdir -p "$tables"
for part in $parts; do
    case $part in
    made-of) script=made_of.py ;;
    folder-memory) script=folder_memory.py ;;
    page) script=page_table.py ;;
    beyond-2gib) script=beyond.py ;;
    *) script=$part.py ;;
    esac
    begin=$SECONDS
    if [ "$part" = against ]; then
        /usr/bin/python3 "$repo/bench/$script" "$label" >"$tables/$part.md"
    else
        /usr/bin/python3 "$repo/bench/$script" >"$tables/$part.md"
    fi
    echo $((SECONDS - begin)) >"$tables/$part.seconds"
    printf '\n## %s\n\n' "$part"
    cat "$tables/$part.md"
done
/usr/bin/python3 "$repo/bench/tables.py" "$repo/bench/README.md" "$tables" "$command"
echo "bench/run.sh: wrote the tables of${parts% } into bench/README.md" >&2
