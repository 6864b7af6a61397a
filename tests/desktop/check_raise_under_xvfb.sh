#!/bin/sh
# The real program on xcb under Xvfb with a window manager: a second start exits 0 and
# the first launcher's window, minimised before, is shown and active again; one window.
# Usage: check_raise_under_xvfb.sh PROGRAM. Exit 77 (skip) without the X tools.
set -u
program=$1
for tool in xvfb-run xdotool xwininfo xprop openbox; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
unset QT_QPA_PLATFORM LANTERNVALE_CODE_HOST XDG_RUNTIME_DIR

# shellcheck disable=SC2016 # the inner shell expands these
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    program=$0
    visible() { xdotool search --onlyvisible --name "^Lanternvale Platformer\$" 2>/dev/null; }
    openbox >/dev/null 2>&1 & wm=$!
    # A window mapped before the window manager runs is never managed by it.
    for _ in $(seq 1 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1
    done
    "$program" 2>/dev/null & pid=$!
    trap "kill \$pid \$wm 2>/dev/null" EXIT
    win=""
    for _ in $(seq 1 600); do
        win=$(visible | head -n1)
        [ -n "$win" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ] && break
        sleep 0.1
    done
    [ -n "$win" ] || { echo "FAIL: no window"; exit 1; }
    xdotool windowminimize "$win"
    for _ in $(seq 1 100); do
        xwininfo -id "$win" | grep -q IsUnMapped && break; sleep 0.1
    done
    xwininfo -id "$win" | grep -q IsUnMapped || { echo "FAIL: the window manager did not minimise the window"; exit 1; }

    "$program" 2>/dev/null; status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: the second start exited $status"; exit 1; }
    for _ in $(seq 1 100); do
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ] && break; sleep 0.1
    done
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ] || { echo "FAIL: the first window is not active again"; exit 1; }
    xwininfo -id "$win" | grep -q IsViewable || { echo "FAIL: the first window is not shown again"; exit 1; }
    count=$(visible | wc -l)
    [ "$count" -eq 1 ] || { echo "FAIL: $count windows"; exit 1; }
    kill -0 $pid || { echo "FAIL: the first launcher is gone"; exit 1; }
    echo "OK: the second start handed over and the first window is raised and active"
' "$program"
