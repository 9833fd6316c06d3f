#!/usr/bin/env bash
# The programs in the Debian package (the keeper of the program's line included), as make deb
# packs them, checked by hardening-check
# (devscripts): position-independent, stack protector, fortified libc calls, read-only relocations
# bound at start-up.
#   tests/packaging/hardening_test.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d "$(realpath -m "${TMPDIR:-/tmp}")/sensor433-hardening.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! command -v hardening-check >/dev/null; then
    echo "hardening-check is missing: make test installs it (package devscripts)"
    exit 1
fi
# The programs' library dependencies are no concern here, so without dpkg-shlibdeps.
if ! "$root/scripts/package-deb.sh" "$build" "$work/packages" \
    -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
dpkg-deb -x "$work"/packages/*.deb "$work/root"
programs=$(cd "$work/root/usr/bin" && echo *)
if [ "$programs" != "sensor433 sensor433-ports sensor433-sim" ]; then
    echo "FAIL: the package's programs are '$programs'"
    exit 1
fi
# The keeper of the program's line, which the program finds at this place from its own folder.
keeper=usr/libexec/sensor433/sensor433-keeper
if [ ! -x "$work/root/$keeper" ]; then
    echo "FAIL: the package has no /$keeper"
    exit 1
fi

# Control-flow protection is not asked for: Debian 12's C library start files carry no CET
# marking, so no program linked on it gets one (Debian's own fail the same way), and its
# dpkg-buildflags do not ask for it.
status=0
for program in sensor433 sensor433-sim sensor433-ports; do
    hardening-check --nocfprotection "$work/root/usr/bin/$program" || status=1
done
# Every libc call of the keeper has a length that the compiler proves in bounds, so it has no
# checked call for the fortify check to find (packaging/sensor433.lintian-overrides says the same
# to lintian); that it is built with the flags shows in its stack protector and relocations.
hardening-check --nocfprotection --nofortify "$work/root/$keeper" || status=1
exit "$status"
