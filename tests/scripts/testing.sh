# shellcheck shell=bash
# Sourced by the script tests: a work folder removed on exit, stand-in programs first on PATH,
# and checks that report each failure and carry on.
set -uo pipefail

# shellcheck disable=SC2034 # for the tests that source this
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-script-test.XXXXXX")
[[ $work == /* ]] || work=$PWD/$work
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
PATH="$work/bin:$PATH"
failures=0

# check DESCRIPTION COMMAND...: runs the command; its failure is a test failure.
check() {
    if ! "${@:2}"; then
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

# standin NAME BODY: a bash program NAME on PATH, ahead of the real one.
standin() {
    printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}

# Whether no live process has TEXT in its command line.
none_running() {
    ! pgrep -f -- "$1" >/dev/null
}

# An empty folder.
empty() {
    [ -d "$1" ] && [ -z "$(ls -A "$1")" ]
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "ok"
}
