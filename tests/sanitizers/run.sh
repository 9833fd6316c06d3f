#!/usr/bin/env bash
# The window-free tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of their own. Fails on a failing test and on any sanitizer report, including one from a
# child process such as the simulator, which the test that started it might not notice.
#   tests/sanitizers/run.sh [BUILD_DIR] [JOBS]      (default build-asan, 2)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-asan}"
jobs="${2:-2}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# Unoptimised: it builds fastest, and the tests spend their time waiting on devices anyway.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSENSOR433_WINDOW=OFF \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs"

# AddressSanitizer writes its reports, a child's too, to files there. UndefinedBehaviorSanitizer
# combined with it in a GCC build writes to standard error whatever it is told, so the log of
# every test's output is searched as well; a child's report also ends the child with status 1.
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
# The fuzz target has sanitizers of its own and is run by the ordinary test build.
ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1" \
    UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -E '^fuzz\.' \
    --output-log "$reports/ctest.log" || status=1
found=$(grep -lE 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$reports"/* || true)
found+=$(find "$reports" -name 'asan.*' -o -name 'ubsan.*')
if [ -n "$found" ]; then
    grep -hE -A20 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$reports"/* || true
    echo "Sanitizer reports in $reports"
    status=1
fi
exit "$status"
