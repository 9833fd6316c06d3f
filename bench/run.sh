#!/usr/bin/env bash
# Runs every benchmark and prints one table of figures, each beside what it is measured against.
#   bench/run.sh BUILD_DIR      (make bench builds the targets first)
# The in-process figures come from Google Benchmark (BUILD_DIR/bench/receiver_bench.json holds
# them all); the whole-process ones from bench/process.sh under one X server.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$build/bench"
json="$out/receiver_bench.json"

load() { uptime | sed 's/.*load average: //'; }
load_before=$(load)

echo "bench: in-process benchmarks (about 2 minutes)..." >&2
"$out/receiver_bench" --benchmark_out="$json" --benchmark_out_format=json >"$out/receiver_bench.txt" 2>&1 ||
    { cat "$out/receiver_bench.txt" >&2; exit 1; }

echo "bench: the program against the baseline window (about 60 s)..." >&2
xvfb-run -a -s "-noreset -screen 0 1600x1200x24" "$root/bench/process.sh" "$build/sensor433" \
    "$out/baseline_frame" "$out/map_time" "$build/tests/window/close_window" >"$out/process.txt"
load_after=$(load)

# One value from the benchmark results: figure NAME_PREFIX FIELD.
figure() {
    jq -r --arg name "$1" --arg field "$2" \
        '[.benchmarks[] | select(.name | startswith($name))][0][$field]' "$json"
}
# One value from the process comparison.
process() {
    sed -n "s/^$1=//p" "$out/process.txt"
}

# The in-memory figures per line are CPU time, which a busy machine disturbs least; everything
# through the pseudo-terminal or the X server is wall-clock time.
frame_ns=$(figure FrameLine cpu_time)
line_wire_ns=$(figure FrameLine wire_ns)
wire_rate=$(figure PollThroughput wire_bytes_per_second)
decode_ns=$(figure DecodeLine cpu_time)
both_ns=$(figure FrameAndDecodeLine cpu_time)
throughput=$(figure PollThroughput bytes_per_second)
ceiling=$(figure PtyCeiling bytes_per_second)
quiet_median=$(figure QuietRead median_ms)
quiet_p99=$(figure QuietRead p99_ms)
paced_median=$(figure PollAtWindowPace median_ms)
paced_max=$(figure PollAtWindowPace max_ms)
flood_median=$(figure PollUnderFlood median_ms)
flood_max=$(figure PollUnderFlood max_ms)
open_cpu=$(figure PortOpen cpu_time)
open_wall=$(figure PortOpen median_ms)
open_procs=$(figure PortOpen processes)
desk_procs=$(figure DesktopLook processes)
desk_fds=$(figure DesktopLook descriptors)
look_ms=$(figure DesktopLook look_ms)
fuser_ms=$(figure DesktopLook fuser_ms)
desk_open=$(figure DesktopLook open_ms)
first_ms=$(figure DesktopLook first_refusal_ms)
repeat_ms=$(figure DesktopLook repeated_ms)
repeat_max=$(figure DesktopLook repeated_max_ms)
own_ms=$(figure LookBesideThreads/own_tables look_ms)
own_max=$(figure LookBesideThreads/own_tables longest_ms)
shared_ms=$(figure LookBesideThreads/shared_kcmp look_ms)
shared_max=$(figure LookBesideThreads/shared_kcmp longest_ms)
denied_ms=$(figure LookBesideThreads/shared_no_kcmp look_ms)
denied_max=$(figure LookBesideThreads/shared_no_kcmp longest_ms)

