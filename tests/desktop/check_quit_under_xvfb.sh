#!/bin/sh
# The real program under a virtual X server, with the demo game served by the
# local mirror and Debian's headless engine: Return presses Play; closing the
# window while the game runs asks first; declining keeps both running;
# confirming ends both. Exit 77 (skip) when a tool is missing.
# Usage: check_quit_under_xvfb.sh PROGRAM REPO
set -u
program=$1; repo=$2
for tool in xvfb-run xdotool xwininfo python3 /usr/bin/godot3-server; do
    command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 77; }
done
[ -n "${LV_IN_XVFB:-}" ] || LV_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"

scratch=$(mktemp -d)
app=; mirror=
cleanup() {
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null
    [ -n "$mirror" ] && kill "$mirror" 2>/dev/null
    pkill -9 -f -- "--path $scratch" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }
# Waits until the shell command holds, with a generous deadline (the machine may be loaded).
until_true() {
    end=$(( $(date +%s) + 180 ))
    until eval "$1"; do
        [ "$(date +%s)" -ge "$end" ] && return 1
        sleep 0.1
    done
}
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
unset QT_QPA_PLATFORM

python3 "$repo/tools/mirror.py" --project "$repo/tests/fixtures/demo-game" --engine /usr/bin/godot3-server \
    --port 0 --quiet >"$scratch/mirror.out" 2>&1 </dev/null &
mirror=$!
until_true 'grep -q "Mirror ready at" "$scratch/mirror.out"'
LANTERNVALE_CODE_HOST=$(sed -n 's/^Mirror ready at //p' "$scratch/mirror.out")
[ -n "$LANTERNVALE_CODE_HOST" ] || fail "the mirror did not start"
export LANTERNVALE_CODE_HOST

"$program" >"$scratch/app.out" 2>&1 </dev/null &
app=$!
windows() { xdotool search --onlyvisible --name "^Lanternvale Platformer$" 2>/dev/null; }
# The question has a short title of its own.
questions() { xdotool search --onlyvisible --name "^Quit$" 2>/dev/null; }
game_running() { pgrep -f -- "--path $XDG_DATA_HOME/.* --windowed" >/dev/null; }
win=
until_true 'win=$(windows | head -1); [ -n "$win" ]'
[ -n "$win" ] || fail "no window"

xdotool windowfocus --sync "$win"
xdotool key --window "$win" Return
until_true game_running
game_running || fail "Play did not start the game"
sleep 1

# As a window manager's close button does.
python3 "$repo/tests/desktop/wm_close.py" "$win"
until_true '[ -n "$(questions)" ]' || fail "closing the window asked nothing"
xdotool key Escape
until_true '[ -z "$(questions)" ]'
# Time for a wrongful quit to show.
sleep 2
kill -0 "$app" 2>/dev/null || fail "declining quit the launcher"
game_running || fail "declining ended the game"
[ -z "$(questions)" ] || fail "the question stayed open"

python3 "$repo/tests/desktop/wm_close.py" "$win"
until_true '[ -n "$(questions)" ]' || fail "closing the window asked nothing the second time"
xdotool key Return
until_true '! kill -0 "$app" 2>/dev/null'
kill -0 "$app" 2>/dev/null && fail "confirming did not quit"
app=
until_true '! game_running'
game_running && fail "the game kept running after the launcher quit"
echo "closing asks while the game runs; declining keeps both; confirming ends both"
