#!/usr/bin/env bash
# Runs a sanitizer build's tests with ctest and fails on a failing test and on any sanitizer
# report, a child process's included:
#   tests/sanitizers/ctest_reports.sh BUILD_DIR JOBS [CTEST OPTIONS...]
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR JOBS [CTEST OPTIONS...]" >&2
    exit 2
fi
# Absolute: ctest starts each test in a folder of its own, and a relative report path would
# put each test's reports there instead of where they are looked for.
build="$(cd "$1" && pwd)"
jobs="$2"
shift 2
reports="$build/sanitizer-reports"
# The sanitizers' option lists are split at colons, commas and blanks outside quotes; a double
# quote inside the path could not be written in one.
if [[ $reports == *'"'* ]]; then
    echo "$0: a sanitizer report path cannot hold a double quote: $reports" >&2
    exit 2
fi

# AddressSanitizer writes its reports, a child's too, to files there. UndefinedBehaviorSanitizer
# combined with it in a GCC build writes to standard error whatever it is told, so the log of
# every test's output is searched as well; a child's report also ends the child with status 1.
# SENSOR433_DETECT_LEAKS=0 where LeakSanitizer cannot run (tests/sanitizers/run.sh decides).
leaks=${SENSOR433_DETECT_LEAKS:-1}
[[ $leaks == [01] ]] || leaks=1
rm -rf "$reports"
mkdir -p "$reports"
status=0
ASAN_OPTIONS="log_path=\"$reports/asan\":detect_leaks=$leaks:strict_string_checks=1" \
    UBSAN_OPTIONS="log_path=\"$reports/ubsan\":print_stacktrace=1" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-log "$reports/ctest.log" \
    "$@" || status=1
found=$(grep -lE 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$reports"/* || true)
found+=$(find "$reports" -name 'asan.*' -o -name 'ubsan.*')
if [ -n "$found" ]; then
    grep -hE -A20 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$reports"/* || true
    echo "Sanitizer reports in $reports"
    status=1
fi
exit "$status"
