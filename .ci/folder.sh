#!/bin/bash
# CI, after the build in build/: runs the README's folder commands and
# checks that each prints what the README says it prints (the time taken
# aside) and exits as it says.  Each command's block is named NAME, and what
# it prints NAME-prints.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh

fail() { echo "folder: FAILED: $*"; exit 1; }
untimed() { sed 's/ in [0-9.]* s$/ in TIME s/'; }

# The command's block and its exit status.
for check in "folder-example 0" "folder-two 1"; do
    read -r command expected_status <<<"$check"
    text=$(doc_block "$command")
    expected=$(doc_block "$command-prints" | untimed)
    status=0
    out=$(
        trap 'rm -rf examples.min "${d:-/nonexistent}"' EXIT
        eval "$text"
    ) || status=$?
    [ "$status" = "$expected_status" ] || fail "'$text' exited with $status, the README says $expected_status"
    [ "$(untimed <<<"$out")" = "$expected" ] ||
        fail "'$text' printed:"$'\n'"$out"$'\n'"the README says:"$'\n'"$expected"
    echo "folder: the README's command $command prints what it says"
done
