#!/bin/sh
# Starts the launcher under a virtual X server and checks that it opens exactly
# one window titled "Lanternvale Platformer". Exit 77 (skip) without Xvfb.
# Usage: check_xvfb_window.sh PROGRAM
set -u
program=$1
command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null || { echo "xvfb-run or xwininfo missing"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
unset QT_QPA_PLATFORM LANTERNVALE_CODE_HOST

xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    "$0" & pid=$!
    count=0
    for _ in $(seq 1 600); do
        count=$(xwininfo -root -tree | grep -c "\"Lanternvale Platformer\": (\"")
        [ "$count" -ge 1 ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    sleep 1
    count=$(xwininfo -root -tree | grep -c "\"Lanternvale Platformer\": (\"")
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    echo "windows titled Lanternvale Platformer: $count"
    [ "$count" -eq 1 ]
' "$program"
