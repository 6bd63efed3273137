#!/bin/bash
# The library as a user gets it: installed by cmake --install into a scratch
# prefix, the example of kestrove(3) (taken from the page itself) built
# against it by pkg-config (shared, and static with --static) and by
# find_package(kestrove) (both targets), each program then run beside the
# built kestrove on the same files: the same lines, the same exit status,
# the same bytes of DEST.
#
#   consumer_test.sh BUILD_DIR SOURCE_DIR KESTROVE
set -euo pipefail
build=$1 source=$2 tool=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "consumer: FAILED: $*"; trap - EXIT; echo "kept $scratch"; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The page's first example, its roff escapes undone.
sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$source/man/kestrove.3" |
    sed -n '/^\.EX/,/^\.EE/{/^\.E[XE]/d;p}' | sed '/^cc /,$d' |
    sed -e 's/\\-/-/g' -e 's/\\e/\\/g' >"$scratch/example.c"
grep -q 'int main' "$scratch/example.c" || fail "no example in kestrove(3)"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc -Wall -Wextra -Werror -o "$scratch/pc_shared" "$scratch/example.c" \
    $(pkg-config --cflags --libs kestrove) -Wl,-rpath,"$prefix/lib"
cc -Wall -Wextra -Werror -static -o "$scratch/pc_static" "$scratch/example.c" \
    $(pkg-config --static --cflags --libs kestrove)
cmake -S "$source/tests/consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DEXAMPLE="$scratch/example.c" >/dev/null
cmake --build "$scratch/cmake" >/dev/null

# Which library each program loads: the shared ones the prefix's.
for program in pc_shared cmake/example_shared; do
    ldd "$scratch/$program" | grep -q "$prefix/lib/libkestrove.so.1" ||
        fail "$program does not load the installed libkestrove.so.1"
done
for program in pc_static cmake/example_static; do
    ! ldd "$scratch/$program" 2>/dev/null | grep -q libkestrove || fail "$program loads libkestrove.so"
done

# The files: the example, one cut short, a missing one; and a wrong count
# of arguments.
cp "$source/examples/scale.mid" "$scratch/scale.mid"
head -c 100 "$source/examples/scale.mid" >"$scratch/short.mid"
run() { # run DIR PROGRAM ARGS...: stdout, then the exit status
    local dir=$1 program=$2 status=0
    shift 2
    (cd "$dir" && "$program" "$@") || status=$?
    echo "status $status"
}
for args in "scale.mid out.mid" "short.mid out.mid" "missing.mid out.mid" "scale.mid" "scale.mid scale.mid"; do
    mkdir -p "$scratch/tool"
    cp "$scratch"/*.mid "$scratch/tool/"
    expected=$(run "$scratch/tool" "$tool" $args)
    for program in pc_shared pc_static cmake/example_shared cmake/example_static; do
        dir=$scratch/run_${program//\//_}
        mkdir -p "$dir" && cp "$scratch"/*.mid "$dir/"
        got=$(run "$dir" "$scratch/$program" $args)
        [ "$got" = "$expected" ] || fail "$program $args: '$got', kestrove: '$expected'"
        if [ -f "$scratch/tool/out.mid" ]; then
            cmp "$scratch/tool/out.mid" "$dir/out.mid" || fail "$program $args: DEST differs"
        else
            [ ! -e "$dir/out.mid" ] || fail "$program $args: made a DEST kestrove does not"
        fi
        rm -rf "$dir"
    done
    rm -rf "$scratch/tool"
done
echo "consumer: pkg-config and find_package(kestrove), shared and static: as kestrove"
