#!/bin/bash
# CI, after the plain test run: the whole suite again, built by clang with
# AddressSanitizer and UBSan (a sanitizer report fails the test it occurs
# in), then libFuzzer over the conversion for a bounded time.  Any crash,
# leak, sanitizer report or broken check of the fuzz target fails the run.
#
# FUZZ_SECONDS (default 60) sets how long the fuzzer runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its runtime libraries (libFuzzer, the sanitizers).
. .ci/packages.sh
install_missing clang libclang-rt-14-dev

# A build folder of its own, so that a sanitizer build made by hand with
# another compiler in build-sanitize/ never meets this one.  CMake keeps the
# compiler a folder was first configured with: if this folder holds another
# compiler's cache all the same, it starts afresh.
build=build-fuzz
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$build/CMakeCache.txt"; then
    echo "proof: $build was configured with another compiler than clang++; starting afresh"
    rm -rf "$build"
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTROVE_SANITIZE=ON -DKESTROVE_FUZZ=ON
cmake --build "$build" -j
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The fuzzer keeps what it finds in corpus/ (seeded afresh each run) and
# writes a failing input beside it as crash-*, leak-* or timeout-*.
fuzz="$build/tests/fuzz"
rm -rf "$fuzz/corpus" "$fuzz/seeds"
mkdir -p "$fuzz/corpus"
"$fuzz/fuzz_seeds" "$fuzz/seeds"
"$fuzz/convert_fuzz" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -timeout=10 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$fuzz/" \
    "$fuzz/corpus" "$fuzz/seeds"
