#!/usr/bin/env bash
# The real Windows program under Wine at 96, 120 and 144 dpi (100 %, 125 % and 150 %), set by
# Wine's LogPixels: the program, DPI aware, must lay its window out at that scale, every field
# inside the window and every text whole. Then the same window moved, while it runs, from 96 to
# 120 and on to 144 dpi, as onto monitors of other DPIs (which Wine cannot do itself: the window
# is moved by DPI_CHANGE_FRAME, the program's window with the move made in its own process), and
# held to the same checks at each. A screenshot of each is kept.
#   dpi_test.sh PROGRAM WINDOW_GEOMETRY DPI_CHANGE_FRAME ARTIFACT_DIR
# Needs a Wine prefix with its server running and an X server, named by WINEPREFIX and DISPLAY
# (scripts/test-windows.sh sets them); exits 77, skipped, without them.
set -u
program=$1
window_geometry=$2
dpi_change_frame=$3
artifacts=$4

if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "skipped: needs WINEPREFIX and DISPLAY; run scripts/test-windows.sh"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-wine-dpi.XXXXXX")
program_pid=
# Wine reads the setting from either key, depending on its version.
set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
cleanup() {
    exec 3>&-
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    wait 2>/dev/null
    set_dpi 96 # the other tests of the prefix expect the layout's own pixels
    rm -rf "$work"
}
trap cleanup EXIT

failed=0
# How the window came to its DPI, for the messages and the screenshots' names.
how=at
fail() {
    echo "FAIL $how $dpi dpi: $*"
    failed=1
}

# A layout length at the DPI, rounded as the toolkit's FromDIP rounds (MulDiv: half away from 0).
at_dpi() {
    echo $((($1 * dpi + 48) / 96))
}

# shellcheck source=frame_window.sh
. "$(dirname "$0")/frame_window.sh"

# role, then x y width height as drawn (-: the toolkit's or the text's choice, not checked)
expected_places="clock 152 88 98 24
date 16 88 128 22
temperature 120 152 136 24
humidity 160 192 100 -
reading-time 160 224 100 -
port-status 136 272 128 22
line 8 312 256 22
port-list 8 272 123 -
title 24 8 - -
channel 32 160 - -
credits 64 120 - -"

# Holds the window to the layout at $dpi: its places from outside the program, every field's
# text inside its room, and, on a screenshot kept as ARTIFACT_DIR/SHOT_NAME.png, every label's
# text clear of the label's edge.
#   check_window WINDOW SHOT_NAME
check_window() {
    local window=$1 shot=$artifacts/$2.png
    wine "$window_geometry" >"$work/geometry.txt" 2>/dev/null </dev/null || fail "no geometry"
    tr -d '\r' <"$work/geometry.txt" >"$work/places.txt"
    echo "--- $how $dpi dpi:"
    cat "$work/places.txt"

    grep -qx "client $(at_dpi 274) $(at_dpi 352)" "$work/places.txt" || fail "client area"
    read -r _ client_w client_h < <(grep '^client ' "$work/places.txt")
    while read -r role x y w h; do
        read -r _ gx gy gw gh < <(grep "^$role " "$work/places.txt")
        [ "$gx $gy" = "$(at_dpi "$x") $(at_dpi "$y")" ] || fail "$role at $gx,$gy"
        [ "$w" = - ] || [ "$gw" = "$(at_dpi "$w")" ] || fail "$role $gw wide"
        [ "$h" = - ] || [ "$gh" = "$(at_dpi "$h")" ] || fail "$role $gh high"
        # The port list's window reaches down over its closed drop-down list: width only.
        [ $((gx + gw)) -le "$client_w" ] || fail "$role leaves the window on the right"
        [ "$role" = port-list ] || [ $((gy + gh)) -le "$client_h" ] || fail "$role leaves the window"
    done <<<"$expected_places"
    # Every character of a field inside the room the field gives its text, as the field lays
    # the text out in its own font.
    while read -r _ role text_left text_right room_left room_right; do
        [ "$text_left" -ge "$room_left" ] && [ "$text_right" -le "$room_right" ] ||
            fail "$role cuts its text: it runs from $text_left to $text_right, room $room_left to $room_right"
    done < <(grep '^text ' "$work/places.txt")

    mkdir -p "$artifacts"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shot" || fail "no screenshot"
    echo "screenshot: $shot"
    # A label's text, as drawn: Windows may draw a glyph's smoothed edge a pixel past the width
    # the font reports, and the label cuts what falls outside it. Its last column of pixels must
    # be background, the colour of the window's top left corner.
    background=$(convert "$shot" -format '%[pixel:p{0,0}]' info:)
    for role in title channel credits; do
        read -r _ gx gy gw gh < <(grep "^$role " "$work/places.txt")
        colours=$(convert "$shot" +repage -crop "1x$gh+$((gx + gw - 1))+$gy" +repage -unique-colors \
            -format '%[pixel:p{0,0}] %w' info:)
        [ "$colours" = "$background 1" ] || fail "$role: its text reaches its last column of pixels"
    done
}

for dpi in 96 120 144; do
    set_dpi "$dpi"
    wine "$program" >"$work/out.txt" 2>"$work/err.txt" </dev/null &
    program_pid=$!
    window=$(wait_for_frame_window)
    if [ -z "$window" ]; then
        fail "no window mapped"
        continue
    fi
    sleep 1
    check_window "$window" "sensor433-wine-$dpi-dpi"

    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=
done

# The move to another monitor's DPI: the toolkit rescales the fonts and tells the window, which
# lays itself out again. Each DPI on the frame's standard input is one move.
how="moved to"
dpi=96
set_dpi 96
mkfifo "$work/moves"
wine "$dpi_change_frame" <"$work/moves" >"$work/moved.txt" 2>"$work/err.txt" &
program_pid=$!
exec 3>"$work/moves"
window=$(wait_for_frame_window)
if [ -z "$window" ]; then
    fail "no window mapped"
else
    for dpi in 120 144; do
        echo "$dpi" >&3
        for _ in $(seq 100); do
            tr -d '\r' <"$work/moved.txt" | grep -qx "placed at $dpi dpi" && break
            sleep 0.1
        done
        if ! tr -d '\r' <"$work/moved.txt" | grep -qx "placed at $dpi dpi"; then
            fail "the window did not lay itself out again"
            continue
        fi
        sleep 1
        check_window "$window" "sensor433-wine-moved-to-$dpi-dpi"
    done
fi
# The end of the input closes the window.
exec 3>&-
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the window did not close at the end of its input"
kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=

[ "$failed" -eq 0 ] && echo "ok: laid out at 96, 120 and 144 dpi, and moved from 96 to 120 and 144 dpi"
exit "$failed"
