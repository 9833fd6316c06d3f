#!/usr/bin/env bash
# The real program against the real receiver simulator, worked with the pointer and keyboard:
# com1 is picked from the port list, the program reports the open port on standard output, the
# reading appears in the window, and a screenshot of it is kept for people to look at.
#   blackbox_test.sh PROGRAM SIMULATOR CLOSE_WINDOW ARTIFACT_DIR
set -u
# shellcheck source=../../scripts/start-simulator.sh
. "$(dirname "$0")/../../scripts/start-simulator.sh"
# shellcheck source=../../scripts/window-driver.sh
. "$(dirname "$0")/../../scripts/window-driver.sh"
program=$1
simulator=$2
close_window=$3
artifacts=$4

make_work_folder blackbox || exit 1
fail() {
    echo "FAIL: $*"
    echo "--- program output:"
    cat "$work/out.txt" 2>/dev/null
    exit 1
}

link="$work/sensor433/ports/com1"
start_simulator "$work/simulator.out" "$simulator" "$link" --seed 7 --first-delay 0.5 \
    --interval 1 || fail "the simulator made no port"

XDG_CONFIG_HOME="$work" "$program" >"$work/out.txt" &
program_pid=$!
window=$(find_window "$program_pid" 10) || fail "no window mapped"
sleep 0.5

# The reading's temperature, humidity and time fields, as the window shows them before any
# port is open: "--", "humedad" and "time". The clock above them and the port list below change
# on their own, so they stay out of the area compared.
reading_area="160x100+110+150"
shot() {
    import -window "$window" "$1" 2>/dev/null
}
area() { # area SHOT CROP: the reading area of a new screenshot; false when none was taken
    shot "$1" && convert "$1" -crop "$reading_area" +repage "$2"
}
same() { # same A B: true when the two images match pixel for pixel
    [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = "0" ]
}
# Taken once the window has painted itself completely: two shots in a row that match.
area "$work/window.png" "$work/before.png" || fail "no screenshot"
for _ in $(seq 25); do
    sleep 0.2
    area "$work/window.png" "$work/again.png" || fail "no screenshot"
    same "$work/before.png" "$work/again.png" && break
    mv "$work/again.png" "$work/before.png"
done

pick_port "$window" 1
wait_for_line "$work/out.txt" '^SI com1$' 5
expected=$'YES-- com1 \nSI com1'
[ "$(head -n 2 "$work/out.txt")" = "$expected" ] || fail "com1 was not opened as expected"

# Transmissions come every second; the filter lets the third repeat of one through. Wait until
# the reading area shows something else than its initial texts, and keep that screenshot.
shown=
for _ in $(seq 100); do
    area "$work/window.png" "$work/now.png" || fail "no screenshot"
    if ! same "$work/before.png" "$work/now.png"; then
        shown=yes
        break
    fi
    sleep 0.2
done
[ -n "$shown" ] || fail "no reading shown within 20 s"
mkdir -p "$artifacts"
cp "$work/window.png" "$artifacts/sensor433-reading.png"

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
echo "ok: com1 picked, port opened, reading shown, screenshot in $artifacts/sensor433-reading.png"
