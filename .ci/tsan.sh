#!/bin/bash
# CI: the library's tests, many threads converting at once among them,
# under ThreadSanitizer, with clang, in a build of its own (build-tsan/):
# it cannot share one with the AddressSanitizer builds.  A race the
# sanitizer sees ends the run at once and fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh
. .ci/packages.sh
install_missing clang libclang-rt-14-dev cmake make libgtest-dev
start=$SECONDS
run_doc_block thread-sanitizer
echo "tsan: the library's tests pass under ThreadSanitizer ($((SECONDS - start)) s)"
