# shellcheck shell=bash
# Sourced by the scripts and tests that work the program's window from outside with xdotool:
# find a process's window, pick a port from the port list, wait for a line of output. The port
# list's place comes from the program's own layout, app/layout.h.

window_driver_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# place NAME: prints the x, y, width and height of the layout's place NAME (PortListPlace, ...),
# read from app/layout.h; fails when the layout has no such place.
place() {
    local numbers
    numbers=$(sed -n "s/^constexpr Place $1{\([-0-9, ]*\)};.*/\1/p" \
        "$window_driver_root/app/layout.h" | tr -d ,)
    [ -n "$numbers" ] || {
        echo "window-driver: no $1 in app/layout.h" >&2
        return 1
    }
    echo "$numbers"
}

# find_window PID SECONDS: prints the first visible window of process PID, waiting for it at most
# SECONDS; prints nothing and fails when none is mapped by then, or at once when PID has ended
# (a child not yet waited for counts as ended).
find_window() {
    local pid=$1 seconds=$2 window
    for _ in $(seq $((seconds * 20))); do
        window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        if [ -n "$window" ]; then
            echo "$window"
            return 0
        fi
        ps -o stat= -p "$pid" 2>/dev/null | grep -qv '^Z' || return 1
        sleep 0.05
    done
    return 1
}

# pick_port WINDOW STEPS [PAUSE]: picks from the port list as a user does on GTK: a click on the
# list's drop-down button at its right end, PAUSE seconds (0.5) for the list to open, then Down
# STEPS times from the entry selected now, and Return. From the start, 1 picks com1; 0 picks the
# selected entry again.
pick_port() {
    local window=$1 steps=$2 pause=${3:-0.5} x y width height keys=()
    read -r x y width height < <(place PortListPlace) || return 1
    xdotool mousemove --window "$window" $((x + width - 8)) $((y + height / 2)) click 1
    sleep "$pause"
    for ((i = 0; i < steps; i++)); do
        keys+=(Down)
    done
    xdotool key "${keys[@]}" Return
}

# step_port WINDOW ENTRY [PAUSE]: picks entry ENTRY with the list closed, as under Wine: a click
# in the list's text gives it the focus, and each Down steps to the next entry and reports it as
# a pick. (Down and Return in the open list would report the pick twice there.)
step_port() {
    local window=$1 entry=$2 pause=${3:-0.5} x y width height
    read -r x y width height < <(place PortListPlace) || return 1
    xdotool mousemove --window "$window" $((x + width / 3)) $((y + height / 2)) click 1
    sleep "$pause"
    # shellcheck disable=SC2046 # one word a key
    xdotool key $(printf 'Down %.0s' $(seq "$entry"))
}

# wait_for_line FILE PATTERN SECONDS: waits at most SECONDS for a line of FILE to match the
# extended regular expression PATTERN; fails when none does by then.
wait_for_line() {
    local file=$1 pattern=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
