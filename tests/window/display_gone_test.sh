#!/usr/bin/env bash
# The real program with a port open, ended past its own close: its X server killed, its window
# killed from outside (xdotool windowkill, as a desktop's "force quit" does), or SIGKILL. The
# toolkit ends the process with _exit when the display goes, so no exit handler runs; each time the
# line must come back as it was found (stty -g) and out of exclusive use (TIOCGEXCL 0).
#   display_gone_test.sh PROGRAM SIMULATOR
# Starts an X server of its own for each case (it kills one of them), so it needs no DISPLAY.
set -u
# shellcheck source=line_checks.sh
. "$(dirname "$0")/line_checks.sh"
program=$1
simulator=$2

server_pid=
also_stop() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null; }
make_work_folder display || exit 1
fail() {
    report_failure "($case) $*" "$work/out.txt"
    exit 1
}
said_open() { grep -q '^SI com1$' "$work/out.txt"; }
given_back() { line_as_found "$device" "$found"; }

# start_server NAME: an X server of its own on a free display, which it writes to the file NAME
# once it accepts clients (a line of its own); sets server_pid and DISPLAY.
start_server() {
    local display=$work/$1.display
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$display" \
        2>"$work/$1.server.log" &
    server_pid=$!
    written() { grep -qx '[0-9][0-9]*' "$display" 2>/dev/null; }
    until_true 100 written || fail "the X server did not start"
    DISPLAY=":$(cat "$display")"
    export DISPLAY
}

link="$work/sensor433/ports/com1"
start_simulator "$work/simulator.out" "$simulator" "$link" --seed 5 --first-delay 0.2 \
    --interval 0.3 || fail "the simulator made no port"
device=$(readlink "$link")
# As a reader leaves it: cooked, and a read that waits for a byte (without echo, which the
# program never puts back).
stty -F "$device" sane -echo || fail "stty"
found=$(stty -g -F "$device")

for case in server-killed windowkill sigkill; do
    start_server "$case"
    XDG_CONFIG_HOME="$work" "$program" >"$work/out.txt" &
    program_pid=$!
    window=$(find_window "$program_pid" 10) || fail "no window mapped"
    sleep 0.5
    pick_port "$window" 1
    until_true 50 said_open || fail "the pick did not open the port"
    [ "$(exclusive_use "$device")" = 1 ] || fail "the open port is not in exclusive use"
    case $case in
    server-killed)
        kill -KILL "$server_pid"
        { wait "$server_pid"; } 2>/dev/null
        server_pid=
        ;;
    windowkill) xdotool windowkill "$window" ;;
    sigkill) kill -KILL "$program_pid" ;;
    esac
    until_true 100 ended "$program_pid" || fail "the program did not end"
    { wait "$program_pid"; } 2>/dev/null
    echo "$case: the program ended with status $?"
    program_pid=
    until_true 50 given_back ||
        fail "the line was not given back: $(stty -g -F "$device" 2>&1), found $found, exclusive use $(exclusive_use "$device")"
    if [ -n "$server_pid" ]; then
        kill "$server_pid"
        { wait "$server_pid"; } 2>/dev/null
        server_pid=
    fi
done
echo "ok: the line came back as found, out of exclusive use, after the X server was killed, after xdotool windowkill and after SIGKILL"
