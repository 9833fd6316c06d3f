#!/usr/bin/env bash
# Soak run: at least a million sensor lines from the unpaced simulator through a pseudo-terminal,
# the real poll step and the decoder; checks that every line arrives and decodes and that
# resident memory stays flat. Usage: scripts/soak.sh [BUILD_DIR] [SENSOR_LINES]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
lines="${2:-1000000}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target soak
echo "soak: at least $lines sensor lines through the poll step; load: $(uptime | sed 's/.*load/load/')"
"$build/bench/soak" "$lines"
