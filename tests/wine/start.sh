#!/usr/bin/env bash
# Runs a Windows test program under Wine: the emulator that CMake puts before every test command
# and before the test listing that the build reads.
#
# Now and then, with many short programs started one after another, Wine gives up before the
# program is loaded: it exits at once with a failure and the program has printed nothing. A test
# program always prints (the test listing, or its own results), so a failure with no output at
# all is that and not a test's verdict; the program is started once more, and says so. A program
# that fails after printing anything fails as it is.
set -uo pipefail

out=$(mktemp "${TMPDIR:-/tmp}/sensor433-wine-start.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT

for attempt in 1 2; do
    # Standard output goes on unchanged (the build parses the listing); a copy tells whether
    # anything came.
    wine "$@" | tee "$out"
    status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then
        exit "$status"
    fi
    echo "$0: Wine ended with status $status before $1 printed anything; starting it again" >&2
done
