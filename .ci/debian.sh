#!/bin/bash
# CI, after the Linux build in build/: installs into a scratch prefix,
# builds the Debian package, unpacks it into a scratch root and runs the
# binary from there on the example file.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

fail() { echo "debian: FAILED: $*"; exit 1; }

scratch=build/debian-check
rm -rf "$scratch"
mkdir -p "$scratch"

# cmake --install: the binary and the page where GNUInstallDirs puts them.
cmake --install build --prefix "$scratch/prefix" >/dev/null
for f in bin/kestrove share/man/man1/kestrove.1; do
    [ -f "$scratch/prefix/$f" ] || fail "cmake --install left no $f"
done

# The package, its metadata, and its contents.
rm -rf build/package
cpack --config build/CPackConfig.cmake -G DEB -B build/package >/dev/null
deb=$(ls build/package/kestrove_*.deb)
dpkg-deb --info "$deb"
for field in Package Version Architecture Maintainer Section Description; do
    [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "no $field in $deb"
done
[ "$(dpkg-deb --field "$deb" Package)" = kestrove ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"

root="$scratch/root"
dpkg -x "$deb" "$root"
tool="$root/usr/bin/kestrove"
[ -x "$tool" ] || fail "no usr/bin/kestrove in $deb"
[ -f "$root/usr/share/man/man1/kestrove.1" ] || fail "no usr/share/man/man1/kestrove.1 in $deb"

# The version the binary prints is the package's version.
status=0
usage=$("$tool") || status=$?
[ "$status" -eq 255 ] || fail "no arguments: status $status, expected 255"
[ "$(head -n 1 <<<"$usage")" = "kestrove version $(dpkg-deb --field "$deb" Version)" ] ||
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
# The package's binary writes what the freshly built one writes.
./build/kestrove examples/scale.mid "$scratch/built.min.mid"
cmp "$scratch/built.min.mid" "$scratch/scale.min.mid" || fail "packaged binary's output differs"

echo "debian: $deb installs and shrinks examples/scale.mid from $in_size to $out_size bytes ($((SECONDS - start)) s)"
