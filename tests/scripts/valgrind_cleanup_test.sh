#!/usr/bin/env bash
# scripts/valgrind.sh with a program that dies at start-up and with a simulator that makes no
# port: it fails, and leaves neither a simulator running nor its work folder behind.
#   valgrind_cleanup_test.sh SIMULATOR
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"
simulator=$(realpath "$1")

build=$work/build
mkdir -p "$build/tools" "$build/tests/window" "$work/tmp"
# The program records its configuration folder (whole, once the file is there) and dies at once.
printf '#!/bin/sh\nprintf %%s "$XDG_CONFIG_HOME" >"%s/config.new"\nmv "%s/config.new" "%s/config"\nexit 1\n' \
    "$work" "$work" "$work" >"$build/sensor433"
chmod +x "$build/sensor433"
: >"$build/tests/window/close_window"
# valgrind runs the program, its last argument; no window ever appears. The script gives up on
# the window when xdotool's search does: not before the program ran, however late it starts,
# as the real search waits for it.
standin valgrind 'exec "${@: -1}"'
standin xdotool "for _ in \$(seq 200); do [ -e '$work/config' ] && break; sleep 0.05; done
exit 1"

for case in dies no-port; do
    if [ "$case" = dies ]; then
        ln -sfn "$simulator" "$build/tools/sensor433-sim"
    else
        printf '#!/bin/sh\nexit 1\n' >"$build/tools/sensor433-sim.stub"
        chmod +x "$build/tools/sensor433-sim.stub"
        ln -sfn "$build/tools/sensor433-sim.stub" "$build/tools/sensor433-sim"
    fi
    rm -f "$work/config"
    # From its own folder with a relative TMPDIR: the folder given to the program is absolute.
    (cd "$work" && DISPLAY=:none TMPDIR=tmp timeout 60 "$root/scripts/valgrind.sh" "$build" 1) \
        >"$work/out" 2>&1
    status=$?
    check "$case: fails" [ "$status" -ne 0 ]
    check "$case: ends by itself" [ "$status" -ne 124 ]
    check "$case: no simulator left running" none_running "$work/"
    check "$case: no work folder left" empty "$work/tmp"
    if [ "$case" = dies ]; then
        check "dies: the program got an absolute folder" grep -q "^$work/tmp/" "$work/config"
        check "dies: says so" grep -q "showed no window" "$work/out"
    else
        check "no-port: says so" grep -q "made no port" "$work/out"
        check "no-port: never started the program" [ ! -e "$work/config" ]
    fi
done
[ "$failures" -eq 0 ] || cat "$work/out"
finish
