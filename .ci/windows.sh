#!/bin/bash
# CI, after the Linux build in build/ and the release in dist/
# (.ci/release.sh): unpacks the Windows zip as a user does, checks what it
# holds, runs the unpacked exes on the example (kestrove-folder.exe also
# with folders dropped on it, with a console of its own, on quoted folders
# ending in a backslash, on \\?\ and network paths and on a folder deeper
# than 300 characters), the table of kestrove-folder.exe's command line,
# and the batch-file commands of its README.txt under Wine's cmd (those
# that run unattended with a console, which must not wait), then runs the
# end-to-end tests (build/tests/tool_tests and build/tests/folder_tests)
# against the unpacked exes under Wine.
# Installs 32-bit Wine, unzip, mingw-w64's objdump and g++ (for a test's
# launcher, the command line's table and a stand-in), Debian's Python
# reader of exes (pefile) and Xvfb if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/readme.sh
start=$SECONDS

fail() { echo "windows: FAILED: $*"; exit 1; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
. .ci/packages.sh
install_missing binutils-mingw-w64-i686 g++-mingw-w64-i686 wine wine32:i386 unzip python3-pefile \
    xvfb xauth
installed=$SECONDS

version=$(sed -n 's/^project(kestrove VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=dist/kestrove-$version-win32.zip
[ -f "$zip" ] || fail "no $zip: run .ci/release.sh first"
# Its own folder, so that a cross-build in build-windows/ stays.
work=build-windows/check
rm -rf "$work" && mkdir -p "$work"

# The zip as a user unpacks it: one folder, and in it the programs, the
# page, the example and two texts for Windows.
unzip -l "$zip"
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
[ "$(cd "$unpacked" && LC_ALL=C ls | tr '\n' ' ')" = "kestrove-$version-win32 " ] ||
    fail "the zip's top level holds $(cd "$unpacked" && ls | tr '\n' ' ')"
folder=$unpacked/kestrove-$version-win32
expected="LICENSE.txt README.txt kestrove-folder.exe kestrove.exe kestrove.html scale.mid "
[ "$(cd "$folder" && LC_ALL=C ls | tr '\n' ' ')" = "$expected" ] ||
    fail "the zip holds $(cd "$unpacked" && find . -type f | tr '\n' ' '), expected $expected"
cmp "$folder/scale.mid" examples/scale.mid || fail "scale.mid is not examples/scale.mid"
cmp "$folder/kestrove.html" "dist/kestrove-$version.html" || fail "kestrove.html is not the released page"

# Text for Notepad and a console: ASCII, every line ending in CR LF, none
# wider than 79 columns; README.txt without Markdown (no backticks, tables
# or # headings) and with every exit code of kestrove.
for text in README.txt LICENSE.txt; do
    file=$folder/$text
    ! grep -q $'[^\r]$\|^$' "$file" && [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ] ||
        fail "$text has a line that does not end in CR LF"
    ! LC_ALL=C grep -n '[^[:print:][:space:]]' "$file" || fail "$text is not plain ASCII"
    ! tr -d '\r' <"$file" | grep -n '.\{80\}' || fail "$text has lines over 79 columns"
done
tr -d '\r' <"$folder/LICENSE.txt" | cmp - LICENSE || fail "LICENSE.txt is not LICENSE"
readme=$folder/README.txt
! grep -n '`\|^ *|\|^#' "$readme" || fail "README.txt has Markdown"
for code in $(sed -n 's/^ *X(result_[a-z_]*, \(-[0-9]*\),.*/\1/p' smf/results.hpp); do
    grep -q "^ *$code  [^ ]" "$readme" || fail "README.txt gives no meaning for exit code $code"
done

# Each exe runs alone: no DLL but the system's own (kestrove-folder.exe also
# advapi32.dll, for the random names of its temporary files).
for exe in kestrove.exe kestrove-folder.exe; do
    dlls=$(i686-w64-mingw32-objdump -p "$folder/$exe" | sed -n 's/^\s*DLL Name: //p' |
        tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
    echo "$exe imports: $dlls"
    for dll in $dlls; do
        case $exe:$dll in
        *:kernel32.dll | *:msvcrt.dll | kestrove-folder.exe:advapi32.dll) ;;
        *) fail "$exe needs $dll" ;;
        esac
    done
done

# Each exe's version resource, as Explorer's Properties > Details reads it:
# the project's version in the fixed numbers and in the strings, the
# product, its makers (the holder of LICENSE's copyright line), the exe's
# own name, that copyright line and a description; and its manifest: no
# elevation, written for Windows 7 to 10 and 11, paths of any length.
copyright=$(grep -m 1 '^Copyright (c) ' LICENSE)
company=$(sed -n '1,/^Copyright (c) /s/^Copyright (c) [0-9, -]* //p' LICENSE)
[ "$company" = "the kestrove developers" ] || fail "LICENSE's copyright holder is '$company'"
for exe in kestrove kestrove-folder; do
    details=$(/usr/bin/python3 - "$folder/$exe.exe" <<'EOF'
import sys
import pefile

pe = pefile.PE(sys.argv[1])
print(f"timestamp={pe.FILE_HEADER.TimeDateStamp}")
for fixed in pe.VS_FIXEDFILEINFO:
    for kind in "File", "Product":
        high, low = getattr(fixed, kind + "VersionMS"), getattr(fixed, kind + "VersionLS")
        print(f"fixed {kind}Version={high >> 16}.{high & 0xffff}.{low >> 16}.{low & 0xffff}")
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        for key, value in table.entries.items():
            print(f"{key.decode()}={value.decode()}")
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
        data = kind.directory.entries[0].directory.entries[0].data.struct
        manifest = pe.get_data(data.OffsetToData, data.Size).decode()
        print("manifest=" + " ".join(manifest.split()))
EOF
) || fail "$exe.exe: its version resource cannot be read"
    echo "$exe.exe: $(grep -v '^manifest=' <<<"$details" | tr '\n' ';')"
    for line in "fixed FileVersion=$version.0" "fixed ProductVersion=$version.0" "FileVersion=$version" \
        "ProductVersion=$version" "ProductName=kestrove" "OriginalFilename=$exe.exe" "InternalName=$exe" \
        "LegalCopyright=$copyright" "CompanyName=$company"; do
        grep -qxF "$line" <<<"$details" || fail "$exe.exe's version resource lacks '$line'"
    done
    grep -q '^FileDescription=.\{10\}' <<<"$details" || fail "$exe.exe's version resource has no description"
    # The PE header's time: the commit's, as cpack's strip writes it.
    grep -qx "timestamp=$(git log -1 --format=%ct)" <<<"$details" ||
        fail "$exe.exe's PE time stamp is not the commit's: $(grep '^timestamp=' <<<"$details")"
    manifest=$(sed -n 's/^manifest=//p' <<<"$details")
    for part in 'level="asInvoker"' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
        '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
        '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'; do
        grep -qF "$part" <<<"$manifest" || fail "$exe.exe's manifest lacks $part"
    done
done
echo "windows: both exes carry version $version and their manifest"
exe=$PWD/$folder/kestrove.exe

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
export WINEPREFIX=$PWD/$work/wineprefix WINEARCH=win32 WINEDEBUG=-all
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
# sibling, as it does when the two are typed in a console.  (Whether it then
# waits for Enter cannot be seen here: Wine's start waits for the end of
# standard input whatever the program does; the test after this one sees
# it.  Nor can its report: Wine's start gives it a standard output that is
# no console and takes no write, so it ends with status 1, as a run whose
# report is lost does.)
mkdir -p "$unpacked/songs" "$unpacked/dropped/one" "$unpacked/dropped/two"
cp examples/scale.mid "$unpacked/songs/"
out=$(cd "$unpacked" && wine "kestrove-$version-win32/kestrove-folder.exe" songs) ||
    fail "the unpacked kestrove-folder.exe: $out"
cmp "$unpacked/linux.min.mid" "$unpacked/songs.min/scale.mid" || fail "the unpacked kestrove-folder.exe's output differs"
cp examples/scale.mid "$unpacked/dropped/one/a.mid"
cp examples/scale.mid "$unpacked/dropped/two/B.MID"
(trap "" PIPE; echo || true) 2>/dev/null | (cd "$unpacked/dropped" &&
    wine start /wait "$(winepath -w "$PWD/../kestrove-$version-win32/kestrove-folder.exe")" one two >/dev/null) ||
    true
cmp "$unpacked/linux.min.mid" "$unpacked/dropped/one.min/a.mid" &&
    cmp "$unpacked/linux.min.mid" "$unpacked/dropped/two.min/B.MID" ||
    fail "two folders dropped on kestrove-folder.exe were not each converted into a sibling"
[ ! -e "$unpacked/dropped/two/a.mid" ] || fail "the second dropped folder was taken as DEST_DIR"
mkdir -p "$unpacked/typed"
cp -r "$unpacked/dropped/one" "$unpacked/dropped/two" "$unpacked/typed/"
(cd "$unpacked/typed" && wine "../kestrove-$version-win32/kestrove-folder.exe" one two >/dev/null) || true
for name in one.min/a.mid two.min/B.MID; do
    cmp "$unpacked/dropped/$name" "$unpacked/typed/$name" || fail "typed in a console, $name differs from the drop's"
done
[ ! -e "$unpacked/typed/two/a.mid" ] || fail "the second typed folder was taken as DEST_DIR"
echo "windows: kestrove-folder.exe converted two dropped folders into their siblings, as when typed"

# Started with a console of its own but with standard input from NUL or a
# file (a batch file's start with <nul, a scheduled task given <nul), no
# one is there to press Enter: kestrove-folder.exe converts, prints its
# report and ends, with no "Press Enter" line.  Wine's start shows neither
# redirected input nor the output, so tests/windows/own_console.cpp, built
# here, starts it the way Windows does.
launcher=$PWD/$work/own_console.exe
i686-w64-mingw32-g++ -std=c++17 -O2 -municode -static -o "$launcher" tests/windows/own_console.cpp
printf '\r\n' >"$unpacked/enter.txt"
for input in NUL enter.txt; do
    rm -rf "$unpacked/songs.min"
    status=0
    (cd "$unpacked" && timeout 60 wine "$launcher" "$input" "report-$input.txt" \
        "kestrove-$version-win32\\kestrove-folder.exe songs") || status=$?
    out=$(tr -d '\r' <"$unpacked/report-$input.txt")
    [ "$status" -eq 0 ] && [ -n "$out" ] &&
        cmp -s "$unpacked/songs.min/scale.mid" "$unpacked/linux.min.mid" ||
        fail "kestrove-folder.exe with its own console and input from $input: status $status: $out"
    ! grep -n 'Press Enter' <<<"$out" || fail "kestrove-folder.exe with input from $input asked for Enter"
done
echo "windows: kestrove-folder.exe with a console of its own and input from NUL or a file does not wait"

# And with a person there (its input and output the console it owns, as
# started from Explorer), it asks for Enter and waits for it: own_console.exe
# copies what the console shows after ten seconds and presses Enter.  Wine
# gives a new console a screen and a keyboard only under a display, Xvfb's
# here, and only where its desktop process started under that display: the
# server is restarted before each such run, and after them for the runs
# without a display.
restart_wine() { wineserver --kill || true; wineserver --wait || true; wineserver --persistent; }
in_console() { # FOLDER REPORT COMMAND_LINE: own_console.exe's person at a console
    restart_wine
    (cd "$1" && timeout 90 xvfb-run -a wine "$launcher" console "$2" "$3" 2>/dev/null)
}
rm -rf "$unpacked/songs.min"
status=0
in_console "$unpacked" report-console.txt "kestrove-$version-win32\\kestrove-folder.exe songs" ||
    status=$?
out=$(tr -d '\r' <"$unpacked/report-console.txt")
[ "$status" -eq 0 ] && cmp -s "$unpacked/songs.min/scale.mid" "$unpacked/linux.min.mid" &&
    grep -qx 'Press Enter to close this window.' <<<"$out" ||
    fail "kestrove-folder.exe with a person at its console: status $status: $out"
echo "windows: kestrove-folder.exe with a person at its own console waits for Enter"

# Every line of README.txt's section 6 that runs kestrove-folder.exe from
# cmd, as written, each alone in a batch file in the unpacked folder, and
# its Task Scheduler action (cmd.exe with the arguments given), each
# started as Task Scheduler and a double-clicked batch file are, with a
# console of its own under Xvfb, where a person could press Enter: each
# must end by itself within own_console.exe's ten seconds, with no "Press
# Enter" on that console, and convert C:\Music\Songs (into D:\Small\Songs
# for -o, in place for --in-place).  A start without /b, whose program waits in a console of its
# own, leaves the batch file running past the ten seconds.
drive_c=$WINEPREFIX/drive_c
section6=$(tr -d '\r' <"$readme" |
    awk '/^[0-9]+\. / { inside = ($0 == "6. Converting a whole folder: kestrove-folder.exe") }
         inside && /^    / { print substr($0, 5) }')
mapfile -t lines < <(grep -E '^(kestrove-folder\.exe|start "" .*kestrove-folder\.exe) ' <<<"$section6")
task_arguments=$(grep -E '^/c ""C:\\Tools\\kestrove\\kestrove-folder\.exe" ' <<<"$section6" || true)
grep -q '^start ' < <(printf '%s\n' "${lines[@]}") && [ -n "$task_arguments" ] ||
    fail "README.txt's section 6 has no 'start ... kestrove-folder.exe' line or '/c \"\"C:\\Tools\\...' action"
mkdir -p "$drive_c/Music/Songs" "$drive_c/Music/More" "$drive_c/Tools/kestrove" "$WINEPREFIX/drive_d"
ln -sfn ../drive_d "$WINEPREFIX/dosdevices/d:"
cp examples/scale.mid "$drive_c/Music/Songs/"
cp examples/scale.mid "$drive_c/Music/More/"
cp "$folder/kestrove-folder.exe" "$drive_c/Tools/kestrove/"
for line in "${lines[@]}" "cmd.exe $task_arguments"; do
    rm -rf "$drive_c/Music/Songs.min" "$drive_c/Music/More.min" "$WINEPREFIX/drive_d/Small"
    cp examples/scale.mid "$drive_c/Music/Songs/"
    command="cmd /c unattended.cmd"
    case $line in
    "cmd.exe "*) command=$line ;;
    *) printf '@echo off\r\n%s\r\n' "$line" >"$folder/unattended.cmd" ;;
    esac
    status=0
    in_console "$folder" unattended.txt "$command" || status=$?
    out=$(tr -d '\r' <"$folder/unattended.txt")
    result=$drive_c/Music/Songs.min/scale.mid
    [[ $line != *'-o "D:\Small\Songs"'* ]] || result=$WINEPREFIX/drive_d/Small/Songs/scale.mid
    [[ $line != *--in-place* ]] || result=$drive_c/Music/Songs/scale.mid
    [ "$status" -eq 0 ] && [ "$out" = "ended without waiting" ] ||
        fail "README.txt's line, with a console: status $status, console: $out: $line"
    cmp "$result" "$unpacked/linux.min.mid" || fail "README.txt's line did not convert C:\\Music\\Songs: $line"
