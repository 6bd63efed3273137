#!/bin/bash
# CI, after the README's test command: builds the release twice from this
# commit and checks that the two dist/ folders hold the same bytes.
#
#   one: the README's "Release" command, here in this clone, as root, with
#        TZ=UTC0, LC_ALL=C and umask 022;
#   two: cmake/release.sh in a second clone at another path, which holds a
#        space, as the user nobody, with TZ=JST-9 (nine hours ahead),
#        LC_ALL=C.UTF-8 and umask 077, some minutes later.
#
# The two share nothing but the installed packages.  Their SHA256SUMS must
# be equal and must verify with sha256sum -c; if they differ, diffoscope
# (installed only then, without its recommends, some 530 packages) shows
# where.  Then the released package passes lintian, the Linux tarball's
# programs convert the example, and the source tarball, unpacked, builds
# with its own README's Quick-start commands, converts the example and
# passes its tests.
# dist/ stays here for the Windows part, which checks the zip.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh
start=$SECONDS

fail() { echo "release: FAILED: $*"; exit 1; }

version=$(sed -n 's/^project(kestrove VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
downloads="SHA256SUMS kestrove-$version-linux-$arch.tar.gz kestrove-$version-win32.zip"
downloads="$downloads kestrove-$version.html kestrove-$version.tar.gz kestrove_${version}_$arch.deb"
downloads="$downloads libkestrove-dev_${version}_$arch.deb libkestrove1_${version}_$arch.deb"

(
    umask 022
    export TZ=UTC0 LC_ALL=C
    run_doc_block release
)
one=$SECONDS

# The second clone, at a path of another length with a space, owned by
# nobody.
scratch=$(mktemp -d /tmp/kestrove-release.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
two="$scratch/a longer/path/kestrove-two"
git clone -q --no-local . "$two"
mkdir -p "$scratch/home"
chown -R nobody:nogroup "$two" "$scratch/home"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$scratch/home" USER=nobody LOGNAME=nobody TZ=JST-9 LC_ALL=C.UTF-8 \
    bash -c 'umask 077 && cd "$1" && cmake/release.sh' sh "$two"
built=$SECONDS

for dist in dist "$two/dist"; do
    [ "$(cd "$dist" && LC_ALL=C ls | tr '\n' ' ')" = "$downloads " ] ||
        fail "$dist holds $(cd "$dist" && ls | tr '\n' ' '), expected $downloads"
    (cd "$dist" && sha256sum --strict -c SHA256SUMS) || fail "$dist/SHA256SUMS does not verify"
done
if ! cmp -s dist/SHA256SUMS "$two/dist/SHA256SUMS"; then
    diff dist/SHA256SUMS "$two/dist/SHA256SUMS" || true
    if ! command -v diffoscope >/dev/null; then
        apt-get update && apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=900 diffoscope
    fi
    diffoscope --text - --exclude-directory-metadata=yes --max-report-size 2000000 dist "$two/dist" || true
    fail "two builds of $(git rev-parse --short HEAD) differ"
fi
echo "release: two builds give the same bytes:"
cat dist/SHA256SUMS

# The packages as published, after strip-nondeterminism, pass lintian.
if ! command -v lintian >/dev/null; then
    apt-get update && apt-get install -y --no-install-recommends lintian
fi
# lintian leaves a file (mldbm-elf-*) in its temporary folder: the scratch
# folder, removed at the end.
TMPDIR=$scratch lintian --fail-on error,warning "dist/kestrove_${version}_$arch.deb" \
    "dist/libkestrove1_${version}_$arch.deb" "dist/libkestrove-dev_${version}_$arch.deb" ||
    fail "lintian reports errors or warnings for the released packages"

# The Linux tarball as a user unpacks it: both programs static and
# stripped, converting the example as the build here does, with their
# manual pages.
linux=$scratch/linux
mkdir -p "$linux"
tar -xzf "dist/kestrove-$version-linux-$arch.tar.gz" -C "$linux"
programs=$linux/kestrove-$version-linux-$arch
./build/kestrove examples/scale.mid "$scratch/scale.min.mid"
mkdir -p "$scratch/songs" && cp examples/scale.mid "$scratch/songs/"
for program in kestrove kestrove-folder; do
    file -b "$programs/bin/$program" | grep -q 'statically linked.*, stripped$' ||
        fail "bin/$program: $(file -b "$programs/bin/$program")"
    [ -s "$programs/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
"$programs/bin/kestrove" examples/scale.mid "$linux/scale.min.mid"
"$programs/bin/kestrove-folder" "$scratch/songs" >/dev/null
cmp "$scratch/scale.min.mid" "$linux/scale.min.mid" && cmp "$scratch/scale.min.mid" "$scratch/songs.min/scale.mid" ||
    fail "the Linux tarball's programs convert the example differently"

# The source tarball holds the commit's files, builds and converts the
# example with its own README's first command, and passes its tests with
# the second (which reuses that build).
source=$scratch/source
mkdir -p "$source"
tar -xzf "dist/kestrove-$version.tar.gz" -C "$source"
unpacked=$source/kestrove-$version
diff <(git ls-files) <(cd "$unpacked" && find . -type f -printf '%P\n' | LC_ALL=C sort) ||
    fail "the source tarball does not hold the commit's files"
(cd "$unpacked" && . .ci/readme.sh && run_doc_block quick-start-example && run_doc_block quick-start-tests)
cmp "$scratch/scale.min.mid" "$unpacked/scale.min.mid" ||
    fail "the source tarball's build converts the example differently"

echo "release: first build $((one - start)) s, second build $((built - one)) s," \
    "checks and the source tarball's build $((SECONDS - built)) s"
