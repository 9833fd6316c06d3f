#!/usr/bin/env bash
# tests/window/blackbox_test.sh with stand-ins for the X tools and a program that never ends after
# its window is closed: the test fails within its own time limit and leaves nothing behind.
#   blackbox_hang_test.sh SIMULATOR
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"
simulator=$(realpath "$1")

standin xdotool 'case $1 in
search) echo 4242 ;;
getwindowgeometry) printf "X=0\nY=0\nWIDTH=8\nHEIGHT=8\n" ;;
esac'
# The window's first two shots match (it has painted itself), later ones show a reading.
standin import "shots=\$(( \$(cat '$work/shots' 2>/dev/null || echo 0) + 1 ))
echo \$shots >'$work/shots'
[ \$shots -le 2 ] && colour=white || colour=black
convert -size 300x300 xc:\$colour \"\${@: -1}\""
standin close-window ':'
# Opens com1 as the real program reports it, then hangs.
standin program "printf %s \"\$XDG_CONFIG_HOME\" >'$work/config'
echo \$\$ >'$work/pid'
printf 'YES-- com1 \nSI com1\n'
exec sleep 300"

mkdir "$work/tmp"
# From its own folder with a relative TMPDIR: the folder given to the program is absolute.
(cd "$work" && TMPDIR=tmp timeout 100 "$root/tests/window/blackbox_test.sh" "$work/bin/program" \
    "$simulator" "$work/bin/close-window" "$work/artifacts") >"$work/out" 2>&1
status=$?
check "fails" [ "$status" -ne 0 ]
check "ends by itself" [ "$status" -ne 124 ]
check "says why" grep -q "did not end" "$work/out"
check "the program got an absolute folder" grep -q "^$work/tmp/" "$work/config"
check "the program is stopped" bash -c "! kill -0 $(cat "$work/pid" 2>/dev/null || echo 0) 2>/dev/null"
check "no simulator left running" none_running "$work/"
check "no work folder left" empty "$work/tmp"
[ "$failures" -eq 0 ] || cat "$work/out"
finish
