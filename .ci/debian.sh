#!/bin/bash
# CI, after the Linux build in build/: builds the three Debian packages
# (kestrove, libkestrove1, libkestrove-dev) in build-deb/ with the guide's
# command (read from CONTRIBUTING.md), checks them with lintian (no error,
# no warning), checks what Debian's policy asks of their files, runs the README's install and uninstall commands against a
# scratch prefix, unpacks the package into a scratch root and runs the
# binary from there on the example.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh
start=$SECONDS

fail() { echo "debian: FAILED: $*"; exit 1; }

if ! command -v lintian >/dev/null; then
    apt-get update && apt-get install -y --no-install-recommends lintian
fi

rm -rf build-deb
run_doc_block debian-package
deb=$(ls build-deb/package/kestrove_*.deb)
version=$(dpkg-deb --field "$deb" Version)
arch=$(dpkg --print-architecture)
runtime=build-deb/package/libkestrove1_${version}_$arch.deb
development=build-deb/package/libkestrove-dev_${version}_$arch.deb
debs=("$deb" "$runtime" "$development")
[ "$(ls build-deb/package/*.deb | wc -l)" -eq 3 ] || fail "not three packages: $(ls build-deb/package/*.deb)"
for package in "${debs[@]}"; do
    dpkg-deb --info "$package"
    dpkg-deb --contents "$package"
done

# Debian's checker, run as the guide runs it: no error, no warning, and
# nothing printed but, as root, the one line the guide quotes.
# lintian leaves a file (mldbm-elf-*) in its temporary folder: give it one
# inside the build folder.
scratch=build-deb/check
mkdir -p "$scratch/lintian-tmp"
if ! TMPDIR=$PWD/$scratch/lintian-tmp lintian --fail-on error,warning "${debs[@]}" >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log"
    fail "lintian reports errors or warnings for ${debs[*]}"
fi
root_line='running with root privileges is not recommended!'
grep -qF "\`$root_line\`" CONTRIBUTING.md || fail "CONTRIBUTING.md does not quote lintian's line for root: $root_line"
expected=
[ "$(id -u)" -ne 0 ] || expected=$root_line
[ "$(cat "$scratch/lintian.log")" = "$expected" ] ||
    fail "lintian printed '$(cat "$scratch/lintian.log")', CONTRIBUTING.md says '$expected'"
echo "debian: lintian: no error, no warning"

for package in "${debs[@]}"; do
    for field in Package Version Architecture Maintainer Section Description Depends; do
        [ -n "$(dpkg-deb --field "$package" "$field")" ] || fail "no $field in $package"
    done
    [ "$(dpkg-deb --field "$package" Architecture)" = "$arch" ] || fail "architecture of $package"
    [ "$(dpkg-deb --field "$package" Version)" = "$version" ] || fail "version of $package"
done
[ "$(dpkg-deb --field "$deb" Package)" = kestrove ] || fail "package name"
[ "$(dpkg-deb --field "$runtime" Package)" = libkestrove1 ] || fail "package name of $runtime"
[ "$(dpkg-deb --field "$development" Package)" = libkestrove-dev ] || fail "package name of $development"
[ "$(dpkg-deb --field "$development" Depends)" = "libkestrove1 (= $version)" ] ||
    fail "libkestrove-dev does not depend on libkestrove1 of its version"

# The library as Debian packages one: the runtime named after the SONAME,
# with its shlibs and symbols files and the trigger that runs ldconfig, and
# no maintainer script; the development files beside it.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
unpacked_lib="$scratch/library"
dpkg -x "$runtime" "$unpacked_lib" && dpkg -x "$development" "$unpacked_lib"
dpkg-deb --ctrl-tarfile "$runtime" | tar -t | sort | tr '\n' ' ' | grep -qx '\./ \./control \./md5sums \./shlibs \./symbols \./triggers ' ||
    fail "libkestrove1's control files: $(dpkg-deb --ctrl-tarfile "$runtime" | tar -t | tr '\n' ' ')"
