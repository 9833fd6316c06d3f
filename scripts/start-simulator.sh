# shellcheck shell=bash
# Sourced by the scripts that run the receiver simulator behind a port link (make run, make
# memcheck, the black-box tests on Linux and under Wine): the simulator's start, and the stop of
# it and the program for their clean-up.

# start_simulator OUTPUT SIMULATOR LINK [OPTIONS...]: starts SIMULATOR in the background with
# --link LINK and the options, its standard output in the file OUTPUT, and sets simulator_pid.
# Waits until LINK leads to the device that this simulator made (the first line it prints),
# at most 10 s: an older link of the same name does not count. Returns 0 then; 1 when the
# simulator ended first, 2 when it made no link in time (it is left running for the caller's
# clean-up to stop).
start_simulator() {
    local output=$1 simulator=$2 link=$3 device
    shift 3
    "$simulator" --link "$link" "$@" >"$output" &
    simulator_pid=$!
    for _ in $(seq 200); do
        device=$(head -n 1 "$output" 2>/dev/null)
        if [ -n "$device" ] && [ "$(readlink "$link")" = "$device" ]; then
            return 0
        fi
        kill -0 "$simulator_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 2
}

# stop_started: stops the program and the simulator whose ids the caller holds in program_pid
# and simulator_pid, and waits for them; an empty id, or a process that has ended, is passed over.
# For a clean-up that runs however the script ends, under set -e too.
stop_started() {
    local pid
    for pid in "${program_pid:-}" "${simulator_pid:-}"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
}
