#!/usr/bin/env bash
# Builds the fuzz targets with Clang in build-fuzz/ and fuzzes the receiver path for a while.
# Usage: fuzz/run.sh [seconds]   (default 60). Exits non-zero when the fuzzer finds a crash;
# the failing input is then left in build-fuzz/artifacts/.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SENSOR433_FUZZ_BUILD:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSENSOR433_WINDOW=OFF -DSENSOR433_TESTS=OFF -DSENSOR433_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target fuzz_receiver fuzz_seeds

# The fuzzer adds what it finds to the corpus it is given: work on a copy, kept from run to run
# in the build folder, never on the seeds in the repository.
corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
cp -n "$root/fuzz/corpus/"* "$corpus/"
"$build/fuzz/fuzz_seeds" "$corpus"

log="$build/fuzz_receiver.log"
status=0
"$build/fuzz/fuzz_receiver" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$corpus" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}

runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
reach="$(sed -n 's/^#[0-9]*[[:space:]]*DONE *\(cov: [0-9]* ft: [0-9]* corp: [^ ]*\).*/\1/p' "$log" | tail -n 1)"
echo "fuzz_receiver: ${runs:-unknown} executions in ${seconds} s (${rate:-?}/s; ${reach:-no final line})," \
    "exit status ${status}"
exit "$status"
