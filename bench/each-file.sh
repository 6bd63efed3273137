#!/bin/bash
# each-file.sh TOOL SOURCE_DIR DEST_DIR: runs "TOOL SOURCE DEST" once per
# .mid file of SOURCE_DIR, one process per file, DEST in DEST_DIR.  The same
# loop times kestrove and cp, so that both pay the same loop overhead.
tool=$1
for source in "$2"/*.mid; do
    "$tool" "$source" "$3/${source##*/}" || exit 1
done
