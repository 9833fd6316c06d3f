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
