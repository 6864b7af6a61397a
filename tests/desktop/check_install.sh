#!/bin/sh
# Installs the build into a scratch DESTDIR with prefix /usr and checks that the program,
# the desktop entry and the icons land where the freedesktop conventions look for them.
#
#   tests/desktop/check_install.sh CMAKE BUILD_DIR SOURCE_DIR [PROGRAM_FILE]
#
# PROGRAM_FILE is the built program when the build defines it. Exits 0 when all is in
# place, 1 on a fault, and 77 (skipped) when everything else is in place but the program
# cannot be checked because it is not built (yet).
set -eu

cmake=$1
build=$2
source=$3
program=${4:-}
name=lanternvale-platformer
skip=77

if [ -n "$program" ] && [ ! -f "$program" ]; then
    # cmake --install would fail on the missing file; nothing else can be checked either.
    echo "SKIP: $program is not built"
    exit $skip
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lv-install-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

DESTDIR="$scratch" "$cmake" --install "$build" --prefix /usr >"$scratch.log" 2>&1 || {
    cat "$scratch.log"; rm -f "$scratch.log"; echo "FAIL: cmake --install failed"; exit 1
}
rm -f "$scratch.log"

root="$scratch/usr"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The same bytes as in the source tree.
same() {
    if [ ! -f "$2" ]; then fail "${2#"$scratch"} is missing"
    elif ! cmp -s "$1" "$2"; then fail "${2#"$scratch"} differs from ${1#"$source"/}"
    fi
}

# Width and height from a PNG's header, as "WxH".
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'
}

entry="$root/share/applications/$name.desktop"
same "$source/data/$name.desktop" "$entry"
same "$source/data/icons/$name.svg" "$root/share/icons/hicolor/scalable/apps/$name.svg"
for size in 256 128 64 48; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/$name.png"
    same "$source/data/icons/$size/$name.png" "$icon"
    if [ -f "$icon" ] && [ "$(png_size "$icon")" != "${size}x${size}" ]; then
        fail "${icon#"$scratch"} is $(png_size "$icon"), not ${size}x${size}"
    fi
done

# What the entry names must be what was installed: the menu finds the program on PATH and the icon by name.
if [ -f "$entry" ]; then
    # Every Exec line, the main one and each desktop action's, starts the program.
    for exec_name in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry"); do
        [ "$exec_name" = "$name" ] || fail "the entry starts '$exec_name', not $name"
    done
    icon_name=$(sed -n 's/^Icon=//p' "$entry")
    [ "$icon_name" = "$name" ] || fail "the entry shows the icon '$icon_name', not $name"
fi

if [ -n "$program" ]; then
    installed="$root/bin/$name"
    if [ ! -f "$installed" ]; then fail "/usr/bin/$name is missing"
    elif [ ! -x "$installed" ]; then fail "/usr/bin/$name is not executable"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures fault(s) in the installed layout:"
    (cd "$scratch" && find . -type f | sort)
    exit 1
fi
if [ -z "$program" ]; then
    echo "SKIP: the entry and the icons are in place; the build defines no program to check yet"
    exit $skip
fi
echo "OK: program, desktop entry and icons installed under /usr"
