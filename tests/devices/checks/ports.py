"""sensor433-ports against the machine's real /sys and udev: a USB serial adapter (ftdi_sio) and a
CDC-ACM device as an ordinary user in the group dialout sees them, and one outside it; a real
holder; linking com1, which takes the stable by-id name, and unlinking it."""
import re
import shlex

from helpers import OUTSIDER, as_user, gadget, wait_for_device
from lab import expect

FTDI = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_LABPORTS-if00-port0"


def devices(report):
    """The report's devices: {the name it shows first: the lines under it}."""
    found, current = {}, None
    section = report.split("Serial devices present:", 1)[-1]
    for line in section.splitlines():
        if re.match(r"^  \S", line):
            current = line.strip()
            found[current] = []
        elif re.match(r"^   ", line) and current is not None:
            found[current].append(" ".join(line.split()))
        elif line.strip():
            current = None
    return found


def expect_lines(report, device, patterns):
    lines = devices(report).get(device)
    expect(lines is not None, f"the report lists no {device}:\n{report}")
    text = "\n".join(lines)
    for pattern in patterns:
        expect(re.search(pattern, text, re.M), f"under {device} the report has no line "
               f"matching {pattern!r}:\n{report}")


def check(lab):
    machine = lab.machine
    ports = shlex.quote(str(lab.program("sensor433-ports")))
    lab.usb_serial("ftdi", "LABPORTS")
    acm = gadget(lab, "LABPORTS")
    wait_for_device(machine, FTDI)

    def report(user_command=ports, user=None):
        command = as_user(user_command, user) if user else as_user(user_command)
        return machine.run(command).out

    shown = report()
    expect_lines(shown, FTDI, [r"^kernel name ttyUSB\d+ \(/dev/ttyUSB\d+\)$", r"^driver ftdi_sio$",
                               r'^USB 0403:6001 "QEMU USB SERIAL"$', r"^access you may open it$",
                               r"^held by nobody"])
    expect_lines(shown, acm, [r"^kernel name ttyACM\d+ \(/dev/ttyACM\d+\)$", r"^driver cdc_acm$",
                              r'^USB 1209:0001 "Lab receiver"$', r"^access you may open it$"])
    expect_lines(report(user=OUTSIDER), FTDI,
                 [rf"^access you may not open it: join the group dialout \(sudo adduser "
                  rf"{OUTSIDER} dialout\)$"])

    # A real holder: cat, of the same user, so that the user's report can see it.
    machine.run(as_user(f"setsid cat {FTDI} >/dev/null 2>&1 </dev/null & echo $! >/run/lab/cat.pid"))
    lab.cleanup(lambda: machine.run("kill $(cat /run/lab/cat.pid)", check=False))
    pid = machine.run("cat /run/lab/cat.pid").out.strip()
    machine.wait_for(f"[ -n \"$(ls -l /proc/{pid}/fd 2>/dev/null | grep ttyUSB)\" ]",
                     what="cat holding the adapter")
    expect_lines(report(), FTDI, [rf"^held by cat \(pid {pid}\), not locked$"])
    machine.run(f"kill {pid}")

    # link takes the stable name, whichever name it is given; unlink undoes it.
    node = machine.run(f"readlink -f {FTDI}").out.strip()
    linked = machine.run(as_user(f"{ports} link com1 {node}"))
    alias = "/home/s433lab/.config/sensor433/ports/com1"
    target = machine.run(f"readlink {alias}").out.strip()
    expect(target == FTDI, f"link com1 {node} made com1 lead to {target!r}, not {FTDI}:\n"
           f"{linked.out}{linked.err}")
    shown = report()
    expect(re.search(rf"^  com1\s+alias {re.escape(alias)}", shown, re.M) and
           re.search(rf"^\s+leads to\s+{re.escape(FTDI)}$", shown, re.M),
           f"the report does not show com1 leading to {FTDI}:\n{shown}")
    expect_lines(shown, FTDI, [r"^port entry com1$"])
    machine.run(as_user(f"{ports} unlink com1"))
    expect(machine.run(f"[ -e {alias} ] || [ -L {alias} ]", check=False).rc != 0,
           "unlink com1 left the alias")
    expect(re.search(r"^  com1\s+/dev/ttyS0", report(), re.M),
           "after unlink, com1 is not /dev/ttyS0 again")
