"""A modem prober on the port that the whole program holds, on ftdi_sio: as root, with no lock, it
opens the adapter, sets 57600 with lines, echo and CR read as NL, sends AT commands and closes,
while the program holds com1 and at each plug of the adapter. Each time the driver ends at 9600
(QEMU's record) and readings go on in the window. After the program ends (SIGTERM), the port is
no one's: not exclusive, and an ordinary user's cat gets the receiver's lines."""
import shlex
import threading
import time

from helpers import OPEN_TEXT, STATUS, USER, QemuTrace, as_user, program_on_adapter, steps
from lab import CheckFailed, expect
from machine import log

DEVICE = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_LABPROBER-if00-port0"
HELD_PROBES = 10
PLUGS = 4
# How long the line may stay at the prober's speed after it closed: some polls (one each 550 ms)
# of an emulated machine.
PUT_BACK_LIMIT = 20

# What a modem manager does to a new serial port: no lock, no TIOCEXCL (root gets through the
# program's), its own settings, a few commands, and the port closed as it now is. It waits for the
# adapter's name to appear (argv[1]), as a daemon that udev tells of a plug does, and says whether
# the program (process argv[2]) held the device when it began; argv[3] appears once it waits.
PROBER = r"""
import os, sys, termios, time
open(sys.argv[3], "w").close()
for _ in range(6000):
    if os.path.exists(sys.argv[1]):
        break
    time.sleep(0.01)
node = os.path.realpath(sys.argv[1])
fds = f"/proc/{sys.argv[2]}/fd"
def leads_to_node(fd):
    try:
        return os.readlink(f"{fds}/{fd}") == node
    except OSError:  # closed meanwhile
        return False
held = any(leads_to_node(fd) for fd in os.listdir(fds))
fd = os.open(node, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
attrs = termios.tcgetattr(fd)
attrs[0] |= termios.ICRNL
attrs[3] |= termios.ICANON | termios.ECHO
attrs[4] = attrs[5] = termios.B57600
termios.tcsetattr(fd, termios.TCSANOW, attrs)
for command in (b"AT\r", b"ATE0\r", b"AT+GCAP\r"):
    os.write(fd, command)
    time.sleep(0.2)
    try:
        os.read(fd, 4096)
    except BlockingIOError:
        pass
os.close(fd)
print("held" if held else "free")
"""

# TIOCGEXCL: whether the terminal is in exclusive use.
EXCLUSIVE = r"""
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
print(struct.unpack("i", fcntl.ioctl(fd, 0x80045440, bytes(4)))[0])
"""


class SpeedWatch(threading.Thread):
    """QEMU's record of the speeds set on the adapter from now on, each with the time at which
    the host saw it (it looks every 20 ms)."""

    def __init__(self, machine):
        super().__init__(daemon=True)
        self.trace = QemuTrace(machine)
        self.seen = []
        self.stopping = threading.Event()
        self.start()

    def run(self):
        while not self.stopping.is_set():
            speeds = self.trace.adapter_speeds()
            now = time.monotonic()
            self.seen += [(now, speed) for speed in speeds[len(self.seen):]]
            time.sleep(0.02)

    def away(self):
        """How long the line was at another speed than 9600 before it was set to 9600 again;
        None while it is not back (or never left)."""
        left = next((t for t, speed in self.seen if speed != 9600), None)
        if left is None or self.seen[-1][1] != 9600:
            return None
        return self.seen[-1][0] - left

    def stop(self):
        self.stopping.set()
        self.join(timeout=5)


def probe(machine, pid, plug=None):
    """Runs the prober once and waits, for a limited time, until the line is back at 9600.
    With `plug`, the prober is waiting for the adapter's name when `plug()` plugs it in.
    Returns whether the program held the device when the prober began, how long the line was
    away from 9600 (None: it was not back within the limit), and the speeds in QEMU's record."""
    machine.run("rm -f /run/lab/probe.*")
    watch = SpeedWatch(machine)
    try:
        machine.run(f"setsid python3 -c {shlex.quote(PROBER)} {DEVICE} {pid} /run/lab/probe.ready "
                    ">/run/lab/probe.out 2>&1 </dev/null & echo $! >/run/lab/probe.pid")
        if plug is not None:
            machine.wait_for("[ -e /run/lab/probe.ready ]", what="the prober to wait")
            plug()
        machine.wait_for("! kill -0 $(cat /run/lab/probe.pid) 2>/dev/null", limit=120,
                         what="the prober to end")
        said = machine.run("cat /run/lab/probe.out").out.strip()
        if said not in ("held", "free"):
            raise CheckFailed(f"the prober failed: {said}")
        deadline = time.monotonic() + PUT_BACK_LIMIT
        while watch.away() is None and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        watch.stop()
    return said == "held", watch.away(), [speed for _, speed in watch.seen]


