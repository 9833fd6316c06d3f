#!/usr/bin/env bash
# The program under valgrind's memcheck, used as a person uses it: it starts, com1 is picked in
# the port list while the receiver simulator streams readings, it runs for a while and its
# window is closed. Fails on any memcheck error, definite leaks included; what the toolkit's
# libraries do on their own is suppressed by scripts/valgrind.supp.
#   scripts/valgrind.sh [BUILD_DIR] [SECONDS]      (default build, 20)
# Starts its own X server when there is no display.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=start-simulator.sh
. "$root/scripts/start-simulator.sh"
# shellcheck source=window-driver.sh
. "$root/scripts/window-driver.sh"
build="$(cd "${1:-$root/build}" && pwd)"
seconds="${2:-20}"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-noreset -screen 0 1600x1200x24" "$0" "$build" "$seconds"
fi

program="$build/sensor433"
simulator="$build/tools/sensor433-sim"
close_window="$build/tests/window/close_window"
log="$build/memcheck.log"
make_work_folder memcheck

link="$work/sensor433/ports/com1"
if ! start_simulator "$work/simulator.out" "$simulator" "$link" --stream; then
    echo "memcheck: the receiver simulator made no port" >&2
    exit 1
fi

XDG_CONFIG_HOME="$work" valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --track-origins=yes --num-callers=40 \
    --suppressions="$root/scripts/valgrind.supp" --log-file="$log" "$program" >"$work/stdout" &
program_pid=$!
valgrind_pid=$program_pid

# Everything runs many times slower under valgrind: generous waits.
window=$(find_window "$program_pid" 120) || true
if [ -z "$window" ]; then
    echo "memcheck: the program showed no window; it printed:" >&2
    cat "$work/stdout" >&2
    exit 1
fi
sleep 3
pick_port "$window" 1 3
if ! wait_for_line "$work/stdout" "YES-- com1" 30; then
    echo "memcheck: com1 was not opened; the program printed:" >&2
    cat "$work/stdout" >&2
    exit 1
fi
echo "memcheck: com1 open, running for $seconds s with the simulator streaming"
sleep "$seconds"

"$close_window" "$window"
status=0
for _ in $(seq 1200); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
wait "$program_pid" || status=$?
program_pid=

echo "memcheck: exit status $status; the program printed:"
sed 's/^/    /' "$work/stdout"
# Children that GLib forks share the log; the program's own lines carry its process id.
own="^==$valgrind_pid=="
echo "memcheck: the program's summary (full log in $log):"
grep -E "$own +(ERROR SUMMARY|(definitely|indirectly|possibly) lost|still reachable|suppressed)" \
    "$log" | sed "s/$own */    /"
errors=$(grep -E "$own +ERROR SUMMARY" "$log" | sed 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/')
if [ "$status" -ne 0 ] || [ "${errors:-1}" -ne 0 ]; then
    echo "memcheck: FAIL"
    exit 1
fi
echo "memcheck: PASS (0 errors)"
