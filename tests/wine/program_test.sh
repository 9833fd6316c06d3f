#!/usr/bin/env bash
# The real Windows program under Wine, against the Linux receiver simulator on its com1, worked
# as a user would: com1 is picked from the port list with the pointer and the keyboard, the
# program reports the open port on standard output, and the reading that the simulator sends
# reaches the window. The window's texts are read through the window system, from outside the
# program; a screenshot is kept for people to look at.
#   program_test.sh PROGRAM WINDOW_TEXTS ARTIFACT_DIR
# Needs a Wine prefix with its server running, an X server and the Linux simulator, named by
# WINEPREFIX, DISPLAY and SENSOR433_SIM (scripts/test-windows.sh sets them); exits 77, skipped,
# without them.
set -u
# shellcheck source=../../scripts/start-simulator.sh
. "$(dirname "$0")/../../scripts/start-simulator.sh"
# shellcheck source=../../scripts/window-driver.sh
. "$(dirname "$0")/../../scripts/window-driver.sh"
program=$1
window_texts=$2
artifacts=$3

if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ] || [ ! -x "${SENSOR433_SIM:-}" ]; then
    echo "skipped: needs WINEPREFIX, DISPLAY and SENSOR433_SIM; run scripts/test-windows.sh"
    exit 77
fi

make_work_folder wine-program || exit 1
fail() {
    echo "FAIL: $*"
    echo "--- program output:"
    cat -A "$work/out.txt" 2>/dev/null
    echo "--- window texts:"
    cat "$work/texts.txt" 2>/dev/null
    exit 1
}

# What the window reads from the outside: "role<TAB>text" lines.
texts() {
    wine "$window_texts" >"$work/texts.txt" 2>/dev/null </dev/null
}
shown() {
    grep -qxF "$1"$'\t'"$2" "$work/texts.txt"
}

# One fixed sensor line, a transmission of it every second: channel 2, 23.4 degrees, 61 %.
line="Canal,2,        234,          61,         3"
link=$WINEPREFIX/dosdevices/com1
start_simulator "$work/simulator.out" "$SENSOR433_SIM" "$link" --line "$line" --first-delay 0.5 \
    --interval 1 || fail "the simulator made no com1"

# Standard error too goes to a file: a Wine process started from here would otherwise keep
# ctest's output pipe open.
wine "$program" >"$work/out.txt" 2>"$work/err.txt" </dev/null &
program_pid=$!
# shellcheck source=frame_window.sh
. "$(dirname "$0")/frame_window.sh"
window=$(wait_for_frame_window)
[ -n "$window" ] || fail "no window mapped"
sleep 1

# Wine, with no window manager to draw a frame, maps the client area alone, so the layout's
# places are the window's own.
step_port "$window" 1
wait_for_line "$work/out.txt" '^SI com1' 10
# Standard output is in text mode on Windows: each line ends in CR LF there.
expected=$'YES-- com1 \r\nSI com1\r\n'
[ "$(cat "$work/out.txt"; echo .)" = "$expected." ] || fail "com1 was not opened as expected"

reading=
for _ in $(seq 100); do
    texts && shown temperature "23.4 ºC" && reading=yes && break
    sleep 0.1
done
[ -n "$reading" ] || fail "no reading in the window"
shown channel "Canal 2" || fail "channel not shown"
shown humidity "61%" || fail "humidity not shown"
shown port-status "com1 :9600,8,N,1" || fail "port status not shown"
shown line "$line" || fail "the receiver's line not shown"
grep -qxE $'reading-time\t[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' "$work/texts.txt" ||
    fail "no time of reading"

# The task bar's icon: the program's own, from its resources, which Wine hands on to the X
# window (not Wine's default); the title stays empty.
ico=$(dirname "$0")/../../packaging/windows/sensor433.ico
icon=$("$(dirname "$0")/window_icon.py" "$window" "$ico" 2 2>&1) || fail "$icon"
title=$(xprop -id "$window" -notype WM_NAME | sed -n 's/^WM_NAME = //p')
[ -z "$title" ] || [ "$title" = '""' ] || fail "the window has a title: $title"

mkdir -p "$artifacts"
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$artifacts/sensor433-wine.png" ||
    fail "no screenshot"

# Closed as a user would: Alt+F4 on the focused window.
close_frame_window "$window" "$program_pid"
[ "$frame_status" != running ] || fail "still running 10 s after Alt+F4"
program_pid=
[ "$frame_status" -eq 0 ] || fail "exit status $frame_status"
echo "ok: com1 picked, reading shown, $icon, screenshot in $artifacts/sensor433-wine.png"