def new_reading(program, what, limit=90):
    """A reading that came in after now, with the port open: a window read begun after now gives
    the reading to compare with."""
    reads = program.wait(lambda s: True, what)["reads"]
    state = program.wait(lambda s: s["reads"] > reads + 1, f"{what}: the window read again")
    before = state["fields"].get("Hora de la lectura")
    return program.wait(lambda s: s["fields"].get(STATUS) == OPEN_TEXT and
                        s["fields"].get("Hora de la lectura") != before,
                        f"{what}: {OPEN_TEXT} and a new reading", limit=limit)


def check(lab):
    machine = lab.machine
    step = steps()
    program = program_on_adapter(lab, "LABPROBER", DEVICE, seed=11)
    pid = program.state["pid"]
    step("com1 picked, a reading shown")

    results = []   # (when, whether the program held the port, seconds to 9600 or None)

    def probe_and_wait(when, plug=None):
        results.append((when, *probe(machine, pid, plug)))

    for _ in range(HELD_PROBES):
        probe_and_wait("held")
    step(f"{HELD_PROBES} probes while the program holds the port")

    for n in range(PLUGS):
        machine.unplug("ftdi")
        program.wait(lambda s: s["fields"].get(STATUS) == "No port", '"No port" after the unplug')
        probe_and_wait("plug", plug=lambda: machine.replug("ftdi"))
        new_reading(program, f"plug {n + 1}")
    step(f"{PLUGS} plugs, each probed as it appeared")

    # No prober this time: the program finds the line as the driver makes it at a plug, and that
    # is what it gives back at the end.
    machine.unplug("ftdi")
    program.wait(lambda s: s["fields"].get(STATUS) == "No port", '"No port" after the unplug')
    machine.replug("ftdi")
    new_reading(program, "a plug without a prober")
    probe_and_wait("held")
    new_reading(program, "after the last probe")
    step("a plug with no prober, one more probe, and a new reading")

    for when, held, away, speeds in results:
        log(f"  probe {when:4}, the program {'held' if held else 'did not hold'} the port: "
            + (f"9600 again {away:.2f} s later" if away is not None else "NOT BACK AT 9600")
            + f"; speeds {speeds}")
    left = [r for r in results if r[2] is None]
    expect(not left, f"{len(left)} of {len(results)} probes left the line at another speed "
           f"than 9600: {left}")
    log(f"  {len(results)} probes, none left the line away from 9600; the longest away: "
        f"{max(r[2] for r in results):.2f} s")
    program.wait(lambda s: s["fields"].get(STATUS) == OPEN_TEXT, f"{OPEN_TEXT} still")

    before = machine.run(f"stty -a -F {DEVICE}").out.split()
    program.close()
    state = program.read()
    expect(state is not None and not state["alive"] and state.get("status") == 0,
           f"the program did not end by closing its window on SIGTERM: {state}")
    step("the program ended on SIGTERM, status 0")
    exclusive = machine.run(f"python3 -c {shlex.quote(EXCLUSIVE)} {DEVICE}").out.strip()
    settings = machine.run(f"stty -a -F {DEVICE}").out
    log(f"  after the exit: TIOCGEXCL {exclusive}; {' '.join(settings.split())}")
    expect(exclusive == "0", f"the port is still in exclusive use after the exit: {exclusive}")
    job = machine.run(as_user(f"timeout 6 cat {DEVICE} >/run/lab/cat.out; echo $?; "
                              "head -c 300 /run/lab/cat.out"), check=False)
    status, _, got = job.out.partition("\n")
    log(f"  cat as {USER}: status {status}, {got[:120]!r}")
    expect(status == "124" and got.count("\n") >= 2,
           f"an ordinary user's cat did not get the receiver's lines after the exit (status "
           f"{status}, {got!r}); the line: {' '.join(settings.split())}; while the program "
           f"ran: {' '.join(before)}")
