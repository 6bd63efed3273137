#!/bin/bash
# CI: the README's two Quick-start commands, read from the README, as a
# stranger runs them on a new machine: a fresh Debian 12 minbase root made
# with debootstrap (no compiler, no CMake, no GoogleTest), a clone of the
# project in root's home, and each command run in chroot with a clean
# environment.  Checks that the first leaves a DEST smaller than the
# example, and that the second ran tests and all of them passed.
#
# Needs root.  The pristine root is kept as a tarball in
# /var/cache/kestrove-ci/ and reused by later runs on this machine; remove
# it to build the root afresh.  The logs stay in build-fresh-root/.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

suite=bookworm
variant=minbase
mirror=http://deb.debian.org/debian
cache=/var/cache/kestrove-ci
pristine=$cache/$suite-$variant.tar

fail() { echo "fresh-root: FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, mount, chroot)"
if ! command -v debootstrap >/dev/null; then
    apt-get update && apt-get install -y --no-install-recommends debootstrap
fi

logs=$PWD/build-fresh-root
rm -rf "$logs" && mkdir -p "$logs"
work=$(mktemp -d /var/tmp/kestrove-fresh-root.XXXXXX)
root=$work/root

# Always, also after a failure or Ctrl-C: unmount whatever is mounted below
# the work folder (also what a failed debootstrap left), deepest first, and
# remove the folder only once nothing is mounted there: a recursive remove
# through the bound /dev would empty the host's /dev.
cleanup() {
    local status=$? mount_point
    trap - EXIT INT TERM
    for mount_point in $(awk -v work="$work/" 'index($2, work) == 1 { print $2 }' /proc/self/mounts | sort -r); do
        umount "$mount_point" || umount --lazy "$mount_point" || true
    done
    if grep -q " $work/" /proc/self/mounts; then
        echo "fresh-root: still mounted below $work, left in place:"
        grep " $work/" /proc/self/mounts
        status=1
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'echo "fresh-root: interrupted"; exit 130' INT
trap 'exit 143' TERM

if [ -f "$pristine" ]; then
    echo "fresh-root: pristine $suite $variant root from $pristine"
    mkdir "$root"
    tar -xf "$pristine" -C "$root" --numeric-owner
else
    debootstrap --variant="$variant" "$suite" "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
        { tail -n 30 "$logs/debootstrap.log"; fail "debootstrap (log in $logs/debootstrap.log)"; }
    mkdir -p "$cache"
    tar -cf "$pristine.part" -C "$root" --numeric-owner .
    mv "$pristine.part" "$pristine"
fi
made=$SECONDS

# Names resolve as on this machine; root needs no sudo, so sudo runs the
# command it is given.
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexec "$@"\n' >"$root/usr/local/bin/sudo"
chmod 755 "$root/usr/local/bin/sudo"
git clone -q "$PWD" "$root/root/kestrove"
echo "fresh-root: commit $(git -C "$root/root/kestrove" rev-parse --short HEAD) in $root/root/kestrove"
# The commands as the clone's README gives them.
build_command=$(cd "$root/root/kestrove" && . .ci/readme.sh && doc_block quick-start-example)
test_command=$(cd "$root/root/kestrove" && . .ci/readme.sh && doc_block quick-start-tests)

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"

# One README command in the clone, with nothing of this shell's environment.
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "cd ~/kestrove && $1"
}

echo "fresh-root: $build_command"
in_root "$build_command" >"$logs/build.log" 2>&1 ||
    { tail -n 40 "$logs/build.log"; fail "the build command (log in $logs/build.log)"; }
built=$SECONDS
chroot "$root" dpkg -s libgtest-dev >/dev/null 2>&1 && fail "the build command installed GoogleTest"
grep -q '^-- kestrove: tests not built: GoogleTest not found' "$logs/build.log" ||
    fail "configure did not say that the tests need GoogleTest"
in_size=$(stat -c %s examples/scale.mid)
dest="$root/root/kestrove/scale.min.mid"
[ -f "$dest" ] || fail "the build command left no scale.min.mid"
out_size=$(stat -c %s "$dest")
[ "$out_size" -lt "$in_size" ] || fail "scale.min.mid has $out_size bytes, not fewer than $in_size"

echo "fresh-root: $test_command"
in_root "$test_command" >"$logs/test.log" 2>&1 ||
    { tail -n 60 "$logs/test.log"; fail "the test command (log in $logs/test.log)"; }
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$logs/test.log" | tail -n 1)
[[ $summary =~ ^100%\ tests\ passed,\ 0\ tests\ failed\ out\ of\ ([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] ||
    fail "ctest's summary is '$summary', expected all of more than 0 tests passed"

echo "fresh-root: examples/scale.mid $in_size -> $out_size bytes; $summary"
echo "fresh-root: root $((made - start)) s, build command $((built - made)) s, test command $((SECONDS - built)) s"
