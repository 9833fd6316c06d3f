#!/usr/bin/env bash
# Starts the real program, waits for its window to be mapped, closes the window as a user
# would, and expects a clean exit with status 0; once without and once with arguments.
set -u
program=$1
close_window=$2

run_once() {
    "$program" "$@" >/dev/null &
    local pid=$! window=""
    for _ in $(seq 200); do
        window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$window" ]; then
        echo "FAIL: no window mapped (arguments: $*)"
        kill "$pid" 2>/dev/null
        return 1
    fi
    sleep 0.3 # let the first timer ticks run
    "$close_window" "$window"
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: still running 5 s after its window was closed (arguments: $*)"
        kill -9 "$pid"
        return 1
    fi
    wait "$pid"
    local status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL: exit status $status (arguments: $*)"
        return 1
    fi
    echo "ok: window mapped, closed, exit status 0 (arguments: $*)"
}

failed=0
run_once || failed=1
run_once --help -x com1 extra words || failed=1
exit $failed
