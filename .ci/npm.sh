#!/bin/bash
# CI: the npm package.  Installs what a fresh Debian 12 lacks, builds the
# package with the guide's command ("The npm package", read from
# CONTRIBUTING.md) into build-npm/, and again in another folder to the
# same bytes, builds the native kestrove and the writer of the test's files
# (tests/npm_corpus.cpp) in build-npm-native/, installs
# kestrove-VERSION.tgz offline into an empty folder and runs the package's
# test there with node --test (tests/npm/corpus.test.mjs): every row of the
# end-to-end table, every refused file, generated files whole and cut
# short, the example and a generated 40 MiB file, each compared with the
# native kestrove.  TypeScript's tsc checks a strict program against the
# package's types (tests/npm/types.mts).  In headless Chromium and
# Firefox, a page imports the package as a page does without a bundler
# (tests/npm/browser.html, opened by tests/npm/browsers.py) and converts a
# few of the files, as the native kestrove does.  Then the README's Node
# example, installed and run as the README writes it, and run again on a
# broken file and on each command line the tool refuses, each compared
# with the native kestrove.  Where the machine's node is not 18 (Debian
# 12's), the test and the example run again on Debian's node 18, unpacked
# into build-npm/node18/.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh
. .ci/packages.sh
begin=$SECONDS

fail() { echo "npm: FAILED: $*"; exit 1; }

install_missing g++ make cmake libgtest-dev emscripten nodejs
# The node of nodesource brings its own npm, which Debian's npm conflicts with.
command -v npm >/dev/null || install_missing npm
installed=$SECONDS

