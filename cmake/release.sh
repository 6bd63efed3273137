#!/bin/bash
# Builds the downloads of the commit checked out (HEAD) into dist/:
#
#   kestrove-VERSION.tar.gz               the source: git archive of the commit
#   kestrove-VERSION.html                 the browser page
#   kestrove-VERSION-linux-ARCH.tar.gz    the programs, static, with their
#                                         manual pages, README and license
#   kestrove_VERSION_ARCH.deb             the Debian packages: the programs,
#   libkestrove1_VERSION_ARCH.deb         the shared library,
#   libkestrove-dev_VERSION_ARCH.deb      and the development files
#   kestrove-VERSION-win32.zip            the programs for Windows, with a
#                                         README.txt for Windows users
#   SHA256SUMS                            their checksums, for sha256sum -c
#
# Everything but the source tarball is built from the source tarball itself,
# unpacked, so that what is published builds from what is published.  The
# same commit gives the same bytes, whatever the folder, the time, the time
# zone, the umask, the locale or the user: times are the commit's
# (SOURCE_DATE_EPOCH), the build folders do not reach the binaries
# (-ffile-prefix-map, in CMakeLists.txt), and each archive's entries have
# fixed times, owners, modes and order.  Uncommitted changes are not in the
# release.
#
#   cmake/release.sh
#
# Needs git, g++, cmake, dpkg-dev, file, g++-mingw-w64-i686, emscripten,
# node-jszip, esbuild and strip-nondeterminism (the README's "Release"
# command installs them).  Builds in build-release/, as many jobs at a time
# as there are processors (or CMAKE_BUILD_PARALLEL_LEVEL).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

fail() { echo "release: $*" >&2; exit 1; }
made=() # the downloads made so far, in dist/

for tool in git g++ cmake cpack dpkg-buildflags dpkg-shlibdeps file \
    i686-w64-mingw32-g++ emcmake esbuild strip-nondeterminism; do
    command -v "$tool" >/dev/null || fail "$tool not found: see the README's \"Release\" command"
done
git rev-parse --verify -q HEAD >/dev/null || fail "not in a git checkout with a commit"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "release: uncommitted changes are not in the release; it is built from $(git rev-parse --short HEAD)" >&2

version=$(git show HEAD:CMakeLists.txt | sed -n 's/^project(kestrove VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || fail "no 'project(kestrove VERSION ...)' in CMakeLists.txt"
arch=$(dpkg --print-architecture)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
# What a user may have set for every build of theirs does not reach this one.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS EMCC_CFLAGS TAR_OPTIONS GZIP
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

work=$top/build-release dist=$top/dist
rm -rf "$work" "$dist"
mkdir -p "$work" "$dist"
src=$work/kestrove-$version

# A tar.gz of one folder below $1, entries in name order, owned by root,
# with the commit's time and modes 0755 or 0644; gzip without name or time.
tar_gz() {
    tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
        --numeric-owner --mode=u=rwX,go=rX -C "$1" -c "$2" | gzip -9n
}

# git archive gives each entry the commit's time; tar.umask makes folders
# 0755 and files 0644 (or 0755), rather than group-writable.  The user's
# own git configuration (core.autocrlf, say) stays out of it.
source_tarball() {
    local name=kestrove-$version.tar.gz
    GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c tar.umask=0022 -c core.autocrlf=false \
        archive --format=tar --prefix="kestrove-$version/" HEAD | gzip -9n >"$dist/$name"
    tar -xzf "$dist/$name" -C "$work"
    made+=("$name")
}

page() {
    local name=kestrove-$version.html
    emcmake cmake -S "$src" -B "$work/web" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/web" >/dev/null
    cp "$work/web/kestrove.html" "$dist/$name"
    made+=("$name")
}

linux_tarball() {
    local name=kestrove-$version-linux-$arch folder=$work/linux/stage
    cmake -S "$src" -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF >/dev/null
    cmake --build "$work/linux" >/dev/null
    cmake --install "$work/linux" --strip --prefix "$folder/$name" >/dev/null
    cp "$src/README.md" "$src/LICENSE" "$folder/$name/"
    tar_gz "$folder" "$name" >"$dist/$name.tar.gz"
    made+=("$name.tar.gz")
}

# As the README's "Debian package" command builds them.  cpack takes its
# times from SOURCE_DATE_EPOCH; the modes of the .deb's own members follow
# the umask, and strip-nondeterminism fixes them.
debian_package() {
    local name
    (
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        cd "$work"
        cmake -S "$src" -B deb -DCMAKE_BUILD_TYPE=Release -DKESTROVE_STATIC=OFF -DKESTROVE_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
            -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
            -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
        cmake --build deb >/dev/null
        cpack --config deb/CPackConfig.cmake -G DEB -B deb/package >/dev/null
    )
    for name in kestrove libkestrove1 libkestrove-dev; do
        name=${name}_${version}_$arch.deb
        cp "$work/deb/package/$name" "$dist/$name"
        strip-nondeterminism --normalizers +ar -t ar -T "$SOURCE_DATE_EPOCH" "$dist/$name" >/dev/null
        made+=("$name")
    done
}

# cpack writes the zip's times in local time and its entries in the order
# of the file system; strip-nondeterminism fixes times, order and modes (its
# command line does not read SOURCE_DATE_EPOCH itself).
windows_zip() {
    local name=kestrove-$version-win32.zip
    cmake -S "$src" -B "$work/windows" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-i686.cmake" -DKESTROVE_TESTS=OFF \
        -DKESTROVE_PAGE="$dist/kestrove-$version.html" >/dev/null
    cmake --build "$work/windows" >/dev/null
    cpack --config "$work/windows/CPackConfig.cmake" -G ZIP -B "$work/windows/package" >/dev/null
    cp "$work/windows/package/$name" "$dist/$name"
    strip-nondeterminism -t zip -T "$SOURCE_DATE_EPOCH" "$dist/$name" >/dev/null
    made+=("$name")
}

# In this order: the page goes into the zip.
for step in source_tarball page linux_tarball debian_package windows_zip; do
    echo "release: $step"
    $step
done
(cd "$dist" && sha256sum "${made[@]}" >SHA256SUMS)

echo "release: kestrove $version, commit $(git rev-parse --short HEAD), in dist/:"
cat "$dist/SHA256SUMS"
