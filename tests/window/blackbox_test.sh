#!/usr/bin/env bash
# The real program against the real receiver simulator, worked with the pointer and keyboard:
# com1 is picked from the port list, the program reports the open port on standard output, and
# a screenshot of the window with a reading is kept for people to look at.
#   blackbox_test.sh PROGRAM SIMULATOR CLOSE_WINDOW ARTIFACT_DIR
set -u
program=$1
simulator=$2
close_window=$3
artifacts=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-blackbox.XXXXXX")
# Absolute, or the program would ignore it as XDG_CONFIG_HOME and look in the user's own.
[[ $work == /* ]] || work=$PWD/$work
simulator_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$simulator_pid" ] && kill "$simulator_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- program output:"
    cat "$work/out.txt" 2>/dev/null
    exit 1
}

link="$work/sensor433/ports/com1"
"$simulator" --link "$link" --seed 7 --first-delay 0.5 --interval 1 >/dev/null &
simulator_pid=$!
for _ in $(seq 100); do
    [ -L "$link" ] && break
    sleep 0.05
done
[ -L "$link" ] || fail "the simulator made no port"

XDG_CONFIG_HOME="$work" "$program" >"$work/out.txt" &
program_pid=$!
window=
for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.05
done
[ -n "$window" ] || fail "no window mapped"
sleep 0.5

# The port list sits at (8, 272), 123 x 27; its button is at the right end.
xdotool mousemove --window "$window" 123 285 click 1
sleep 0.5
xdotool key Down Return
for _ in $(seq 100); do
    grep -q '^SI com1$' "$work/out.txt" && break
    sleep 0.05
done
expected=$'YES-- com1 \nSI com1'
[ "$(head -n 2 "$work/out.txt")" = "$expected" ] || fail "com1 was not opened as expected"

# Transmissions come every second; after a few the reading is on screen.
sleep 4
mkdir -p "$artifacts"
geometry=$(xdotool getwindowgeometry --shell "$window")
eval "$geometry"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$artifacts/sensor433-reading.png" ||
    fail "no screenshot"

"$close_window" "$window"
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
done
# Never an unbounded wait: a program that hangs fails here, and the clean-up still runs.
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after its window was closed"
wait "$program_pid"
status=$?
program_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
echo "ok: com1 picked, port opened, screenshot in $artifacts/sensor433-reading.png"
