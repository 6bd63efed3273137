#!/bin/bash
# CI, after the Linux build in build/: cross-builds kestrove.exe for 32-bit
# Windows, makes the zip for Windows users, unpacks it and runs the unpacked
# exe on the example, then runs the end-to-end tests (build/tests/tool_tests
# and build/tests/folder_tests) against the two exes under Wine.  Installs
# the cross compiler, 32-bit Wine and unzip if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

fail() { echo "windows: FAILED: $*"; exit 1; }

packages=(g++-mingw-w64-i686 wine wine32:i386 unzip)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
installed=$SECONDS

cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DKESTROVE_TESTS=OFF
cmake --build build-windows -j
exe=$PWD/build-windows/kestrove.exe
folder_exe=$PWD/build-windows/kestrove-folder.exe

# Each runs alone: no DLL but the system's own (the threads' runtime,
# winpthread, is linked in).
for program in "$exe" "$folder_exe"; do
    dlls=$(i686-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
    echo "${program##*/} imports: $dlls"
    for dll in $dlls; do
        case $dll in
        kernel32.dll | msvcrt.dll) ;;
        *) fail "${program##*/} needs $dll" ;;
        esac
    done
done

# Wine takes its Windows locale from the Unix one, and turns the UTF-8 bytes
# of a Unix argv into the UTF-16 command line with it.  C.UTF-8, which every
# Debian has, passes any name through intact and keeps the ANSI code page
# at the Western 1252, where CJK, Cyrillic, Greek and emoji names have no
# spelling: a tool that took the narrow argv would fail on them.  A locale
# that is not installed (en_US.UTF-8 on a bare machine) garbles every byte
# above 0x7F.
export LC_ALL=C.UTF-8

