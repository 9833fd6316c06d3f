# shellcheck shell=bash
# Sourced by the window's script tests that work the real program on a shared line: waiting for a
# condition, reading the line's settings and exclusive use as another program would find them, and
# a failure's report. It brings the simulator's and the window driver's helpers with it.
here_checks=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=../../scripts/start-simulator.sh
. "$here_checks/../../scripts/start-simulator.sh"
# shellcheck source=../../scripts/window-driver.sh
. "$here_checks/../../scripts/window-driver.sh"

# until_true TENTHS COMMAND...: true once COMMAND succeeds, trying every 0.1 s for TENTHS tries.
until_true() {
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# ended PID: true once the process PID has ended.
ended() { ! kill -0 "$1" 2>/dev/null; }

# exclusive_use DEVICE: prints 1 while the terminal DEVICE is set to exclusive use (TIOCGEXCL,
# asked by root; an ordinary user's open is refused with EBUSY then), 0 when it is not; prints
# nothing and fails when it cannot tell.
exclusive_use() {
    python3 -c '
import errno, fcntl, os, struct, sys
try:
    fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
except OSError as error:
    sys.exit(print(1) if error.errno == errno.EBUSY else 2)
print(struct.unpack("i", fcntl.ioctl(fd, 0x80045440, b"\0" * 4))[0])' "$1"
}

# line_as_found DEVICE FOUND: true when DEVICE has the settings FOUND (as stty -g gives them) and
# is out of exclusive use.
line_as_found() { [ "$(stty -g -F "$1" 2>/dev/null)" = "$2" ] && [ "$(exclusive_use "$1")" = 0 ]; }

# report_failure WHAT FILE...: says what failed, then shows the program's output in the FILEs and
# the settings of the line in $device, if there is one yet.
report_failure() {
    echo "FAIL: $1"
    shift
    echo "--- program output:"
    cat "$@" 2>/dev/null
    echo "--- the line:"
    [ -n "${device:-}" ] && stty -a -F "$device" 2>&1
}
