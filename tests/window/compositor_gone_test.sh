#!/usr/bin/env bash
# The real program on Wayland with a port open, and its compositor ended (sway, headless): GTK
# prints "Error reading events from display" and ends the process with _exit, so no exit handler
# runs. The line must come back as it was found (stty -g) and out of exclusive use (TIOCGEXCL 0).
#   compositor_gone_test.sh PROGRAM SIMULATOR      (under dbus-run-session: the pick goes through
#                                                   the accessibility bus, as nothing clicks there)
# sway refuses to run as root, so as root this is skipped (77), and so it is where sway cannot
# start; scripts/test-as-user.sh runs it as an ordinary user.
set -u
# shellcheck source=line_checks.sh
. "$(dirname "$0")/line_checks.sh"
here=$(cd "$(dirname "$0")" && pwd)
program=$1
simulator=$2

if [ "$(id -u)" -eq 0 ]; then
    echo "skipped: sway does not run as root (scripts/test-as-user.sh runs this as an ordinary user)"
    exit 77
fi
if ! command -v sway >/dev/null; then
    echo "FAIL: sway is missing: make test installs it"
    exit 1
fi

sway_pid=
also_stop() { [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null; wait 2>/dev/null; }
make_work_folder wayland || exit 1
fail() {
    report_failure "$*" "$work/out.txt" "$work/err.txt"
    exit 1
}
said_open() { grep -q '^SI com1$' "$work/out.txt"; }
given_back() { line_as_found "$device" "$found"; }

# A compositor of its own, with its sockets in a runtime folder of its own. No X server: the
# accessibility bus is found through an X server's root window before the session's, and there
# it would be another test's, with another program of the same name on it.
unset DISPLAY
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c /dev/null \
    >"$work/sway.log" 2>&1 &
sway_pid=$!
socket_made() { compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" >/dev/null || ended "$sway_pid"; }
until_true 100 socket_made
if ended "$sway_pid" || ! compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" >/dev/null; then
    echo "skipped: sway could not start here:"
    tail -n 5 "$work/sway.log"
    exit 77
fi
socket=$(compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" | head -n 1)

link="$work/sensor433/ports/com1"
start_simulator "$work/simulator.out" "$simulator" "$link" --seed 7 --first-delay 0.2 \
    --interval 0.3 || fail "the simulator made no port"
device=$(readlink "$link")
stty -F "$device" sane -echo || fail "stty"
found=$(stty -g -F "$device")

GDK_BACKEND=wayland WAYLAND_DISPLAY="${socket##*/}" XDG_CONFIG_HOME="$work" \
    "$program" >"$work/out.txt" 2>"$work/err.txt" &
program_pid=$!
"$here/select_port.py" 1 || fail "no pick through the accessibility bus"
until_true 50 said_open || fail "the pick did not open the port"
[ "$(exclusive_use "$device")" = 1 ] || fail "the open port is not in exclusive use"

kill -TERM "$sway_pid"
until_true 100 ended "$program_pid" || fail "the program outlived its compositor"
wait "$program_pid"
echo "the compositor ended; the program ended with status $?: $(tail -n 1 "$work/err.txt")"
program_pid=
until_true 50 given_back ||
    fail "the line was not given back: $(stty -g -F "$device" 2>&1), found $found, exclusive use $(exclusive_use "$device")"
echo "ok: the line came back as found, out of exclusive use, after the Wayland compositor ended"