done
restart_wine
rm -rf "$folder/unattended.cmd" "$folder/unattended.txt" "$drive_c/Music/Songs.min" "$drive_c/Music/More.min"
echo "windows: README.txt's ${#lines[@]} lines of kestrove-folder.exe and its Task Scheduler action end" \
    "by themselves with a console, and convert"

# Quoted folders ending in a backslash, as "Copy as path" gives them:
# kestrove-folder.exe's own rule (README.txt's table) reads
# "C:\Music\More\" "C:\Music\Songs\" as those two folders.
printf '@echo off\r\nkestrove-folder.exe "C:\\Music\\More\\" "C:\\Music\\Songs\\"\r\n' >"$folder/quoted.cmd"
out=$(cd "$folder" && wine cmd /c quoted.cmd | tr -d '\r' || true)
cmp -s "$drive_c/Music/More.min/scale.mid" "$unpacked/linux.min.mid" &&
    cmp -s "$drive_c/Music/Songs.min/scale.mid" "$unpacked/linux.min.mid" &&
    grep -qx 'total: converted 2, failed 0, skipped 0' <<<"$out" ||
    fail "\"C:\\Music\\More\\\" \"C:\\Music\\Songs\\\" were not each converted: $out"
rm "$folder/quoted.cmd"
echo "windows: \"C:\\Music\\More\\\" \"C:\\Music\\Songs\\\" converted, each into its sibling"

