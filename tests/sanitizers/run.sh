#!/usr/bin/env bash
# The window-free tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of their own. Fails on a failing test and on any sanitizer report, including one from a
# child process such as the simulator, which the test that started it might not notice.
#   tests/sanitizers/run.sh [BUILD_DIR] [JOBS] [CMAKE OPTIONS...]     (default build-asan, 2)
# A cross build is given its toolchain file among the options; its tests run under qemu-user.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-asan}"
jobs="${2:-2}"
shift $(($# < 2 ? $# : 2))
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# Unoptimised: it builds fastest, and the tests spend their time waiting on devices anyway.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSENSOR433_WINDOW=OFF \
    -DCMAKE_CXX_FLAGS="$flags" "$@" >/dev/null
cmake --build "$build" -j "$jobs"

# LeakSanitizer stops the program it is in, with a fatal error, where it cannot stop the
# program's threads to look at their memory: under a user-mode emulator, which it takes for a
# debugger. A test program that lists its tests, run as the tests are, tells whether it can work
# here; where it cannot, leaks go unchecked and the address and undefined-behaviour checks run.
leaks=1
probe=$("$build/tests/reception/reception_tests" --gtest_list_tests 2>&1 >/dev/null) || true
if [[ $probe == *"LeakSanitizer has encountered a fatal error"* ]]; then
    echo "Leak detection is off: LeakSanitizer cannot run here (a user-mode emulator?); it said:"
    printf '%s\n' "$probe" | grep -F LeakSanitizer | sed 's/^/    /'
    leaks=0
fi

# The fuzz target has sanitizers of its own and is run by the ordinary test build.
SENSOR433_DETECT_LEAKS=$leaks exec "$here/ctest_reports.sh" "$build" "$jobs" -E '^fuzz\.'