# A fresh 32-bit Wine prefix in the build folder, and one server kept
# running for all the runs.  Where TMPDIR is set, the server keeps its lock
# in TMPDIR/wine-XXXXXX/server-DEVICE-INODE (of the prefix) and leaves it
# behind when it stops: this run's is removed once it has stopped.
export WINEPREFIX=$PWD/build-windows/wineprefix WINEARCH=win32 WINEDEBUG=-all
rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
stop_wine() {
    wineserver --kill || true
    wineserver --wait || true
    local server dir
    server=$(printf 'server-%s-%x' "$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
    for dir in "${TMPDIR:-/tmp}"/wine-*/"$server"; do
        [ -d "$dir" ] && rm -rf -- "$dir" && rmdir -- "${dir%/*}" 2>/dev/null || true
    done
}
wineserver --persistent
trap stop_wine EXIT
wineboot --init >/dev/null 2>&1
booted=$SECONDS

# The zip: kestrove.exe, and the README and the license as CR LF text.
rm -rf build-windows/package
cpack --config build-windows/CPackConfig.cmake -G ZIP -B build-windows/package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
zip=build-windows/package/kestrove-$version-win32.zip
[ -f "$zip" ] || fail "cpack made no $zip"
unzip -l "$zip"
unpacked=build-windows/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
folder=$unpacked/kestrove-$version-win32
[ "$(cd "$folder" && LC_ALL=C ls | tr '\n' ' ')" = "LICENSE.txt README.txt kestrove-folder.exe kestrove.exe " ] ||
    fail "the zip holds $(cd "$unpacked" && find . -type f | tr '\n' ' ')"
for text in README.md:README.txt LICENSE:LICENSE.txt; do
    source=${text%%:*} target=$folder/${text#*:}
    ! grep -q $'[^\r]$\|^$' "$target" && [ "$(tail -c 2 "$target" | od -An -c | tr -d ' ')" = '\r\n' ] ||
        fail "${text#*:} has a line that does not end in CR LF"
    tr -d '\r' <"$target" | cmp - "$source" || fail "${text#*:} is not $source"
done

# The unpacked exe on the example: status 0, nothing printed, a smaller
# DEST, the same bytes as the Linux build writes.
cp examples/scale.mid "$unpacked/scale.mid"
status=0
out=$(cd "$unpacked" && wine "kestrove-$version-win32/kestrove.exe" scale.mid scale.min.mid) || status=$?
[ "$status" -eq 0 ] || fail "the unpacked exe: status $status on examples/scale.mid: $out"
[ -z "$out" ] || fail "the unpacked exe printed on success: $out"
./build/kestrove examples/scale.mid "$unpacked/linux.min.mid"
cmp "$unpacked/linux.min.mid" "$unpacked/scale.min.mid" || fail "the unpacked exe's output differs"
echo "windows: $zip unpacks and shrinks examples/scale.mid from $(stat -c %s examples/scale.mid)" \
    "to $(stat -c %s "$unpacked/scale.min.mid") bytes under Wine"

# The unpacked kestrove-folder.exe on a folder: the same bytes again, in
# the sibling songs.min.  Then, started with a console of its own (as from
# Explorer) with two folders dropped on it, it converts each into its own
# sibling rather than taking the second as DEST_DIR.  (Whether it then
# waits for Enter cannot be seen here: Wine's start waits for the end of
# standard input whatever the program does.)
mkdir -p "$unpacked/songs" "$unpacked/dropped/one" "$unpacked/dropped/two"
cp examples/scale.mid "$unpacked/songs/"
out=$(cd "$unpacked" && wine "kestrove-$version-win32/kestrove-folder.exe" songs) ||
    fail "the unpacked kestrove-folder.exe: $out"
cmp "$unpacked/linux.min.mid" "$unpacked/songs.min/scale.mid" || fail "the unpacked kestrove-folder.exe's output differs"
cp examples/scale.mid "$unpacked/dropped/one/a.mid"
cp examples/scale.mid "$unpacked/dropped/two/B.MID"
(trap "" PIPE; echo || true) 2>/dev/null | (cd "$unpacked/dropped" &&
    wine start /wait "$(winepath -w "$PWD/../kestrove-$version-win32/kestrove-folder.exe")" one two >/dev/null)
cmp "$unpacked/linux.min.mid" "$unpacked/dropped/one.min/a.mid" &&
    cmp "$unpacked/linux.min.mid" "$unpacked/dropped/two.min/B.MID" ||
    fail "two folders dropped on kestrove-folder.exe were not each converted into a sibling"
[ ! -e "$unpacked/dropped/two/a.mid" ] || fail "the second dropped folder was taken as DEST_DIR"
echo "windows: kestrove-folder.exe with a console of its own converted two dropped folders into their siblings"
zipped=$SECONDS

# A console sees the negative code itself; a POSIX shell, code & 255.
scratch=build-windows/errorlevel
rm -rf "$scratch" && mkdir -p "$scratch"
printf 'MThd\0\0\0\6\0' >"$scratch/cut.mid"
level=$(cd "$scratch" && wine cmd /c "$(winepath -w "$exe") cut.mid out.mid >nul & echo %ERRORLEVEL%" | tr -d '\r' || true)
[ "$level" = -8 ] || fail "%ERRORLEVEL% is '$level', expected -8"

# The ANSI code page Wine took from that locale.
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP |
    tr -d '\r' | awk '$1 == "ACP" { print $3 }')
[ "$acp" = 1252 ] || fail "ANSI code page is '$acp', expected 1252"

# The end-to-end tests, built for Linux, run kestrove.exe through Wine.
tests=./build/tests/tool_tests log=build-windows/tool_tests.log
KESTROVE_WRAPPER=wine KESTROVE_TOOL=$exe "$tests" | tee "$log"

# Every case of names in other scripts ran here and passed, none skipped.
listed=$("$tests" --gtest_list_tests --gtest_filter='scripts/*' | grep -c '^  ' || true)
passed=$(grep -c '^\[       OK \] scripts/' "$log" || true)
[ "$listed" -gt 0 ] && [ "$passed" -eq "$listed" ] ||
    fail "$passed of $listed cases of names in other scripts passed under Wine"
echo "windows: $passed of $listed cases of names in other scripts passed under Wine (ANSI code page $acp)"

# kestrove-folder.exe on the trees of names and with DEST_DIR left out,
# each result compared with what the Linux kestrove makes of the file.
tests=./build/tests/folder_tests log=build-windows/folder_tests.log
KESTROVE_WRAPPER=wine KESTROVE_FOLDER_TOOL=$folder_exe "$tests" | tee "$log"
for case in trees/tree_test.converts_every_file_as_kestrove_does/names_with_spaces_quotes_and_shell_characters \
    trees/tree_test.converts_every_file_as_kestrove_does/names_in_other_scripts \
    default_dest.is_the_sibling_folder_dot_min; do
    grep -q "^\[       OK \] $case " "$log" || fail "$case did not pass under Wine"
done
echo "windows: kestrove-folder.exe converted the trees of names and the sibling .min folder under Wine"

echo "windows: install $((installed - start)) s, build and Wine prefix $((booted - installed)) s," \
    "zip $((zipped - booted)) s, tests $((SECONDS - zipped)) s"