# The table of that rule (tests/command_line_cases.hpp, also run on Linux)
# under Wine: tests/windows/command_lines.cpp starts itself with each line
# and reads back what kestrove-folder.exe's platform layer makes of it.
table=$PWD/$work/command_lines.exe
i686-w64-mingw32-g++ -std=c++17 -O2 -municode -static -Iinclude -o "$table" tests/windows/command_lines.cpp \
    cli/platform/arguments_windows.cpp cli/command_line.cpp
out=$(wine "$table" | tr -d '\r') || fail "kestrove-folder.exe's command lines under Wine: $out"
echo "windows: kestrove-folder.exe's command lines under Wine: $out"

# Each line alone in a batch file in C:\Tools\kestrove (so that the current
# drive is C:), its output and then "status" and the exit code in out.
tools=$drive_c/Tools/kestrove
run_line() {
    printf '@echo off\r\n%s\r\necho status %%ERRORLEVEL%%\r\n' "$1" >"$tools/line.cmd"
    out=$(cd "$tools" && wine cmd /c line.cmd | tr -d '\r' || true)
}
ended() { [ "$(tail -n 1 <<<"$out")" = "status $1" ]; }
converted() { cmp -s "$1/scale.mid" "$unpacked/linux.min.mid"; }

# A quoted folder ending in a backslash before a folder with a space, an
# option or -j 2, and as DEST_DIR: each read as typed, and not the decoys
# that the C runtime's rule would name (C:\Music\Live, C:\Tools\kestrove\Songs).
mkdir -p "$drive_c/Music/Live Songs" "$drive_c/Music/Live" "$tools/Songs"
cp examples/scale.mid "$drive_c/Music/Live Songs/"
cp examples/scale.mid "$drive_c/Music/Live/"
cp examples/scale.mid "$tools/Songs/"
rm -rf "$drive_c/Music/More.min"
run_line 'kestrove-folder.exe "C:\Music\More\" "C:\Music\Live Songs"'
ended 0 && converted "$drive_c/Music/More.min" && converted "$drive_c/Music/Live Songs.min" ||
    fail "\"C:\\Music\\More\\\" \"C:\\Music\\Live Songs\": $out"
