# shellcheck shell=bash
# Sourced by the scripts that run the receiver simulator behind a port link (make run, make
# memcheck, the black-box tests on Linux and under Wine): the folder they work in, the
# simulator's start, and the stop of it and the program for their clean-up.

# make_work_folder NAME: makes a folder that only the user may enter (mktemp makes it 0700),
# ${TMPDIR:-/tmp}/sensor433-NAME.XXXXXX, for the simulator's output, the port link and the
# program's configuration, and sets work to its absolute path: a relative TMPDIR gives a relative
# name, and the program takes only an absolute XDG_CONFIG_HOME (it would look in the user's own
# configuration instead). Clears program_pid and simulator_pid, and sets the EXIT trap that stops
# both (stop_started), then what else the caller started (its function also_stop, where it has
# one), and removes the folder unless KEEP_WORK is set, however the script ends.
# Returns 1, having made nothing, when mktemp fails.
make_work_folder() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-$1.XXXXXX") || return 1
    [[ $work == /* ]] || work=$PWD/$work
    # shellcheck disable=SC2034 # set by start_simulator and the caller, read by stop_started
    simulator_pid=
    # shellcheck disable=SC2034
    program_pid=
    trap 'stop_started; if declare -F also_stop >/dev/null; then also_stop; fi
          [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
}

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
