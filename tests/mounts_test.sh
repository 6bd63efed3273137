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
# bindfs mirrors (FUSE) show each file under an identity of their own: they
# are tried where bindfs is, and fail the test in CI where it is not.
#
#   mounts_test.sh KESTROVE KESTROVE_FOLDER KESTROVE_FOLDER_HOOKS
#
# KESTROVE_FOLDER_HOOKS is kestrove-folder built with its test hooks
# (cli/folder/hooks.hpp): it holds a run at a point while a second run is
# tried.
set -uo pipefail
kestrove=$(realpath "$1") folder=$(realpath "$2") hooked=$(realpath "$3")
example=$(realpath "$(dirname "$0")/../examples/scale.mid")

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
[ -e /dev/loop-control ] || skip "no /dev/loop-control"
for tool in mkfs.exfat mount.exfat-fuse losetup; do
    command -v "$tool" >/dev/null || skip "no $tool (Debian: exfatprogs, exfat-fuse)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-mounts-XXXXXX")
loop= users_dir=
mounts=()
flagged=()
clean_up() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null
    done
    [ -z "$loop" ] || losetup -d "$loop"
    [ ${#flagged[@]} -eq 0 ] || chattr -a "${flagged[@]}" 2>/dev/null
    rm -rf "$scratch" ${users_dir:+"$users_dir"}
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

# bindfs mirrors: the same files under another device, with their inode
# numbers, sizes and times passed through.
if command -v bindfs >/dev/null; then
    put mir/a.mid
    put mir/sub/b.mid
    put mir/sub/deeper/c.mid
    mir_before=$(sums mir)
    mkdir mirror
    bindfs mir mirror && mounts+=("$scratch/mirror") || fail "bindfs mir mirror"
    # kestrove: DEST in a mirror of SOURCE's folder is SOURCE.
    expect kestrove_dest_through_a_mirror 254 "error: illegal output file" "$kestrove" mir/a.mid mirror/a.mid
    expect kestrove_source_through_a_mirror 254 "error: illegal output file" "$kestrove" mirror/sub/b.mid mir/sub/b.mid
    [ "$(sums mir)" = "$mir_before" ] || fail "kestrove through a mirror: SOURCE changed"
    # ... and standard output on SOURCE through the mirror gets no line.
    printf 'MThd\0\0\0\6\0' >mir/cut.mid
    cp mir/cut.mid cut.mid
    got=0
    "$kestrove" mir/cut.mid cut.min.mid 1<>mirror/cut.mid || got=$?
    [ "$got" -eq 248 ] || fail "kestrove_standard_output_on_source_through_a_mirror: exit $got, expected 248"
    cmp -s mir/cut.mid cut.mid || fail "kestrove_standard_output_on_source_through_a_mirror: lines written into SOURCE"
    rm mir/cut.mid cut.mid cut.min.mid

    # A mirror of a SOURCE folder put below DEST_DIR after a first run: its
    # files fail, nothing is written through it.
    "$folder" -o mout mir >/dev/null || fail "a first run into mout"
    rm -r mout/sub && mkdir mout/sub
    bindfs mir/sub mout/sub && mounts+=("$scratch/mout/sub") || fail "bindfs mir/sub mout/sub"
    expect dest_subfolder_is_a_mirror_of_source 1 "failed (-4): sub/b.mid" "$folder" -j 1 -o mout mir
    [ "$(sums mir)" = "$mir_before" ] || fail "dest_subfolder_is_a_mirror_of_source: SOURCE changed"

    # SOURCE_DIR a mirror that caches a name's absence: the run into the
    # mirrored folder is refused even though the mirror had said, a moment
    # before, that the result folder was not there.
    mkdir negative
    bindfs -o negative_timeout=60 mir negative && mounts+=("$scratch/negative") || fail "bindfs negative_timeout"
    stat negative/newout >/dev/null 2>&1
    mir_before=$(sums mir) mir_listing=$(find mir | LC_ALL=C sort)
    expect dest_inside_source_behind_a_cached_absence 2 "refused, nothing written" \
        "$folder" -o mir/newout negative
    [ "$(sums mir; find mir | LC_ALL=C sort)" = "$mir_before"$'\n'"$mir_listing" ] ||
        fail "dest_inside_source_behind_a_cached_absence: SOURCE_DIR changed"

    # In place through a mirror that takes chmod and chown without doing
    # them: a file whose mode and owner cannot be given back is left as it
    # was, and no temporary stays.
    put ign/a.mid
    chown 65534:65534 ign/a.mid && chmod 640 ign/a.mid
    mkdir ignoring
    bindfs --chmod-ignore --chown-ignore ign ignoring && mounts+=("$scratch/ignoring") ||
        fail "bindfs --chmod-ignore --chown-ignore"
    expect in_place_where_chmod_and_chown_are_ignored 1 "left 1" "$folder" --in-place ignoring
    cmp -s ign/a.mid song.mid || fail "in_place_where_chmod_and_chown_are_ignored: a.mid changed"
    [ "$(stat -c '%a %u' ign/a.mid)" = "640 65534" ] ||
        fail "in_place_where_chmod_and_chown_are_ignored: a.mid is now $(stat -c '%a %u' ign/a.mid)"
    [ "$(ls -A ign)" = a.mid ] || fail "in_place_where_chmod_and_chown_are_ignored: left $(ls -A ign)"
elif [ -n "${CI:-}" ]; then
    fail "no bindfs (Debian: bindfs): the mirror rows cannot run"
else
    echo "skipped: the mirror rows: no bindfs (Debian: bindfs)"
fi

# Another mount below DEST_DIR, of any folder (a bind mount of the same
# file system, a tmpfs of its own device), is never written through.
"$folder" -o out2 src >/dev/null || fail "a first run into out2"
mkdir elsewhere
mount --bind elsewhere out2/sub && mounts+=("$scratch/out2/sub") || fail "mount --bind"
expect dest_subfolder_is_another_mount 1 "error: DEST folder sub is another mount: nothing is written through it" \
    "$folder" -o out2 src
[ -z "$(ls -A elsewhere)" ] || fail "dest_subfolder_is_another_mount: wrote $(ls -A elsewhere)"
umount out2/sub && unset 'mounts[-1]'
mount -t tmpfs tmpfs out2/sub && mounts+=("$scratch/out2/sub") || fail "mount tmpfs"
expect dest_subfolder_is_another_device 1 "error: DEST folder sub is another mount: nothing is written through it" \
    "$folder" -o out2 src
[ -z "$(ls -A out2/sub)" ] || fail "dest_subfolder_is_another_device: wrote $(ls -A out2/sub)"
[ "$(sums src)" = "$before" ] || fail "other mounts: SOURCE changed"

# Append-only folders (chattr +a, where the file system has the flag): no
# rename can happen there, so nothing is begun and no temporary is left.
mkdir -p ap/sub apdest && put ap/a.mid && put ap/sub/b.mid
if chattr +a ap/sub apdest 2>/dev/null; then
    flagged+=("$scratch/ap/sub" "$scratch/apdest")
    expect in_place_append_only_folder 1 "sub is append-only or immutable: nothing in it can be renamed" "$folder" --in-place ap
    cmp -s ap/a.mid song.min.mid || fail "in_place_append_only_folder: a.mid not replaced"
    [ "$(ls -A ap/sub)" = b.mid ] || fail "in_place_append_only_folder: left $(ls -A ap/sub)"
    expect dest_dir_append_only 2 "DEST_DIR apdest is append-only or immutable: nothing in it can be renamed" \
        "$folder" -o apdest ap
    [ -z "$(ls -A apdest)" ] || fail "dest_dir_append_only: left $(ls -A apdest)"
fi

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
# ... in a folder spelled otherwise, through a link, in Greek (a final
# sigma folds with the others) and in Cyrillic folders.
put stick/t/a.mid
put stick/t/ΣΟΦΟΣ.mid
put stick/Песни/Этюд.mid
ln -s "$scratch/stick/T/A.MID" link.mid
stick_before=$(sums stick)
expect kestrove_other_folder_spelling 254 "error: illegal output file" "$kestrove" stick/t/a.mid stick/T/./A.MID
expect kestrove_link_to_another_spelling 254 "error: illegal output file" "$kestrove" stick/t/a.mid link.mid
expect kestrove_final_sigma 254 "error: illegal output file" "$kestrove" stick/t/ΣΟΦΟΣ.mid stick/t/σοφος.mid
expect kestrove_cyrillic_folders 254 "error: illegal output file" "$kestrove" stick/Песни/Этюд.mid stick/ПЕСНИ/./этюд.mid
[ "$(sums stick)" = "$stick_before" ] || fail "exFAT: kestrove changed SOURCE"

# kestrove-folder: DEST_DIR another spelling of SOURCE_DIR, or inside it.
expect folder_dest_is_source_in_other_case 2 "$refused" "$folder" -o stick/SONGS stick/Songs
expect folder_source_in_other_case 2 "$refused" "$folder" -o stick/Songs stick/SONGS
expect folder_dest_inside_source_in_other_case 2 "$refused" "$folder" -o stick/SONGS/new stick/Songs
expect folder_sources_of_one_run_in_other_case 2 "overlap: one holds the other" "$folder" stick/Songs stick/SONGS
mkdir -p stick/ΣΟΦΟΣ && cp song.mid stick/ΣΟΦΟΣ/x.mid
stick_before=$(sums stick)
expect folder_dest_inside_source_by_final_sigma 2 "$refused" "$folder" -o stick/σοφος/out stick/ΣΟΦΟΣ
[ "$(sums stick)" = "$stick_before" ] || fail "exFAT: SOURCE changed"
expect folder_sibling_on_the_stick 0 "converted 2, failed 0" "$folder" stick/Songs

# One lock whatever the spelling: exFAT through FUSE gives each spelling of
# a folder an inode, and a flock, of its own, but one lock entry.  A live
# run's entry (a process of this boot with its start time) refuses a run
# through another spelling, in either mode; a dead one's is replaced.
sleep 300 & sleeper=$!
printf '%s %s %s\n' "$(cat /proc/sys/kernel/random/boot_id)" "$sleeper" \
    "$(sed 's/.*) //' /proc/$sleeper/stat | cut -d' ' -f20)" >stick/Songs/.kestrove-lock
mkdir -p stick/out && cp stick/Songs/.kestrove-lock stick/out/.kestrove-lock
stick_before=$(sums stick)
expect lock_in_place_other_spelling 2 "is in use by another kestrove-folder run" "$folder" --in-place stick/SONGS
expect lock_dest_other_spelling 2 "is in use by another kestrove-folder run" "$folder" -o stick/OUT stick/Songs
[ "$(sums stick)" = "$stick_before" ] || fail "exFAT lock: something changed"
kill "$sleeper" && wait "$sleeper" 2>/dev/null
expect lock_of_a_dead_run_replaced 0 "replaced 2, unchanged 0" "$folder" --in-place stick/SONGS
# Listed, not looked up: each spelling caches its own lookups.
! ls -A stick/Songs | grep -qx .kestrove-lock || fail "lock_of_a_dead_run_replaced: the entry stays"
rm -rf stick/out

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

# The same with names that fold only in Greek: ΣΟΦΟΣ and σοφος from ext4.
mkdir greek && cp song.mid greek/ΣΟΦΟΣ.mid && cp "$example" greek/σοφος.mid
expect folded_greek_names 1 "error: DEST_DIR ignores letter case: this name is taken by the result of ΣΟΦΟΣ.mid" \
    "$folder" -o stick/greek greek
results=$(find stick/greek -type f ! -name .kestrove-folder | wc -l)
[ "$results" -eq 1 ] || fail "folded_greek_names: $results results, 1 converted"

# A second run through another spelling of a folder that a run is working
# on is refused before it changes anything: the first run, held at a point
# of its own, starts the second and keeps its exit status; then the first
# finishes as if alone.  In place on stick/Songs, and into stick/lkout.  Last
# on the stick: where the second run is let in, the FUSE daemon may crash.
second_run_while_held() {
    local name=$1 at=$2 second=$3
    shift 3
    rm -f second.status second.out
    KESTROVE_HOOK_AT=$at KESTROVE_HOOK_RUN="$second >second.out 2>&1; echo \$? >second.status" \
        "$hooked" "$@" >first.out 2>&1
    local first=$?
    [ "$(cat second.status 2>/dev/null)" = 2 ] ||
        fail "$name: the second run exited $(cat second.status 2>/dev/null), not 2: $(cat second.out 2>/dev/null)"
    [ "$first" -eq 0 ] || fail "$name: the first run exited $first: $(cat first.out)"
}
rm -rf stick/out
put lk/a.mid
second_run_while_held lock_in_place_through_another_letter_case temporary \
    "'$folder' --in-place '$scratch/stick/SONGS'" --in-place -j 1 stick/Songs
cmp -s stick/Songs/a.mid song.min.mid || fail "lock_in_place_through_another_letter_case: a.mid not replaced"
[ -z "$(find stick/Songs -name '.*.tmp' -o -name '.kestrove-*')" ] ||
    fail "lock_in_place_through_another_letter_case: left $(find stick/Songs -name '.*')"
# Into a folder no spelling of which was used before.  Through stick/OUT
# and stick/out, used and removed by the rows above, the second run sees
# a marker that "is not a plain file", and then exfat-fuse answers
# "Transport endpoint is not connected" for stick/out, so that the first
# run fails; a fresh stick does not do so.
second_run_while_held lock_dest_dir_through_another_letter_case held \
    "'$folder' -o '$scratch/stick/LKOUT' '$scratch/lk'" -j 1 -o stick/lkout lk
[ "$(find stick/lkout -type f ! -name .kestrove-folder | wc -l)" -eq 1 ] ||
    fail "lock_dest_dir_through_another_letter_case: $(find stick/lkout -type f | wc -l) files in stick/lkout"

# An overlay whose upper folder is SOURCE_DIR: DEST_DIR inside the overlay
# is inside SOURCE_DIR, though no identity says so.  The overlay's folder
# shows the upper one's inode number, size and modification time on a
# device of its own, as a FUSE mirror does: refused before anything is
# written.
mkdir ov && mount -t tmpfs tmpfs ov && mounts+=("$scratch/ov") || fail "mount tmpfs"
mkdir ov/lower ov/upper ov/work ov/merged
put ov/upper/a.mid
put ov/upper/sub/b.mid
if mount -t overlay overlay -o lowerdir=ov/lower,upperdir=ov/upper,workdir=ov/work ov/merged; then
    mounts+=("$scratch/ov/merged")
    upper_before=$(sums ov/upper; find ov/upper | LC_ALL=C sort)
    expect overlay_upper_is_source 2 "lies inside it or holds it: refused, nothing written" \
        "$folder" -o ov/merged/out ov/upper
    expect overlay_upper_holds_dest 2 "lies inside it or holds it: refused, nothing written" \
        "$folder" -o ov/merged/sub/out ov/upper
    [ ! -e ov/upper/out ] && [ ! -e ov/upper/sub/out ] || fail "overlay: made a folder in SOURCE"
    [ "$(sums ov/upper; find ov/upper | LC_ALL=C sort)" = "$upper_before" ] || fail "overlay: SOURCE changed"
else
    fail "mount -t overlay"
fi

# A DEST folder bind-mounted over a SOURCE folder that holds a file named
# like a temporary: its files fail, and that file stays.
put bsrc/a.mid
put bsrc/sub/b.mid
echo mine >bsrc/sub/.kestrove-0123456789abcdef.tmp
"$folder" -o bout bsrc >/dev/null || fail "a first run into bout"
mount --bind bsrc/sub bout/sub && mounts+=("$scratch/bout/sub") || fail "mount --bind"
expect dest_folder_bound_over_a_source_folder 1 \
    "error: DEST folder sub is a folder of SOURCE_DIR: nothing is written there" "$folder" -o bout bsrc
[ "$(cat bsrc/sub/.kestrove-0123456789abcdef.tmp)" = mine ] || fail "bind mount: a SOURCE file was removed"

# A DEST_DIR where the marker cannot be made says so.
mkdir ro && mount -t tmpfs -o ro tmpfs ro && mounts+=("$scratch/ro") || fail "mount tmpfs ro"
expect marker_on_a_read_only_file_system 2 ".kestrove-folder cannot be made: Read-only file system" \
    "$folder" -o ro bsrc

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
# Into a DEST_DIR there: the files that do not fit fail, naming the cause.
mkdir fullsrc && cp long.mid fullsrc/a.mid && cp long.mid fullsrc/b.mid && cp long.mid fullsrc/c.mid
expect dest_dir_full_file_system 1 "error: the output file cannot be written: No space left on device" \
    "$folder" -j 1 -o full/out fullsrc
[ -z "$(find full/out -name '*.tmp')" ] || fail "dest_dir_full_file_system: a temporary left"
# A folder mounted read-only: one line for the folder, its files left.
mkdir -p rw/sub robind && put rw/a.mid && put rw/sub/b.mid
mount --bind rw/sub robind && mounts+=("$scratch/robind") && mount -o remount,bind,ro robind || fail "read-only bind mount"
expect in_place_read_only_folder 1 "left, every file in the folder: robind" "$folder" --in-place robind
cmp -s rw/sub/b.mid song.mid || fail "in_place_read_only_folder: b.mid changed"
# Run as another user: a file it may write but whose owner it cannot give
# back is left; one it owns is replaced.
# The other user must reach the folder by its whole path: under a private
# TMPDIR (mode 0700) it is made in /tmp instead, and where neither is
# reachable the row says why it is skipped.
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
chmod 711 "$scratch"
users=$scratch/users
if ! command -v setpriv >/dev/null; then
    echo "skipped: in_place_owner_not_given_back: no setpriv (Debian: util-linux)"
elif ! as_other test -x "$scratch" && ! { users_dir=$(mktemp -d /tmp/kestrove-users-XXXXXX) &&
    chmod 711 "$users_dir" && users=$users_dir/users && as_other test -x "$users_dir"; }; then
    echo "skipped: in_place_owner_not_given_back: user 65534 reaches neither $scratch nor a folder in /tmp"
else
    mkdir -p "$users" && chmod 777 "$users" && put "$users/root.mid" && put "$users/own.mid"
    chmod 666 "$users/root.mid" && chown 65534:65534 "$users/own.mid"
    expect in_place_owner_not_given_back 1 "why: its owner, group or ACL cannot be given back" \
        as_other "$folder" --in-place "$users"
    cmp -s "$users/root.mid" song.mid || fail "in_place_owner_not_given_back: root.mid changed"
    cmp -s "$users/own.mid" song.min.mid || fail "in_place_owner_not_given_back: own.mid not replaced"
    [ "$(stat -c %u "$users/root.mid")" -eq 0 ] || fail "in_place_owner_not_given_back: root.mid's owner changed"
    [ "$(ls -A "$users" | wc -l)" -eq 2 ] || fail "in_place_owner_not_given_back: left $(ls -A "$users")"
fi

if [ "$failures" -gt 0 ]; then
    echo "mounts: $failures failed"
    exit 1
fi
echo "mounts: all passed"