# Rows: figure|value|unit|against|reference value|reference unit|goal for value / reference.
{
    echo "Framing, per sensor line|$frame_ns|ns|wire time|$line_wire_ns|ns|-"
    echo "Decoding and texts, per line|$decode_ns|ns|wire time|$line_wire_ns|ns|-"
    echo "Both, per line|$both_ns|ns|wire time|$line_wire_ns|ns|-"
    echo "Poll step throughput (pty)|$throughput|B/s|wire rate|$wire_rate|B/s|>= 500"
    echo "  same pty, 4 KiB reads|$ceiling|B/s|poll step|$throughput|B/s|-"
    echo "Quiet 1-byte read, median|$quiet_median|ms|time-out|3|ms|-"
    echo "Quiet 1-byte read, 99th pct|$quiet_p99|ms|time-out|3|ms|-"
    echo "Poll at window pace, median|$paced_median|ms|budget|100|ms|-"
    echo "Poll at window pace, longest|$paced_max|ms|budget|100|ms|<= 1.05"
    echo "Poll, unpaced simulator, median|$flood_median|ms|budget|100|ms|-"
    echo "Poll, unpaced simulator, longest|$flood_max|ms|budget|100|ms|<= 1.05"
    # Opening a port looks through every process's descriptors; it runs once per pick of a port.
    # CPU time is what the open costs; the wall-clock median also shows what else the machine ran.
    echo "Port open, CPU ($open_procs processes)|$open_cpu|ms|timer tick|50|ms|<= 1"
    echo "  same, median wall clock|$open_wall|ms|timer tick|50|ms|-"
    # A desktop's process table: the look against fuser on the same device, taken in turns; then
    # a port that another program keeps, tried again as the poll does every half second.
    echo "Holder look ($desk_procs proc, $desk_fds fds)|$look_ms|ms|fuser|$fuser_ms|ms|<= 0.6"
    echo "  port open at that scale|$desk_open|ms|timer tick|50|ms|-"
    echo "  refused reopen, first attempt|$first_ms|ms|holder look|$look_ms|ms|-"
    echo "  refused reopen, attempts after|$repeat_ms|ms|1 ms|1|ms|<= 1"
    echo "  same, longest|$repeat_max|ms|1 ms|1|ms|-"
    # Beside one process of 2000 threads: each with a table of its own (20 descriptors), or all
    # sharing one table of 1000 descriptors, with kcmp allowed and denied by a seccomp filter.
    echo "Look, 2000 threads' own tables|$own_ms|ms|budget|250|ms|<= 1"
    echo "  same, longest|$own_max|ms|budget|250|ms|-"
    echo "Look, 2000 threads, 1 shared table|$shared_ms|ms|budget|100|ms|<= 1"
    echo "  same, longest|$shared_max|ms|budget|100|ms|-"
    echo "  same, kcmp denied|$denied_ms|ms|budget|100|ms|<= 1"
    echo "  same, kcmp denied, longest|$denied_max|ms|budget|100|ms|-"
    echo "Start to window mapped, median|$(process start_program_ms)|ms|baseline|$(process start_baseline_ms)|ms|<= 1.05"
    # The window must show the date and a running clock, so the idle figure is held against the
    # baseline that writes them as often; the bare frame's figure is information only.
    echo "Idle CPU, 30 s|$(process idle_program_cpu_percent)|%|baseline+clock|$(process idle_clock_cpu_percent)|%|<= 1.05"
    echo "  same, against the bare frame|$(process idle_program_cpu_percent)|%|baseline|$(process idle_baseline_cpu_percent)|%|-"
    echo "Peak resident memory|$(process peak_program_kb)|kB|baseline|$(process peak_baseline_kb)|kB|<= 1.05"
} | awk -F'|' -v before="$load_before" -v after="$load_after" '
    function shown(value, unit) {
        return (value >= 1000 ? sprintf("%.0f", value) : sprintf("%.4g", value)) " " unit
    }
    function verdict(ratio, goal,    limit) {
        if (goal == "-") return ""
        limit = substr(goal, 4) + 0
        if (substr(goal, 1, 2) == ">=") return ratio >= limit ? "ok" : "SHORT"
        return ratio <= limit ? "ok" : "OVER"
    }
    BEGIN { format = "%-34s %14s   %-15s %14s %10s   %-8s %s\n"
            printf format, "Figure", "Value", "Against", "", "Ratio", "Goal", ""
            printf format, "------", "-----", "-------", "", "-----", "----", "" }
    {
        ratio = $5 + 0 ? $2 / $5 : 0
        printf format, $1, shown($2, $3), $4, shown($5, $6),
               (ratio < 0.01 ? sprintf("%.2e", ratio) : sprintf("%.3f", ratio)), $7, verdict(ratio, $7)
    }
    END { printf "\nLoad average before: %s; after: %s (2 cores shared).\n", before, after }'
