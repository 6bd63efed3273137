#!/bin/bash
# CI, after the README's test command (build/): the README's "As a library"
# as a reader follows it, as root on this machine.  Its install command
# puts the library in /usr/local; example.c, as the README writes it, is
# built and run with the README's command in a scratch folder; then the
# example is run beside build/kestrove on more files (a broken one, a
# missing one, one name twice, a wrong count of arguments): the same lines,
# the same exit status, the same bytes of DEST.  The README's uninstall
# command removes the library again.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh
. .ci/packages.sh
install_missing gcc pkgconf
start=$SECONDS top=$PWD

fail() { echo "library: FAILED: $*"; exit 1; }

scratch=$(mktemp -d)
uninstall() {
    run_doc_block uninstall >/dev/null || true
    ldconfig
    rm -rf "$scratch"
}
trap uninstall EXIT

run_doc_block install >/dev/null
mkdir -p "$scratch/examples"
cp examples/scale.mid "$scratch/examples/"
doc_block library-example >"$scratch/example.c"
(cd "$scratch" && sudo() { "$@"; } && eval "$(doc_block library-build)")
ldd "$scratch/example" | grep -q '/usr/local/lib/libkestrove.so.1' ||
    fail "example does not load /usr/local/lib/libkestrove.so.1: $(ldd "$scratch/example")"

./build/kestrove examples/scale.mid "$scratch/tool.min.mid"
cmp "$scratch/tool.min.mid" "$scratch/scale.min.mid" || fail "example's DEST differs from kestrove's"

head -c 100 examples/scale.mid >"$scratch/short.mid"
run() { # run PROGRAM ARGS...: stdout, then the exit status
    local status=0
    "$@" || status=$?
    echo "status $status"
}
for args in "examples/scale.mid out.mid" "short.mid out.mid" "missing.mid out.mid" \
    "examples/scale.mid examples/scale.mid" "examples/scale.mid" ""; do
    rm -f "$scratch/out.mid"
    expected=$(cd "$scratch" && run "$top/build/kestrove" $args)
    [ ! -f "$scratch/out.mid" ] || mv "$scratch/out.mid" "$scratch/tool-out.mid"
    got=$(cd "$scratch" && run ./example $args)
    [ "$got" = "$expected" ] || fail "example $args: '$got'; kestrove: '$expected'"
    if [ -f "$scratch/tool-out.mid" ]; then
        cmp "$scratch/tool-out.mid" "$scratch/out.mid" || fail "example $args: DEST differs"
        rm -f "$scratch/tool-out.mid"
    else
        [ ! -e "$scratch/out.mid" ] || fail "example $args made a DEST that kestrove does not"
    fi
done
echo "library: the README's example.c does what kestrove does ($((SECONDS - start)) s)"
