#!/usr/bin/env bash
# make run's script keeps the user's own desktop settings while the port links stay private: a
# user who asked GTK for the dark theme in gtk-3.0/settings.ini sees a dark window, and one who
# did not sees the light one; the user's own com1 link is neither used nor touched, and nothing
# is left in the user's configuration. Runs its own X server.
#   run_keeps_user_look_test.sh BUILD_DIR [ARTIFACT_DIR]
if [ -z "${SENSOR433_TEST_X:-}" ]; then
    exec env SENSOR433_TEST_X=1 xvfb-run -a -s "-noreset -screen 0 1024x768x24" "$0" "$@"
fi
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"
build=$(realpath "$1")
artifacts=${2:-}
script=$root/scripts/run-with-simulator.sh

# A user of their own, with a com1 link of their own and, for the dark run, GTK's dark theme.
home=$work/home
user_config=$home/.config
mkdir -p "$user_config/sensor433/ports" "$user_config/gtk-3.0"
ln -s /dev/ttyS9 "$user_config/sensor433/ports/com1"
echo "keep" >"$user_config/sensor433/settings"

# run_once NAME: runs the script until its window shows, takes a screenshot of the window into
# $work/NAME.png and prints the window's mean lightness (0 black ... 1 white); the script is
# then ended with SIGTERM (a background job of a script ignores SIGINT, which Ctrl+C would send).
run_once() {
    local name=$1 pid window= lightness
    env -u XDG_CONFIG_HOME HOME="$home" TMPDIR="$work" "$script" "$build" >"$work/$name.out" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --classname '^arpa\.home\.sensor433$' 2>/dev/null |
            head -n 1)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "FAIL: $name: no window of the class arpa.home.sensor433 showed" >&2
        cat "$work/$name.out" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 1
    fi
    # The port link the program sees: the simulator's, in a folder that is not the user's.
    sleep 1
    import -window "$window" "$work/$name.png" 2>/dev/null
    [ -n "$artifacts" ] && mkdir -p "$artifacts" && cp "$work/$name.png" "$artifacts/"
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null
    lightness=$(convert "$work/$name.png" -colorspace Gray -format '%[fx:mean]' info:)
    echo "$name: the window's mean lightness is $lightness" >&2
    echo "$lightness"
}

light=$(run_once light) || failures=$((failures + 1))
printf '[Settings]\ngtk-application-prefer-dark-theme=true\n' >"$user_config/gtk-3.0/settings.ini"
dark=$(run_once dark) || failures=$((failures + 1))

below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 < b + 0) }'; }
if [ -n "$light" ] && [ -n "$dark" ]; then
    check "the window is light without the user's settings ($light)" below 0.6 "$light"
    check "the window is dark with the user's dark theme ($dark)" below "$dark" 0.35
fi
check "the user's com1 link is left as it was" \
    test "$(readlink "$user_config/sensor433/ports/com1")" = /dev/ttyS9
check "the user's ports folder holds only their link" \
    test "$(ls -A "$user_config/sensor433/ports")" = com1
check "the user's own files stay" test "$(cat "$user_config/sensor433/settings")" = keep
check "nothing new in the user's configuration" \
    test "$(cd "$user_config" && find . | sort | tr '\n' ' ')" = \
    ". ./gtk-3.0 ./gtk-3.0/settings.ini ./sensor433 ./sensor433/ports ./sensor433/ports/com1 ./sensor433/settings "
check "the private folder is removed" test -z "$(find "$work" -maxdepth 1 -name 'sensor433-run.*')"
finish