run_line 'kestrove-folder.exe "C:\Music\More\" -n'
ended 0 && grep -qxF 'C:\Music\More\scale.mid -> C:\Music\More.min\scale.mid' <<<"$out" ||
    fail "\"C:\\Music\\More\\\" -n: $out"
run_line 'kestrove-folder.exe "C:\Music\More\" -j 2'
ended 0 && grep -qx 'converted 1, failed 0, skipped 0' <<<"$out" || fail "\"C:\\Music\\More\\\" -j 2: $out"
run_line 'kestrove-folder.exe -o "C:\Music\out\" "C:\Music\Live Songs"'
ended 0 && converted "$drive_c/Music/out" || fail "-o \"C:\\Music\\out\\\" \"C:\\Music\\Live Songs\": $out"
[ ! -e "$drive_c/Music/Live.min" ] && [ ! -e "$tools/Songs.min" ] ||
    fail "a quoted folder ending in a backslash converted a decoy"
rm -rf "$drive_c/Music/Live" "$drive_c/Music/Live Songs" "$drive_c/Music/Live Songs.min" "$drive_c/Music/out" \
    "$tools/Songs"
echo "windows: quoted folders ending in a backslash read as typed before a folder with a space," \
    "-n and -j 2, and after -o"

# Network and \\?\ paths, with decoys of the same names at the root of the
# current drive (C:\server\share\Songs, C:\nowhere\share\Songs).  Wine
# takes \\server\share for the folder dosdevices\unc\server\share of its
# prefix: a local folder standing for a share, with no server (what a real
# share gives for identity and reach is not seen here).  \\?\C:\Music\More
# converts into \\?\C:\Music\More.min and -n shows it as typed;
# \\server\share\Songs and -o \\?\UNC\server\share\out\ write into the
# share; its folder in both spellings is one folder, and a DEST_DIR inside
# it is refused; a share that does not exist is refused, as SOURCE_DIR, as DEST_DIR
# and in place, with exit code 2 and a line that names it; and nothing is
# made on a local disk.
share=$WINEPREFIX/dosdevices/unc/server/share
mkdir -p "$share/Songs" "$drive_c/server/share/Songs" "$drive_c/nowhere/share/Songs"
for each in "$share/Songs" "$drive_c/server/share/Songs" "$drive_c/nowhere/share/Songs"; do
    cp examples/scale.mid "$each/"
