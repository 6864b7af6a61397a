#!/usr/bin/env bash
# Builds the Debian package build-package/lanternvale-platformer_<version>_amd64.deb.
#   scripts/package.sh           build it
#   scripts/package.sh --check   build it, then lint it, validate its metadata and
#                                check that the unpacked program starts and finds its libraries
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
    --check) check=1 ;;
    "") ;;
    *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

build="build-package"
# Always from a clean tree: what ships must not depend on an earlier build's leftovers.
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >/dev/null
cmake --build "$build" -j "${LV_JOBS:-4}"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/lanternvale-platformer_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: $deb was not made" >&2; ls "$build" >&2; exit 1; }
echo "Built $deb"
[ "$check" = 1 ] || exit 0

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== lintian"
# Errors fail; warnings are shown for the record.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lv-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
dpkg-deb -x "$deb" "$scratch/root"

echo "== appstreamcli"
metainfo=("$scratch"/root/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "no metainfo in usr/share/metainfo"
for file in "${metainfo[@]}"; do
    [ -f "$file" ] && { appstreamcli validate --no-net "$file" || fail "appstreamcli rejects ${file#"$scratch/root"}"; }
done

echo "== desktop-file-validate"
entry="$scratch/root/usr/share/applications/lanternvale-platformer.desktop"
findings=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects the entry"
[ -z "$findings" ] || fail "desktop-file-validate: $findings"

echo "== the unpacked program"
program="$scratch/root/usr/bin/lanternvale-platformer"
[ -x "$program" ] || fail "usr/bin/lanternvale-platformer is missing or not executable"
if [ -x "$program" ]; then
    missing=$(ldd "$program" | grep "not found" || true)
    [ -z "$missing" ] || fail "shared libraries not found: $missing"
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version) || fail "--version failed"
    [ "$answer" = "Lanternvale Platformer $version" ] || fail "--version answered '$answer'"
fi
for file in usr/share/icons/hicolor/scalable/apps/lanternvale-platformer.svg usr/share/doc/lanternvale-platformer/copyright; do
    [ -f "$scratch/root/$file" ] || fail "$file is missing"
done
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
# Debian's control format: every continuation line of the description starts with
# exactly one space (two would show it as verbatim text).
description=$(dpkg-deb -f "$deb" Description | tail -n +2)
bad=$(printf '%s\n' "$description" | grep -v '^ [^ ]' || true)
[ -z "$bad" ] || fail "description lines not in Debian's format: $bad"
case "$(dpkg-deb -f "$deb" Recommends)" in
    *qt6-wayland*) ;;
    *) fail "the package does not recommend qt6-wayland" ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures fault(s) in $deb" >&2; exit 1; }
echo "OK: $deb is lint-free, valid, and its program starts"
