#!/bin/bash
# As root: kestrove and kestrove-folder where a bind mount, or a
# case-insensitive file system that gives each spelling of a name an inode
# of its own (exFAT through FUSE, as USB sticks are mounted), make two names
# of one folder or file look like two.  In every case SOURCE's files keep
# their bytes, and nothing is written where it must not be.  Skipped (exit
# 77) without root, /dev/fuse, a loop device, exfatprogs or exfat-fuse.
# Everything mounted is unmounted and the loop device detached, whatever
# happens.
#
#   mounts_test.sh KESTROVE KESTROVE_FOLDER
set -uo pipefail
kestrove=$(realpath "$1") folder=$(realpath "$2") example=$(realpath "$(dirname "$0")/../examples/scale.mid")

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
[ -e /dev/loop-control ] || skip "no /dev/loop-control"
for tool in mkfs.exfat mount.exfat-fuse losetup; do
    command -v "$tool" >/dev/null || skip "no $tool (Debian: exfatprogs, exfat-fuse)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-mounts-XXXXXX")
loop=
mounts=()
clean_up() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null
    done
    [ -z "$loop" ] || losetup -d "$loop"
    rm -rf "$scratch"
}
trap clean_up EXIT
cd "$scratch" || exit 1

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
sums() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }

# expect NAME STATUS LINE COMMAND...: the command exits with STATUS and its
# output holds LINE.
expect() {
    local name=$1 status=$2 line=$3 out got=0
    shift 3
    out=$("$@" 2>&1) || got=$?
    [ "$got" -eq "$status" ] || fail "$name: exit $got, expected $status: $out"
    grep -qF -- "$line" <<<"$out" || fail "$name: no line '$line' in: $out"
}

# A format-0 file of two notes, each with its status.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\100\140\220\74\0\0\377\57\0' >song.mid
"$kestrove" song.mid song.min.mid || fail "kestrove on the test's own file"
put() { mkdir -p "$(dirname "$1")" && cp song.mid "$1"; }

# Bind mounts: DEST_DIR, a folder that holds it, or a folder below it, is a
# folder of SOURCE_DIR under another path.
put src/a.mid
put src/sub/b.mid
put src/sub/deeper/c.mid
before=$(sums src)
mkdir bind-sub bind-src
mount --bind src/sub bind-sub && mounts+=("$scratch/bind-sub") || fail "mount --bind"
mount --bind src bind-src && mounts+=("$scratch/bind-src") || fail "mount --bind"
refused="lies inside it or holds it: refused, nothing written"
expect bind_mount_of_a_source_folder 2 "$refused" "$folder" -j 1 -o bind-sub src
expect inside_a_bind_mount_of_source 2 "$refused" "$folder" -o bind-src/new src
expect bind_mount_holds_source 2 "$refused" "$folder" -o bind-src src/sub
[ ! -e src/new ] || fail "inside_a_bind_mount_of_source: made src/new"
# Two SOURCE_DIRs of one run, one a bind mount of a folder of the other.
expect sources_of_one_run_through_a_bind_mount 2 "overlap: one holds the other" "$folder" src bind-sub
expect source_holds_another_through_a_bind_mount 2 "overlap: one holds the other" "$folder" bind-sub bind-src
[ ! -e src.min ] && [ ! -e bind-sub.min ] && [ ! -e bind-src.min ] ||
    fail "sources_of_one_run_through_a_bind_mount: made a .min folder"
"$folder" -o out src >/dev/null || fail "a first run into out"
mount --bind src/sub/deeper out/sub/deeper && mounts+=("$scratch/out/sub/deeper") || fail "mount --bind"
expect dest_subfolder_is_a_bind_mount_of_source 1 \
    "error: DEST folder sub/deeper is a folder of SOURCE_DIR: nothing is written there" \
    "$folder" -o out src
[ "$(sums src)" = "$before" ] || fail "bind mounts: SOURCE changed"

# exFAT through FUSE on a loop device.
truncate -s 32M stick.img && mkfs.exfat stick.img >/dev/null || fail "mkfs.exfat"
loop=$(losetup -f --show stick.img) || skip "no free loop device"
mkdir stick
mount.exfat-fuse "$loop" stick >/dev/null 2>&1 && mounts+=("$scratch/stick") || skip "mount.exfat-fuse failed"
put stick/song.mid
put stick/Этюд.mid
put stick/Songs/a.mid
put stick/Songs/sub/b.mid
stick_before=$(sums stick)