done
rm -rf "$drive_c/Music/More.min"
run_line 'kestrove-folder.exe "\\?\C:\Music\More"'
ended 0 && converted "$drive_c/Music/More.min" || fail "\\\\?\\C:\\Music\\More: $out"
run_line 'kestrove-folder.exe -n "\\?\C:\Music\More\"'
ended 0 && grep -qxF '\\?\C:\Music\More\scale.mid -> \\?\C:\Music\More.min\scale.mid' <<<"$out" ||
    fail "-n \\\\?\\C:\\Music\\More\\: $out"
run_line 'kestrove-folder.exe "\\server\share\Songs"'
ended 0 && converted "$share/Songs.min" || fail "\\\\server\\share\\Songs: $out"
run_line 'kestrove-folder.exe -o "\\?\UNC\server\share\out\" "C:\Music\Songs"'
ended 0 && converted "$share/out" || fail "-o \\\\?\\UNC\\server\\share\\out\\: $out"
run_line 'kestrove-folder.exe -n "\\server\share\Songs" "\\?\UNC\server\share\Songs\"'
ended 2 && grep -qxF 'kestrove-folder: \\server\share\Songs and \\?\UNC\server\share\Songs\ are the same folder' \
    <<<"$out" || fail "a share's folder in both spellings: $out"
run_line 'kestrove-folder.exe -o "\\server\share\Songs\sub" "\\?\UNC\server\share\Songs"'
ended 2 && grep -q '^kestrove-folder: DEST_DIR \\\\server\\share\\Songs\\sub is SOURCE_DIR .*, lies inside it' \
    <<<"$out" && [ ! -e "$share/Songs/sub" ] || fail "a DEST_DIR inside a share's SOURCE_DIR: $out"