dpkg-deb --info "$runtime" triggers | grep -qx 'activate-noawait ldconfig' || fail "libkestrove1 has no ldconfig trigger"
dpkg-deb --info "$runtime" shlibs | grep -qx "libkestrove 1 libkestrove1 (>= [0-9.]*)" || fail "libkestrove1's shlibs"
so="$unpacked_lib/usr/lib/$multiarch/libkestrove.so.1"
objdump -p "$so" | grep -qE '^ +SONAME +libkestrove\.so\.1$' || fail "the SONAME of $so is not libkestrove.so.1"
# Every symbol the library exports is in the symbols file, and no other.
# (nm names the version node KESTROVE_1 alone, and each symbol name@@KESTROVE_1.)
diff <(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@@KESTROVE_1$//' | sort) \
    <(dpkg-deb --info "$runtime" symbols | awk 'NR > 1 {print $1}' | sed 's/@KESTROVE_1$//' | sort) ||
    fail "libkestrove1's symbols file differs from what $so exports"
for f in include/kestrove.h "lib/$multiarch/libkestrove.a" "lib/$multiarch/pkgconfig/kestrove.pc" \
    "lib/$multiarch/cmake/kestrove/kestrove-config.cmake" "lib/$multiarch/cmake/kestrove/kestrove-targets.cmake"; do
    [ -f "$unpacked_lib/usr/$f" ] || fail "no usr/$f in $development"
done
[ "$(readlink "$unpacked_lib/usr/lib/$multiarch/libkestrove.so")" = libkestrove.so.1 ] || fail "no libkestrove.so link"
zcat "$unpacked_lib/usr/share/man/man3/kestrove.3.gz" | cmp - man/kestrove.3 ||
    fail "usr/share/man/man3/kestrove.3.gz is not man/kestrove.3 gzipped"
cmp "$unpacked_lib/usr/include/kestrove.h" include/kestrove.h || fail "usr/include/kestrove.h differs"

root="$scratch/root"
dpkg -x "$deb" "$root"
tool="$root/usr/bin/kestrove"
doc="$root/usr/share/doc/kestrove"
[ -x "$tool" ] || fail "no usr/bin/kestrove in $deb"
file -b "$tool" | grep -q 'dynamically linked.*, stripped$' || fail "usr/bin/kestrove: $(file -b "$tool")"
for page in kestrove kestrove-folder; do
    [ -x "$root/usr/bin/$page" ] || fail "no usr/bin/$page in $deb"
    zcat "$root/usr/share/man/man1/$page.1.gz" | cmp - "man/$page.1" ||
        fail "usr/share/man/man1/$page.1.gz is not man/$page.1 gzipped"
done
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright is not in Debian's machine-readable format"
grep -qx 'Copyright: 2026 the kestrove developers' "$doc/copyright" || fail "copyright names no holder"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no license"
[ "$(zcat "$doc/changelog.gz" | head -n 1 | cut -d ' ' -f 1-2)" = "kestrove ($version)" ] ||
    fail "changelog.gz does not start with an entry for $version"

# The Maintainer field is the cache variable's value.
cmake -B build-deb -DKESTROVE_MAINTAINER="CI Check <ci@example.org>" >/dev/null
cpack --config build-deb/CPackConfig.cmake -G DEB -B "$scratch/maintainer" >/dev/null
[ "$(dpkg-deb --field "$scratch/maintainer"/kestrove_*.deb Maintainer)" = "CI Check <ci@example.org>" ] ||
    fail "KESTROVE_MAINTAINER does not set the Maintainer field"

# The README's install and uninstall commands, into a copy of the folders
# Debian 12 has in /usr/local: the install puts the same files where
# GNUInstallDirs puts them, and the uninstall removes all of them and the
# doc folder, leaving only the shared folders the README names.
prefix=$PWD/$scratch/usr/local
mkdir -p "$prefix"/{bin,etc,games,include,lib,man,sbin,share/man,src}
before=$(cd "$prefix" && find . | sort)
for block in install uninstall; do
    command=$(doc_block "$block" | sed "s|/usr/local|$prefix|g")
    echo "README, $block, into $prefix:"
    (sudo() { "$@"; } && eval "$command") >/dev/null
    if [ "$block" = install ]; then
        for f in bin/kestrove bin/kestrove-folder share/man/man1/kestrove.1.gz \
            share/man/man1/kestrove-folder.1.gz share/doc/kestrove/copyright share/doc/kestrove/changelog.gz \
            include/kestrove.h lib/libkestrove.a lib/libkestrove.so.1 lib/libkestrove.so \
            lib/pkgconfig/kestrove.pc lib/cmake/kestrove/kestrove-config.cmake share/man/man3/kestrove.3.gz; do
            [ -f "$prefix/$f" ] || fail "cmake --install left no $f"
        done
    fi
done
left=$(cd "$prefix" && find . | sort | comm -13 <(echo "$before") -)
[ "$left" = $'./lib/cmake\n./lib/pkgconfig\n./share/doc\n./share/man/man1\n./share/man/man3' ] ||
    fail "the uninstall left: $left"
echo "debian: the README's uninstall removes what its install put in $prefix"

# The version the binary prints is the package's version.
status=0
usage=$("$tool") || status=$?
[ "$status" -eq 255 ] || fail "no arguments: status $status, expected 255"
[ "$(head -n 1 <<<"$usage")" = "kestrove version $version" ] ||
    fail "version line '$(head -n 1 <<<"$usage")' differs from the package version"

# The installed binary on the example: status 0, nothing printed, a
# smaller file, the source unchanged.
cp examples/scale.mid "$scratch/scale.mid"
status=0
out=$("$tool" "$scratch/scale.mid" "$scratch/scale.min.mid") || status=$?
[ "$status" -eq 0 ] || fail "status $status on examples/scale.mid: $out"
[ -z "$out" ] || fail "printed on success: $out"
cmp -s examples/scale.mid "$scratch/scale.mid" || fail "SOURCE changed"
in_size=$(stat -c %s examples/scale.mid)
out_size=$(stat -c %s "$scratch/scale.min.mid")
[ "$out_size" -lt "$in_size" ] || fail "output $out_size bytes, not smaller than $in_size"
# The package's binary writes what the static build writes.
./build/kestrove examples/scale.mid "$scratch/built.min.mid"
cmp "$scratch/built.min.mid" "$scratch/scale.min.mid" || fail "packaged binary's output differs"
# And the package's kestrove-folder on the example folder writes the same.
mkdir -p "$scratch/folder" && cp examples/scale.mid "$scratch/folder/"
out=$("$root/usr/bin/kestrove-folder" "$scratch/folder") || fail "kestrove-folder: $out"
cmp "$scratch/built.min.mid" "$scratch/folder.min/scale.mid" || fail "packaged kestrove-folder's output differs"

echo "debian: $deb passes lintian, installs and shrinks examples/scale.mid from $in_size to $out_size bytes ($((SECONDS - start)) s)"
