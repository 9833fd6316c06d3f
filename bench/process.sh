#!/usr/bin/env bash
# The program against the baseline window, side by side under one X server: time from start to
# the window being mapped, CPU while idle, and peak resident memory. Prints NAME=VALUE lines.
#   bench/process.sh PROGRAM BASELINE MAP_TIME CLOSE_WINDOW [IDLE_SECONDS] [STARTS]
# Needs a display (bench/run.sh starts one with xvfb-run).
set -euo pipefail
# shellcheck source=../scripts/window-driver.sh
. "$(dirname "$0")/../scripts/window-driver.sh"

program=$1
baseline=$2
map_time=$3
close_window=$4
idle_seconds=${5:-30}
starts=${6:-11}

work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-process.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Start-up: one unrecorded start each to warm the caches, then alternate, each going first in
# turn, so that neither gains from the other's warm-up.
"$map_time" "$program" >/dev/null
"$map_time" "$baseline" >/dev/null
for round in $(seq "$starts"); do
    if [ $((round % 2)) -eq 1 ]; then order=("$program" "$baseline"); else order=("$baseline" "$program"); fi
    for which in "${order[@]}"; do
        ms=$("$map_time" "$which")
        if [ "$which" = "$program" ]; then echo "$ms" >>"$work/start.program"; else echo "$ms" >>"$work/start.baseline"; fi
    done
done
echo "start_program_ms=$(median <"$work/start.program")"
echo "start_baseline_ms=$(median <"$work/start.baseline")"

# Nanoseconds on a CPU, all of the process's threads together (schedstat's first field).
cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%.0f\n", sum }'
}

# Idle CPU and memory: all three run at once, side by side so that no window covers another, for
# the same seconds, each under GNU time for its peak. The third is the baseline with a clock that
# ticks as the program's does.
names=(program baseline clock)
declare -A wrapper pid window before after
declare -A binary=([program]=$program [baseline]=$baseline [clock]=$baseline)
declare -A option=([clock]=--clock)
for name in "${names[@]}"; do
    /usr/bin/time -v -o "$work/$name.time" "${binary[$name]}" ${option[$name]:+"${option[$name]}"} \
        >/dev/null 2>&1 &
    wrapper[$name]=$!
    pids+=("$!")
done
x=0
for name in "${names[@]}"; do
    for _ in $(seq 100); do
        pid[$name]=$(pgrep -P "${wrapper[$name]}" || true)
        [ -n "${pid[$name]}" ] && break
        sleep 0.05
    done
    window[$name]=$(find_window "${pid[$name]}" 60)
    xdotool windowmove "${window[$name]}" $((x * 400)) 0
    x=$((x + 1))
done
sleep 2 # past the start-up work
for name in "${names[@]}"; do before[$name]=$(cpu_ns "${pid[$name]}"); done
sleep "$idle_seconds"
for name in "${names[@]}"; do after[$name]=$(cpu_ns "${pid[$name]}"); done
for name in "${names[@]}"; do
    "$close_window" "${window[$name]}"
done
for name in "${names[@]}"; do
    wait "${wrapper[$name]}"
done

for name in "${names[@]}"; do
    awk -v n="$name" -v d="$((after[$name] - before[$name]))" -v s="$idle_seconds" \
        'BEGIN { printf "idle_%s_cpu_percent=%.3f\n", n, d / (s * 1e7) }'
    echo "peak_${name}_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/$name.time")"
done
