"""A port opens raw, on ftdi_sio. An adapter just plugged in, in the driver's cooked mode (lines,
echo, CR read as NL), while 8,000 open descriptors make the look for holders as long as on a busy
desktop: lines that the receiver starts to send some tens of milliseconds after the open come
back 0 bytes, and the first lines that the serial module takes are exact. A program that holds
the port with settings of its own (stty) finds them unchanged after the module is refused."""
import shlex
import termios
import threading
import time

from helpers import device_tests, wait_for_device
from lab import CheckFailed, expect
from machine import log
from qmp import LabError

DEVICE = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_LABRAW-if00-port0"
# The receiver's first line this long after the open: well inside the look for holders.
LEAD_S = 0.06
PAUSE_S = 0.1
LINES = 400
# Other programs' open files, as on a desktop, that the look goes through.
DESCRIPTORS = 8000
HOLD_DESCRIPTORS = f"""
import os, resource, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, ({DESCRIPTORS + 100}, {DESCRIPTORS + 100}))
held = [os.open("/dev/null", os.O_RDONLY) for _ in range({DESCRIPTORS})]
open(sys.argv[1], "w").close()
time.sleep(3600)
"""


def receiver_lines():
    """Lines as the receiver prints them, each one different."""
    return [f"Canal,1,{215 + i % 40:8d},{56:12d},{i:11d}\r\n".encode() for i in range(LINES)]


class Receiver(threading.Thread):
    """The receiver on the host's end of the adapter's line: waits for the driver to set the line's
    speed (which it does as a program opens the device), then sends its lines from LEAD_S later,
    and keeps what comes back to it."""

    def __init__(self, line, lines):
        super().__init__(daemon=True)
        self.line, self.lines = line, lines
        self.back = b""
        self.sent = 0
        self.error = None
        self.done = threading.Event()

    def run(self):
        try:
            self.line.wait_for_speed_change(limit=300)
        except LabError as error:
            self.error = error
            return
        time.sleep(LEAD_S)
        for text in self.lines:
            if self.done.is_set():
                break
            self.line.send(text)
            self.sent += 1
            self.back += self.line.take(quiet=PAUSE_S)
        self.back += self.line.take(quiet=1.0)


def check(lab):
    machine = lab.machine
    line = lab.usb_serial("raw", "LABRAW")
    wait_for_device(machine, DEVICE)

    ready = "/run/lab/descriptors.ready"
    machine.run(f"setsid python3 -c {shlex.quote(HOLD_DESCRIPTORS)} {ready} >/dev/null 2>&1 "
                "</dev/null & echo $! >/run/lab/descriptors.pid")
    lab.cleanup(lambda: machine.run("kill $(cat /run/lab/descriptors.pid)", check=False))
    machine.wait_for(f"[ -e {ready} ]", what=f"a process holding {DESCRIPTORS} descriptors")

    modes = machine.run(f"stty -F {DEVICE} -a").out.split()
    expect(all(mode in modes for mode in ("icanon", "echo", "icrnl")),
           f"the adapter just plugged in is not in the driver's cooked mode: {' '.join(modes)}")
    # The driver sets 9600 at each open, the lab's stty's included: another speed on the line
    # now makes the module's open the next change.
    attrs = termios.tcgetattr(line.device_fd)
    attrs[4] = attrs[5] = termios.B38400
    termios.tcsetattr(line.device_fd, termios.TCSANOW, attrs)

    lines = receiver_lines()
    receiver = Receiver(line, lines)
    receiver.start()
    taken = None
    try:
        device_tests(lab, "RawOpen.LinesArrivingSoonAfterTheOpenAreTakenExactly",
                     {"SENSOR433_DEVICE": DEVICE,
                      "SENSOR433_ARRIVING": b"".join(lines).decode()},
                     "the module did not take the receiver's lines exactly")
    except CheckFailed as failure:
        taken = failure
    finally:
        receiver.done.set()
        receiver.join(timeout=10)
    expect(receiver.error is None, f"the host saw no open: {receiver.error}")
    log(f"  the receiver sent {receiver.sent} lines; {len(receiver.back)} bytes came back")
    expect(receiver.back == b"", f"{len(receiver.back)} bytes of the receiver's lines came back "
           f"to it: {receiver.back[:200]!r}" + (f"\nand {taken}" if taken else ""))
    if taken:
        raise taken

    device_tests(lab, "RawOpen.ARefusedOpenLeavesTheHoldersSettingsAsTheyWere",
                 {"SENSOR433_DEVICE": DEVICE}, "a refused open changed the holder's settings")
