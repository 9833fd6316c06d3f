"""A program that stays on the line that the whole program holds, on ftdi_sio: as root, with no
lock, it opens the adapter, sets 57600 with lines and CR read as NL, and every 0.3 s sets its own
line again whenever it finds others, reading what arrives. The program stands back: the window
says "Puerto en uso", the driver is never set to 9600 while the other program stays (QEMU's
record), and that program never finds other settings than its own and reads the receiver's lines.
Once it has gone, the program takes the line up again: 9600 in QEMU's record, the port's open
text and a new reading."""
import shlex
import time
from pathlib import Path

from helpers import OPEN_TEXT, STATUS, QemuTrace, program_on_adapter, steps
from lab import expect
from machine import log

DEVICE = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_LABTUG-if00-port0"
IN_USE_TEXT = "Puerto en uso"
# The window tests' other program, which the machine sees where the host has it.
LINE_USER = Path(__file__).resolve().parents[2] / "window" / "line_user.py"
STAY = 8  # seconds on the line, some polls (one each 550 ms) of an emulated machine


def check(lab):
    machine = lab.machine
    step = steps()
    program = program_on_adapter(lab, "LABTUG", DEVICE, seed=13)
    step("com1 picked, a reading shown")

    trace = QemuTrace(machine)
    machine.run(f"setsid python3 {shlex.quote(str(LINE_USER))} {DEVICE} 0.3 - "
                ">/run/lab/user.out 2>&1 </dev/null & echo $! >/run/lab/user.pid")
    machine.wait_for("grep -q ready /run/lab/user.out", what="the other program to set its line")
    program.wait(lambda s: s["fields"].get(STATUS) == IN_USE_TEXT,
                 f'"{IN_USE_TEXT}" beside the other program')
    step(f'the other program on the line: "{IN_USE_TEXT}"')
    time.sleep(STAY)
    state = program.wait(lambda s: True, "the window")
    expect(state["fields"].get(STATUS) == IN_USE_TEXT,
           f"the window no longer says why no reading comes: {state}")
    during = trace.adapter_speeds()
    machine.run("kill -TERM $(cat /run/lab/user.pid)")
    machine.wait_for("! kill -0 $(cat /run/lab/user.pid) 2>/dev/null", what="the other program to end")
    report = machine.run("tail -n 1 /run/lab/user.out").out.strip()
    log(f"  the other program: {report}; speeds set while it stayed: {during}")
    expect(9600 not in during, f"the program set 9600 while the other program stayed: {during}")
    words = report.split()
    expect(len(words) == 6 and words[1] == "0" and int(words[3]) >= 4,
           f"the other program lost its settings or its input: {report}")
    step(f"{STAY} s beside it: its settings kept, {words[3] if len(words) > 3 else '?'} lines read")

    program.wait(lambda s: s["fields"].get(STATUS) == OPEN_TEXT,
                 f"{OPEN_TEXT} again once the other program has gone")
    before = program.state["fields"].get("Hora de la lectura")
    program.wait(lambda s: s["fields"].get("Hora de la lectura") != before,
                 "a new reading once the other program has gone", limit=120)
    after = trace.adapter_speeds()
    expect(after[-1:] == [9600], f"the line was not set to 9600 again: {after}")
    output = program.output()
    expect(output.count("EN USO com1") == 1 and output.count("YES-- com1 ") == 2,
           f"the program's diagnostics do not show one step back and one take-up:\n{output}")
    step("taken up again: 9600, the open text and a new reading")