for line in '-o "\\nowhere\share\out" "C:\Music\Songs"|DEST_DIR \\nowhere\share\out|\\nowhere\share' \
    '"\\nowhere\share\Songs"|\\nowhere\share\Songs|\\nowhere\share' \
    '-n "\\nowhere\share\Songs"|\\nowhere\share\Songs|\\nowhere\share' \
    '--in-place "\\?\UNC\nowhere\share\Songs\"|\\?\UNC\nowhere\share\Songs\|\\?\UNC\nowhere\share' \
    '-o "\\?\UNC\nowhere\share\out" "C:\Music\Songs"|DEST_DIR \\?\UNC\nowhere\share\out|\\?\UNC\nowhere\share'; do
    IFS='|' read -r arguments named unreached <<<"$line"
    run_line "kestrove-folder.exe $arguments"
    ended 2 && grep -qxF "kestrove-folder: $named is on the network share $unreached, which cannot be reached" \
        <<<"$out" || fail "kestrove-folder.exe $arguments: $out"
done
[ "$(cd "$drive_c" && find server nowhere | LC_ALL=C sort | tr '\n' ' ')" = \
    "nowhere nowhere/share nowhere/share/Songs nowhere/share/Songs/scale.mid server server/share server/share/Songs server/share/Songs/scale.mid " ] &&
    [ ! -e "$WINEPREFIX/dosdevices/unc/nowhere" ] && [ ! -e /nowhere ] && [ ! -e /server ] ||
    fail "network paths made something on a local disk: $(cd "$drive_c" && find server nowhere)"
rm -rf "$drive_c/server" "$drive_c/nowhere" "$WINEPREFIX/dosdevices/unc" "$tools/line.cmd" "$drive_c/Music/More.min" \
    "$drive_c/Music/Songs.min"
echo "windows: \\\\?\\C:\\ and \\\\server\\share paths taken as the roots they are, and a share that" \
    "cannot be reached refused with a line that names it"

