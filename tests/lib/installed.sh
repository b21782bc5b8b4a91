#!/bin/sh
# The library as its users get it: installed with cmake --install into a
# prefix of its own, a program compiled against the installed header with the
# flags pkg-config gives, run.
#   installed.sh install BUILD_DIR PREFIX
#   installed.sh run PREFIX SOURCE shared|static CC [FLAGS...]
#   installed.sh example PREFIX CC [FLAGS...]
# The example takes the program of the installed manual page's EXAMPLE and
# compares what it prints with the output the page shows.
set -eu
mode=$1
shift
case $mode in
install)
    build=$1 prefix=$2
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in include/vexolan.h share/man/man3/vexolan.3; do
        [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
    done
    echo "installed into $prefix"
    ;;
run)
    prefix=$1 source=$2 linking=$3 cc=$4
    shift 4
    pc=$(find "$prefix" -name vexolan.pc | head -n 1)
    [ -n "$pc" ] || { echo "vexolan.pc was not installed"; exit 1; }
    PKG_CONFIG_PATH=$(dirname "$pc")
    export PKG_CONFIG_PATH
    libdir=$(pkg-config --variable=libdir vexolan)
    name=$(basename "$source")
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    case $source in
    *.c) std="-std=c11" ;;
    *) std="-std=c++17" ;;
    esac
    if [ "$linking" = static ]; then
        # libvexolan.a named directly, as pkg-config --static would lead a
        # build system to; the libraries it needs from --static.
        libs="$libdir/libvexolan.a $(pkg-config --static --libs-only-l vexolan | sed 's/-lvexolan//')"
    else
        libs=$(pkg-config --libs vexolan)
    fi
    # shellcheck disable=SC2086
    "$cc" "$std" -Wall -Wextra -Werror -pthread "$@" $(pkg-config --cflags vexolan) \
        -I"$(dirname "$source")" -o "$work/$name.bin" "$source" $libs
    if [ "$linking" = shared ] && ! ldd "$work/$name.bin" | grep -q 'libvexolan\.so'; then
        echo "$name: not linked with the shared library"
        exit 1
    fi
    # The installed program, for the programs that compare with it.
    VEXOLAN_PROGRAM=$prefix/bin/vexolan LD_LIBRARY_PATH=$libdir "$work/$name.bin"
    ;;
example)
    prefix=$1 cc=$2
    shift 2
    page=$prefix/share/man/man3/vexolan.3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # The first .EX block after .SH EXAMPLE is the program, the second its
    # output; roff's \e is a backslash.
    awk '/^\.SH EXAMPLE/ { on = 1; next } /^\.SH/ { on = 0 }
         on && /^\.EX/ { block++; inside = 1; next } /^\.EE/ { inside = 0; next }
         on && inside && block == 1 { print > "'"$work"'/example.c" }
         on && inside && block == 2 { print > "'"$work"'/expected" }' "$page"
    sed -i 's/\\e/\\/g' "$work/example.c"
    [ -s "$work/example.c" ] && [ -s "$work/expected" ] || { echo "no example in $page"; exit 1; }
    PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vexolan.pc | head -n 1)")
    export PKG_CONFIG_PATH
    # shellcheck disable=SC2086
    "$cc" -std=c11 -Wall -Wextra -Werror "$@" $(pkg-config --cflags vexolan) -o "$work/example" \
        "$work/example.c" $(pkg-config --libs vexolan)
    LD_LIBRARY_PATH=$(pkg-config --variable=libdir vexolan) "$work/example" > "$work/printed"
    if diff "$work/expected" "$work/printed"; then
        echo "example: 1 passed, 0 failed"
    else
        echo "example: 0 passed, 1 failed"
        exit 1
    fi
    ;;
*)
    echo "usage: installed.sh install|run|example ..." >&2
    exit 2
    ;;
esac
