# The program's main window under Wine, for the scripts that drive it with xdotool: the visible X
# window of class sensor433 with the largest area, once one is larger than 100 x 100 (Wine maps
# small windows of its own too). Prints nothing while there is none.
# shellcheck shell=bash
frame_window() {
    local id best="" best_area=10000
    for id in $(xdotool search --onlyvisible --class 'sensor433' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        if [ $((WIDTH * HEIGHT)) -gt "$best_area" ]; then
            best=$id
            best_area=$((WIDTH * HEIGHT))
        fi
    done
    echo "$best"
}

# Waits up to 30 s for the main window to be mapped; prints its id, or nothing.
wait_for_frame_window() {
    local window=""
    for _ in $(seq 300); do
        window=$(frame_window)
        [ -n "$window" ] && break
        sleep 0.1
    done
    echo "$window"
}

# Closes the main window as a user would, Alt+F4 on the focused window, and gives the program PID
# (a child of the calling shell) 10 s to end. Sets frame_status to its exit status, or to
# "running" when it has not ended by then.
close_frame_window() {
    local window=$1 pid=$2
    xdotool windowfocus --sync "$window" key alt+F4
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        # shellcheck disable=SC2034 # read by the script that sources this
        frame_status=running
        return
    fi
    wait "$pid"
    # shellcheck disable=SC2034 # read by the script that sources this
    frame_status=$?
}