# kestrove: another spelling of SOURCE in its folder is SOURCE.
expect kestrove_other_letter_case 254 "error: illegal output file" "$kestrove" stick/song.mid stick/Song.MID
expect kestrove_other_case_cyrillic 254 "error: illegal output file" "$kestrove" stick/Этюд.mid stick/ЭТЮД.mid
expect kestrove_folder_in_other_case 254 "error: illegal output file" "$kestrove" stick/Songs/a.mid stick/SONGS/A.mid
expect kestrove_own_spelling_still_converts 0 "" "$kestrove" stick/song.mid stick/song.min.mid
rm -f stick/song.min.mid

# kestrove-folder: DEST_DIR another spelling of SOURCE_DIR, or inside it.
expect folder_dest_is_source_in_other_case 2 "$refused" "$folder" -o stick/SONGS stick/Songs
expect folder_source_in_other_case 2 "$refused" "$folder" -o stick/Songs stick/SONGS
expect folder_dest_inside_source_in_other_case 2 "$refused" "$folder" -o stick/SONGS/new stick/Songs
expect folder_sources_of_one_run_in_other_case 2 "overlap: one holds the other" "$folder" stick/Songs stick/SONGS
[ "$(sums stick)" = "$stick_before" ] || fail "exFAT: SOURCE changed"
expect folder_sibling_on_the_stick 0 "converted 2, failed 0" "$folder" stick/Songs

# Two SOURCE names that exFAT folds together: the first in path order keeps
# the name, the later fails with -4 and a line of its own, whatever the
# number of workers; each file counted as converted is in DEST_DIR.
put two/A.MID
cp "$example" two/a.mid
put two/b.mid
for workers in 1 4; do
    rm -rf stick/out
    expect "folded_names_j$workers" 1 \
        "error: DEST_DIR ignores letter case: this name is taken by the result of A.MID" \
        "$folder" -j "$workers" -o stick/out two
    results=$(find stick/out -type f ! -name .kestrove-folder | wc -l)
    [ "$results" -eq 2 ] || fail "folded_names_j$workers: $results results, 2 converted"
    cmp -s stick/out/A.MID song.min.mid ||
        fail "folded_names_j$workers: A.MID holds another file's result"
done

# In place, where the file system or the user stops a write: each file is
# its original bytes or its whole conversion, and no temporary is left.
# A full file system: the long file's temporary does not fit, the small one's does.
mkdir full && mount -t tmpfs -o size=64k tmpfs full && mounts+=("$scratch/full") || fail "mount tmpfs"
{
    printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\x9c\x44'
    printf '%.0s\0\x90\x3c\x40\x10\x90\x3c\0' $(seq 5000)
    printf '\0\xff\x2f\0'
} >long.mid
"$kestrove" long.mid long.min.mid || fail "kestrove on the long file"
cp long.mid full/long.mid && cp song.mid full/small.mid
expect in_place_full_file_system 1 "replaced 1, unchanged 0, left 0, failed 1, skipped 0" \
    "$folder" --in-place -j 1 full
cmp -s full/long.mid long.mid || fail "in_place_full_file_system: long.mid changed"
cmp -s full/small.mid song.min.mid || fail "in_place_full_file_system: small.mid not replaced"
[ "$(ls -A full | wc -l)" -eq 2 ] || fail "in_place_full_file_system: left $(ls -A full)"
# A folder mounted read-only: one line for the folder, its files left.
mkdir -p rw/sub ro && put rw/a.mid && put rw/sub/b.mid
mount --bind rw/sub ro && mounts+=("$scratch/ro") && mount -o remount,bind,ro ro || fail "read-only bind mount"
expect in_place_read_only_folder 1 "left, every file in the folder: ro" "$folder" --in-place ro
cmp -s rw/sub/b.mid song.mid || fail "in_place_read_only_folder: b.mid changed"
# Run as another user: a file it may write but whose owner it cannot give
# back is left; one it owns is replaced.
if command -v setpriv >/dev/null; then
    chmod 711 "$scratch" && mkdir -p users && chmod 777 users && put users/root.mid && put users/own.mid
    chmod 666 users/root.mid && chown 65534:65534 users/own.mid
    expect in_place_owner_not_given_back 1 "why: its owner, group or ACL cannot be given back" \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$folder" --in-place users
    cmp -s users/root.mid song.mid || fail "in_place_owner_not_given_back: root.mid changed"
    cmp -s users/own.mid song.min.mid || fail "in_place_owner_not_given_back: own.mid not replaced"
    [ "$(stat -c %u users/root.mid)" -eq 0 ] || fail "in_place_owner_not_given_back: root.mid's owner changed"
    [ "$(ls -A users | wc -l)" -eq 2 ] || fail "in_place_owner_not_given_back: left $(ls -A users)"
fi

if [ "$failures" -gt 0 ]; then
    echo "mounts: $failures failed"
    exit 1
fi
echo "mounts: all passed"
