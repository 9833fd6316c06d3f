#!/usr/bin/env bash
# The window-free tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of their own. Fails on a failing test and on any sanitizer report, including one from a
# child process such as the simulator, which the test that started it might not notice.
#   tests/sanitizers/run.sh [BUILD_DIR] [JOBS]      (default build-asan, 2)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-asan}"
jobs="${2:-2}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# Unoptimised: it builds fastest, and the tests spend their time waiting on devices anyway.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSENSOR433_WINDOW=OFF \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs"

# The fuzz target has sanitizers of its own and is run by the ordinary test build.
exec "$here/ctest_reports.sh" "$build" "$jobs" -E '^fuzz\.'
