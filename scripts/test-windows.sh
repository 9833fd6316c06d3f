#!/usr/bin/env bash
# Runs the Windows tests under Wine, with an X server, a Wine prefix and serial ports of their own:
#   scripts/test-windows.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR [CTEST OPTIONS...]]]
#
# Build both first (make windows, make build): the Linux build supplies the receiver simulator.
# The Wine prefix is kept in WINDOWS_BUILD_DIR/wineprefix between runs. Exits with ctest's status.
set -euo pipefail

# The script and the folders given are named from the caller's folder; the default folders are
# in the clone. All of them are resolved before the script changes folder.
self=$(realpath "$0")
root=$(dirname "$(dirname "$self")")
build=$(realpath -m "${1:-$root/build-windows}")
linux_build=$(realpath -m "${2:-$root/build}")
ctest_options=("${@:3}")
# A relative TMPDIR too, for the temporary folder that com8 below links into.
if [ -n "${TMPDIR:-}" ]; then
    TMPDIR=$(realpath -m "$TMPDIR")
    export TMPDIR
fi
cd "$root"

# Everything below, the Wine prefix's first start included, runs against one private X server.
if [ -z "${SENSOR433_WINDOWS_X:-}" ]; then
    # Windows' Arial is not free to install; Liberation Sans has its metrics, and Wine gives it
    # for Arial, so the window's texts take the room under Wine that they take on Windows. The
    # installer's test builds an earlier version with wixl and reads the installer with msitools.
    scripts/install-deps.sh wine wine64 python3 fonts-liberation wixl msitools xvfb xauth
    exec env SENSOR433_WINDOWS_X=1 xvfb-run -a -s "-noreset -screen 0 1024x768x24" \
        "$self" "$build" "$linux_build" "${ctest_options[@]}"
fi

if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "$0: $build holds no Windows build: run make windows first" >&2
    exit 1
fi

export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or web browser engine: the programs need neither, and installing them would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

ports=$WINEPREFIX/dosdevices
work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-wine.XXXXXX")
cable_pid=
cleanup() {
    if [ -n "$cable_pid" ]; then
        kill "$cable_pid" 2>/dev/null || true
        wait "$cable_pid" 2>/dev/null || true
    fi
    rm -f "$ports/com8"
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A persistent server of our own, with its output kept apart: when a pseudo-terminal behind a port
# hangs up, Wine's server prints its whole object table, which would bury the test output.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true # one left behind by an interrupted run
wineserver -p >"$build/wineserver.log" 2>&1
# Wine's own background processes start now, holding the log rather than the output pipe of the
# first test, which ctest would otherwise wait on until the server stops.
if [ -f "$WINEPREFIX/system.reg" ]; then
    wineboot >"$build/wineboot.log" 2>&1
else
    echo "Creating the Wine prefix $WINEPREFIX"
    wineboot -i >"$build/wineboot.log" 2>&1
fi

# com3 and com4: the two ends of a null-modem cable for the serial module's tests. com8: a port
# whose device is a plain file, which opens but has no port settings.
tests/wine/null_modem.py "$ports/com3" "$ports/com4" >"$work/cable.out" &
cable_pid=$!
for _ in $(seq 100); do
    grep -q ready "$work/cable.out" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q ready "$work/cable.out"; then
    echo "$0: the null-modem cable did not start" >&2
    exit 1
fi
: >"$work/not-a-port"
ln -sfn "$work/not-a-port" "$ports/com8"

export SENSOR433_TEST_PORT=com3 SENSOR433_TEST_PEER=com4 SENSOR433_TEST_FILE_PORT=com8
export SENSOR433_SIM=$linux_build/tools/sensor433-sim

status=0
ctest --test-dir "$build" --output-on-failure --timeout 300 "${ctest_options[@]}" || status=$?
exit "$status"