version=$(sed -n 's/^project(kestrove VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tgz=build-npm/kestrove-$version.tgz
rm -f "$tgz"
run_doc_block npm-package
[ -s "$tgz" ] || fail "the guide's command left no $tgz"
built=$SECONDS

# Same sources, same bytes, whatever the folder.
again=build-npm-again
rm -rf "$again"
(emcmake cmake -S . -B "$again" -DCMAKE_BUILD_TYPE=Release -DKESTROVE_PAGE=OFF -DKESTROVE_NPM=ON &&
    cmake --build "$again") >/dev/null
cmp "$tgz" "$again/kestrove-$version.tgz" || fail "a second build in $again/ gave other bytes"
rm -rf "$again"

native_build=build-npm-native
cmake -S . -B "$native_build" -DCMAKE_BUILD_TYPE=Release -DKESTROVE_BENCH=ON >/dev/null
cmake --build "$native_build" -j "$(nproc)" --target kestrove npm_corpus kestrove-generate >/dev/null
native=$PWD/$native_build/kestrove

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$native_build/tests/npm_corpus" "$scratch/corpus"
mkdir "$scratch/large"
"$native_build/bench/kestrove-generate" 40 "$scratch/large/generated-40MiB.mid" >/dev/null

# An empty folder, no network: npm takes the package and nothing else.
mkdir "$scratch/app"
(cd "$scratch/app" && npm install --offline --no-audit --no-fund "$OLDPWD/$tgz")
[ "$(ls "$scratch/app/node_modules")" = kestrove ] || fail "npm installed more than the package"
cp tests/npm/corpus.test.mjs "$scratch/app/"
prepared=$SECONDS

# node 18 as Debian 12 ships it, unpacked beside the build: the machine's
# own node stays as it is.  It needs Debian's JavaScript of its built-in
# modules in /usr/share/nodejs.
nodes=(node)
if [ "$(node -p 'process.versions.node.split(".")[0]')" != 18 ]; then
    install_missing node-acorn node-cjs-module-lexer node-undici libuv1 libc-ares2 libicu72 \
        libnghttp2-14 libbrotli1 libssl3
    node18=$PWD/build-npm/node18
    if [ ! -x "$node18/usr/bin/node" ]; then
        debian=$(apt-cache madison nodejs | awk -F' *[|] *' '$2 ~ /^18\./ && $3 ~ /debian/ { print $2; exit }')
        [ -n "$debian" ] || fail "no node 18 of Debian's in apt's lists"
        rm -rf "$node18" && mkdir -p "$node18/debs"
        (cd "$node18/debs" && apt-get download "nodejs=$debian" "libnode108=$debian")
        for deb in "$node18"/debs/*.deb; do dpkg -x "$deb" "$node18"; done
    fi
    printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' "$node18/usr/lib/x86_64-linux-gnu" \
        "$node18/usr/bin/node" >"$node18/node"
    chmod +x "$node18/node"
    nodes+=("$node18/node")
fi

for node_program in "${nodes[@]}"; do
    echo "npm: the package's test on node $("$node_program" --version)"
    (export KESTROVE_NATIVE=$native KESTROVE_README=$PWD/README.md \
        KESTROVE_CORPUS="$scratch/corpus:$scratch/large:$PWD/examples" &&
        cd "$scratch/app" && "$node_program" --test corpus.test.mjs) || fail "the package's test on node $("$node_program" --version)"
done

# The types, as a strict TypeScript program sees them from the package.
install_missing node-typescript
cp tests/npm/types.mts "$scratch/app/"
(cd "$scratch/app" && tsc --noEmit --strict --module nodenext --moduleResolution nodenext --target es2022 types.mts) ||
    fail "the package's types (tests/npm/types.mts)"

# In browsers, with no bundler: headless Chromium and Firefox open a page
# that imports the installed package, served from this machine, and its
# results must be the native tool's.
install_missing chromium firefox-esr python3-websockets
cp tests/npm/browser.html "$scratch/app/"
browser_files=(case-worked_example_drops_one_status.mid case-file_ends_inside_sysex.mid
    case-failure_in_third_track.mid refused-0.mid generated-3.mid generated-4-cut.mid)
for file in "${browser_files[@]}"; do cp "$scratch/corpus/$file" "$scratch/app/"; done
/usr/bin/python3 tests/npm/browsers.py "$scratch/app" "$native" "${browser_files[@]}" ||
    fail "the package in a browser"
tested=$SECONDS

# The README's example, as the README writes it, in app/ of this clone.
rm -rf app && mkdir app
doc_block node-example >app/example.mjs
run_doc_block node-example-run
"$native" examples/scale.mid "$scratch/scale.min.mid"
cmp "$scratch/scale.min.mid" app/scale.min.mid || fail "the README's example wrote another DEST than kestrove"

# The example against the tool: the same lines, status and DEST.
cp "$scratch/corpus/case-file_ends_inside_sysex.mid" app/broken.mid
mkdir app/folder
compare() {
    local node_program=$1 tool_status example_status
    shift
    rm -f app/DEST.mid
    (cd app && "$native" "$@" >tool.out) && tool_status=0 || tool_status=$?
    [ ! -f app/DEST.mid ] || mv app/DEST.mid app/tool.mid
    (cd app && "$node_program" example.mjs "$@" >example.out) && example_status=0 || example_status=$?
    [ "$tool_status" = "$example_status" ] || fail "example.mjs $*: status $example_status, kestrove's $tool_status"
    cmp app/tool.out app/example.out || fail "example.mjs $*: other lines than kestrove's"
    if [ -f app/tool.mid ] || [ -f app/DEST.mid ]; then
        cmp app/tool.mid app/DEST.mid || fail "example.mjs $*: another DEST than kestrove's"
    fi
    rm -f app/tool.mid app/DEST.mid
}
for node_program in "${nodes[@]}"; do
    compare "$node_program" ../examples/scale.mid DEST.mid
    compare "$node_program" broken.mid DEST.mid
    compare "$node_program"
    compare "$node_program" broken.mid
    compare "$node_program" broken.mid DEST.mid more
    compare "$node_program" broken.mid broken.mid
    compare "$node_program" broken.mid ./broken.mid
    compare "$node_program" missing.mid DEST.mid
    compare "$node_program" folder DEST.mid
    compare "$node_program" broken.mid folder
    compare "$node_program" broken.mid missing/DEST.mid
done
rm -rf app

echo "npm: $tgz is $(stat -c %s "$tgz") bytes"
echo "npm: install $((installed - begin)) s, package built $((built - installed)) s," \
     "built again, native build and corpus $((prepared - built)) s, node --test $((tested - prepared)) s," \
     "README example $((SECONDS - tested)) s"
