#!/bin/bash
# CI: the browser page.  Installs what a fresh Debian 12 lacks, builds
# kestrove.html with the README's command ("In a browser", read from the
# README), builds it again in another folder and checks that the two are
# the same bytes, builds the native kestrove that gives the expected bytes
# (in build-web-native/, so that build/ is left as the other parts made it),
# and runs the page test in headless Chromium, in WebKitGTK (under
# xvfb-run) and in headless Firefox ESR (through its WebDriver BiDi; strace
# records a Firefox's connections), which prints "N passed, N failed" and
# writes the screenshot to build-web/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh
begin=$SECONDS

fail() { echo "web: FAILED: $*"; exit 1; }

# The README's command installs what the build needs; the test needs the
# native build and the browsers.
. .ci/packages.sh
install_missing g++ make cmake chromium chromium-driver python3-selenium webkit2gtk-driver xvfb \
    firefox-esr python3-websockets strace
installed=$SECONDS

run_doc_block web-build
page=build-web/kestrove.html
[ -s "$page" ] || fail "the README's command left no $page"
built=$SECONDS

# Same sources, same bytes, whatever the folder: nothing of the build's
# place or time is in the page.
again=build-web-again
rm -rf "$again"
(emcmake cmake -S . -B "$again" -DCMAKE_BUILD_TYPE=Release && cmake --build "$again") >/dev/null
cmp "$page" "$again/kestrove.html" || fail "a second build in $again/ gave other bytes"
rm -rf "$again"

cmake -S . -B build-web-native -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF >/dev/null
cmake --build build-web-native -j "$(nproc)" --target kestrove >/dev/null
prepared=$SECONDS

# The page's test, through ctest in the page's build, against the native
# kestrove; -V shows its line per check and its "N passed, N failed".
cmake -B build-web -DKESTROVE_NATIVE="$PWD/build-web-native/kestrove" >/dev/null
ctest --test-dir build-web -V --no-tests=error
echo "web: $page is $(stat -c %s "$page") bytes ($(gzip -9n <"$page" | wc -c) gzipped)"
echo "web: install $((installed - begin)) s, page built $((built - installed)) s," \
     "rebuilt and native $((prepared - built)) s, browser test $((SECONDS - prepared)) s"