# A folder deeper than 300 characters, run from a folder that holds other
# files (the unpacked one): its own two MIDI files converted, its text
# skipped, twice (the second time into the .min folder the first one
# marked), and kestrove.exe on a file in it.
deep=Deep
for part in a b c d e; do deep+=\\$(printf "$part%.0s" {1..60}); done
unix_deep=$drive_c/${deep//\\//}
mkdir -p "$unix_deep/sub"
cp examples/scale.mid "$unix_deep/x.mid"
cp examples/scale.mid "$unix_deep/sub/y.MID"
echo notes >"$unix_deep/notes.txt"
deep="C:\\$deep"
[ ${#deep} -gt 300 ] || fail "the deep folder has only ${#deep} characters"
printf '@echo off\r\nkestrove-folder.exe "%s"\r\nkestrove-folder.exe "%s"\r\nkestrove.exe "%s\\x.mid" "%s\\z.mid"\r\n' \
    "$deep" "$deep" "$deep" "$deep" >"$folder/deep.cmd"
out=$(cd "$folder" && wine cmd /c deep.cmd | tr -d '\r' | tr '\n' ';' || true)
for result in "$unix_deep.min/x.mid" "$unix_deep.min/sub/y.MID" "$unix_deep/z.mid"; do
    cmp -s "$result" "$unpacked/linux.min.mid" || fail "in a folder of ${#deep} characters, no ${result##*/}: $out"
done
[ "$(grep -o 'converted 2, failed 0, skipped 1;' <<<"$out" | wc -l)" -eq 2 ] ||
    fail "a folder of ${#deep} characters, twice: $out"
rm "$folder/deep.cmd"
echo "windows: a folder of ${#deep} characters converted, twice, and a file in it by kestrove.exe"

# kestrove.exe given SOURCE under another drive letter (Z: is Wine's whole
# Unix file system, as a subst or mapped drive is on Windows): one file by
# its volume serial number and file index, refused with -2, SOURCE whole.
cp examples/scale.mid "$drive_c/check.mid"
status=0
out=$(wine "$exe" 'C:\check.mid' "$(winepath -w "$drive_c/check.mid")" | tr -d '\r') || status=$?
[ "$status" -eq 254 ] && [ "$out" = "error: illegal output file" ] &&
    cmp -s "$drive_c/check.mid" examples/scale.mid ||
    fail "kestrove.exe C:\\check.mid through Z:: status $status: $out"
rm "$drive_c/check.mid"
echo "windows: kestrove.exe refuses SOURCE under another drive letter, SOURCE whole"

# In place: files replaced, each with its attributes as they were (one
# hidden, one not: the temporary is made hidden); a read-only one left as it
# was, with the line that says why; a second run on the folder while the
# first works refused with exit 2.
place=$drive_c/Music/InPlace
mkdir -p "$place"
for name in hidden plain ro; do cp examples/scale.mid "$place/$name.mid"; done
wine cmd /c 'attrib +h C:\Music\InPlace\hidden.mid' >/dev/null 2>&1
wine cmd /c 'attrib +r C:\Music\InPlace\ro.mid' >/dev/null 2>&1
status=0
out=$(wine "$folder/kestrove-folder.exe" --in-place 'C:\Music\InPlace' | tr -d '\r') || status=$?
attributes=$(wine cmd /c attrib 'C:\Music\InPlace\*.mid' | tr -d '\r' | sed 's/  *C:.*\\/ /' | tr '\n' ';')
[ "$status" -eq 1 ] && cmp -s "$place/hidden.mid" "$unpacked/linux.min.mid" &&
    cmp -s "$place/plain.mid" "$unpacked/linux.min.mid" && cmp -s "$place/ro.mid" examples/scale.mid &&
    grep -q 'why: a read-only file' <<<"$out" && [ "$(ls -A "$place" | wc -l)" -eq 3 ] &&
    [[ $attributes == *"A   H hidden.mid;"* && $attributes == *"A plain.mid;"* ]] ||
    fail "kestrove-folder.exe --in-place: status $status: $out; attrib: $attributes; $(ls -A "$place")"
rm -rf "$place" && mkdir -p "$place"
for i in $(seq 300); do cp examples/scale.mid "$place/$i.mid"; done
wine "$folder/kestrove-folder.exe" --in-place -j 1 'C:\Music\InPlace' >/dev/null &
first=$!
for _ in $(seq 200); do cmp -s "$place/1.mid" "$unpacked/linux.min.mid" && break; sleep 0.05; done
status=0
out=$(wine "$folder/kestrove-folder.exe" --in-place 'C:\Music\InPlace' | tr -d '\r') || status=$?
wait "$first" || true
[ "$status" -eq 2 ] || fail "a second kestrove-folder.exe --in-place on a folder in use: status $status: $out"
rm -rf "$place"
echo "windows: kestrove-folder.exe --in-place keeps attributes, leaves a read-only file, and holds its folder"

# README.txt's batch-file commands, as a user pastes them into a .cmd file
# in the unpacked folder, run by Wine's cmd (whose own status is the last
# code, so not checked).  One file, converted and broken: "failed" and the
# code only for the broken one.
batch() { # NAME BLOCK: a batch file in the unpacked folder from that block
    { echo '@echo off'; code_block "$readme" '^[0-9]+\. ' '4. Exit codes in a batch file' "$2"; } |
        sed 's/$/\r/' >"$folder/$1"
}
batch one.cmd 1
cp examples/scale.mid "$folder/song.mid"
out=$(cd "$folder" && wine cmd /c one.cmd | tr -d '\r' || true)
[ -z "$out" ] && cmp -s "$folder/song.min.mid" "$unpacked/linux.min.mid" ||
    fail "README.txt's batch commands on a good file: '$out'"
printf 'MThd\0\0\0\6\0' >"$folder/song.mid"
out=$(cd "$folder" && wine cmd /c one.cmd | tr -d '\r' || true)
[ "$(tail -n 1 <<<"$out")" = "kestrove failed with -8" ] ||
    fail "README.txt's batch commands on a broken file: '$out'"
rm "$folder"/song*.mid "$folder/one.cmd"

# The loop, over good files with the names cmd finds hardest, the same
# names cut off in the middle of the track (which leave part of a file in
# DEST), a file that is not MIDI and one whose DEST is a folder: each good
# file converted, each failure named, no other line; no DEST left for a
# failure, and the folder in the way (which kestrove.exe never opened)
# untouched.
batch loop.cmd 2
names=('good.mid' '50%.mid' 'bang!.mid' 'rock & roll (live).mid' 'caret^.mid' 'Этюд.mid')
cut=()
for name in "${names[@]}"; do
    cp examples/scale.mid "$folder/$name"
    head -c 100 examples/scale.mid >"$folder/cut $name"
    cut+=("cut $name")
done
failed=('notes.mid' 'in the way.mid' "${cut[@]}")
echo 'not a MIDI file' >"$folder/notes.mid"
cp examples/scale.mid "$folder/in the way.mid"
mkdir -p "$folder/small/in the way.mid" && echo kept >"$folder/small/in the way.mid/kept.txt"
out=$(cd "$folder" && { timeout 120 wine cmd /c loop.cmd </dev/null || true; } | tr -d '\r' |
    head -c 4000 | LC_ALL=C sort | tr '\n' ';')
# cmd's echo writes the ANSI code page, 1252, where Этюд has no spelling.
expected=$(printf 'failed: %s\n' "${failed[@]}" | iconv -f UTF-8 -t CP1252//TRANSLIT |
    LC_ALL=C sort | tr '\n' ';')
[ "$out" = "$expected" ] || fail "README.txt's batch loop printed '$out', expected '$expected'"
for name in "${names[@]}"; do
    cmp "$folder/small/$name" "$unpacked/linux.min.mid" || fail "README.txt's batch loop: small\\$name"
done
for name in notes.mid "${cut[@]}"; do
    [ ! -e "$folder/small/$name" ] || fail "README.txt's batch loop left small\\$name for a failed file"
done
[ "$(cat "$folder/small/in the way.mid/kept.txt")" = kept ] ||
    fail "README.txt's batch loop deleted what was in the way of a DEST"
echo "windows: README.txt's batch commands test the exit code as they say, in a loop too, which" \
    "leaves no DEST for a failed file"

# README.txt's test for a kestrove-folder.exe run that Ctrl+C stopped, with
# the program stood in for by one that ends as Ctrl+C ends a console
# program (STATUS_CONTROL_C_EXIT), then as a run that failed, then as one
# that converted: each time the line README.txt promises, and no other.
stop=$work/stop
rm -rf "$stop" && mkdir -p "$stop"
batch stop.cmd 3
mv "$folder/stop.cmd" "$stop/"
for case in "0xC000013A|stopped by Ctrl+C" "1|kestrove-folder failed with 1" "0|"; do
    IFS='|' read -r code expected <<<"$case"
    printf 'int main() { return static_cast<int>(%sU); }\n' "$code" >"$stop/stand_in.cpp"
    i686-w64-mingw32-g++ -static -o "$stop/kestrove-folder.exe" "$stop/stand_in.cpp"
    out=$(cd "$stop" && wine cmd /c stop.cmd | tr -d '\r' || true)
    [ "$out" = "$expected" ] || fail "README.txt's Ctrl+C test, the program ending with $code: '$out'"
done
echo "windows: README.txt's batch test tells a run stopped by Ctrl+C from one that failed"
zipped=$SECONDS

# A console sees the negative code itself; a POSIX shell, code & 255.
scratch=$work/errorlevel
rm -rf "$scratch" && mkdir -p "$scratch"
printf 'MThd\0\0\0\6\0' >"$scratch/cut.mid"
level=$(cd "$scratch" && wine cmd /c "$(winepath -w "$exe") cut.mid out.mid >nul & echo %ERRORLEVEL%" | tr -d '\r' || true)
[ "$level" = -8 ] || fail "%ERRORLEVEL% is '$level', expected -8"

# The ANSI code page Wine took from that locale.
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP |
    tr -d '\r' | awk '$1 == "ACP" { print $3 }')
[ "$acp" = 1252 ] || fail "ANSI code page is '$acp', expected 1252"

# The end-to-end tests, built for Linux, run kestrove.exe through Wine.
tests=./build/tests/tool_tests log=$work/tool_tests.log
KESTROVE_WRAPPER=wine KESTROVE_TOOL=$exe "$tests" | tee "$log"

# Every case of names in other scripts ran here and passed, none skipped.
listed=$("$tests" --gtest_list_tests --gtest_filter='scripts/*' | grep -c '^  ' || true)
passed=$(grep -c '^\[       OK \] scripts/' "$log" || true)
[ "$listed" -gt 0 ] && [ "$passed" -eq "$listed" ] ||
    fail "$passed of $listed cases of names in other scripts passed under Wine"
echo "windows: $passed of $listed cases of names in other scripts passed under Wine (ANSI code page $acp)"

# kestrove-folder.exe on the trees of names and with DEST_DIR left out,
# each result compared with what the Linux kestrove makes of the file; a
# run refused while the test holds DEST_DIR's lock (LockFileEx sees the
# test's record lock), and files planted under temporary names neither
# opened nor counted.
tests=./build/tests/folder_tests log=$work/folder_tests.log
KESTROVE_WRAPPER=wine KESTROVE_FOLDER_TOOL=$PWD/$folder/kestrove-folder.exe "$tests" | tee "$log"
for case in trees/tree_test.converts_every_file_as_kestrove_does/names_with_spaces_quotes_and_shell_characters \
    trees/tree_test.converts_every_file_as_kestrove_does/names_in_other_scripts \
    default_dest.is_the_sibling_folder_dot_min several_folders.each_into_its_sibling_with_a_report_each \
    command_line.version_help_and_usage \
    attacks/attack_test.writes_nothing_outside_its_own_results/second_run_while_the_lock_is_held \
    attacks/attack_test.writes_nothing_outside_its_own_results/old_temporary_files_are_removed_not_counted; do
    grep -q "^\[       OK \] $case " "$log" || fail "$case did not pass under Wine"
done
echo "windows: kestrove-folder.exe converted the trees of names and the sibling .min folder, kept to its lock and passed over planted temporary names under Wine"

echo "windows: install $((installed - start)) s, Wine prefix $((booted - installed)) s," \
    "zip $((zipped - booted)) s, tests $((SECONDS - zipped)) s"
