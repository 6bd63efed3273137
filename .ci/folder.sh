#!/bin/bash
# CI, after the build in build/: runs the README's commands under
# "Converting a folder" and checks that each prints what the README says it
# prints (the time taken aside) and exits as it says.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh

fail() { echo "folder: FAILED: $*"; exit 1; }
# The README's blocks inside a list item carry its indentation.
unindented() { sed 's/^  //'; }
untimed() { sed 's/ in [0-9.]* s$/ in TIME s/'; }

# Command block, the block of what it prints, its exit status.
for check in "1 2 0" "3 4 1" "5 6 1"; do
    read -r command printed expected_status <<<"$check"
    text=$(readme_command "Converting a folder" "$command" | unindented)
    expected=$(readme_command "Converting a folder" "$printed" | unindented | untimed)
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
