"""What several checks of the device lab do alike (checks/*.py): the serial module's own tests in
the machine, the record of USB traffic and QEMU's record of line settings, the USB gadget, the
program under an X server of the machine."""
import json
import shlex
import time
from pathlib import Path

from lab import CheckFailed, expect
from machine import GUEST, log

PEER = "/dev/virtio-ports/peer"
USER = "s433lab"        # an ordinary user of the machine, in the group dialout
OUTSIDER = "s433out"    # one outside it


def as_user(command, user=USER):
    """A shell command run as an ordinary user of the machine, in a login-like environment."""
    return (f"setpriv --reuid={user} --regid={user} --init-groups --reset-env "
            f"env PATH=/usr/local/bin:/usr/bin:/bin HOME=/home/{user} USER={user} "
            f"LOGNAME={user} LANG=C.UTF-8 XDG_CONFIG_HOME=/home/{user}/.config "
            f"bash -c {shlex.quote(command)}")


def wait_for_device(machine, device, limit=60):
    machine.wait_for(f"[ -c {shlex.quote(device)} ]", limit=limit,
                     what=f"{device} to appear")


class QemuTrace:
    """The line settings that QEMU's serial devices receive from now on, from its trace:
    (event, {field: value}) each, in order; such as ("serial_update_parameters", {"baudrate":
    "9600", "parity": "'N'", "data": "8", "stop": "1"}). Usable as a `with` block too."""

    def __init__(self, machine):
        self.machine = machine
        self.start = machine.trace.stat().st_size

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    @property
    def events(self):
        with open(self.machine.trace, "rb") as trace:
            trace.seek(self.start)
            text = trace.read().decode(errors="replace")
        found = []
        for line in text.splitlines():
            words = line.split()
            if words:
                fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
                found.append((words[0], fields))
        return found

    def adapter_speeds(self):
        """The speeds that the machine's drivers set on QEMU's USB serial adapters, in order.
        (That event's fields are words, not field=value.)"""
        return [int(fields[-1]) for event, fields in self._words()
                if event == "usb_serial_set_baud" and fields and fields[-1].isdigit()]

    def _words(self):
        with open(self.machine.trace, "rb") as trace:
            trace.seek(self.start)
            text = trace.read().decode(errors="replace")
        return [(line.split()[0], line.split()[1:]) for line in text.splitlines() if line.split()]


def serial_module_tests(lab, device, peer=PEER, unplug=None, replug=None, exclude=()):
    """The serial module's tests (serial_device_tests) in the machine, on `device`: the cases
    that every line shares, then those that need a driver."""
    environment = {"SENSOR433_DEVICE": device, "SENSOR433_PEER": peer,
                   "SENSOR433_USER": USER}
    if unplug:
        environment["SENSOR433_UNPLUG"] = unplug
        environment["SENSOR433_REPLUG"] = replug
    # First the cases that every line shares (port_cases_test.cpp), then the driver's own, whose
    # unplug leaves the device as freshly plugged for what the check reads afterwards.
    device_tests(lab, "-Device.*:RawOpen.*", environment,
                 f"the serial module's shared cases failed on {device}")
    cases = "Device.*"
    if exclude:
        cases += "-" + ":".join(f"Device.{t}" for t in exclude)
    device_tests(lab, cases, environment, f"the serial module's tests failed on {device}")


def device_tests(lab, cases, environment, failure):
    """The cases `cases` (a gtest filter) of serial_device_tests, run in the machine with
    `environment`; raises CheckFailed, saying `failure` first, when one fails."""
    program = lab.program("serial_device_tests")
    command = " ".join([*(f"{k}={shlex.quote(v)}" for k, v in environment.items()),
                        shlex.quote(str(program)), "--gtest_color=no",
                        f"--gtest_filter={shlex.quote(cases)}"])
    job = lab.machine.run(command, limit=600, check=False)
    for line in job.out.splitlines():
        if line.startswith(("[       OK ]", "[  FAILED  ]", "[  SKIPPED ]", "[  PASSED  ]")):
            log(f"  {line}")
    if job.rc != 0:
        raise CheckFailed(f"{failure}:\n{job.out}{job.err}")


class UsbRecord:
    """The USB control requests that the machine's host controllers send, from usbmon, while
    the `with` block runs: (request type, request, value, data) each, in order."""

    def __init__(self, machine):
        self.machine = machine
        self.requests = []

    def __enter__(self):
        self.machine.run("cat /sys/kernel/debug/usb/usbmon/0u >/run/lab/usbmon.txt 2>&1 & "
                         "echo $! >/run/lab/usbmon.pid")
        return self

    def __exit__(self, *exc):
        job = self.machine.run("kill $(cat /run/lab/usbmon.pid); grep ' s ' /run/lab/usbmon.txt; "
                               "rm /run/lab/usbmon.txt", check=False)
        for text in job.out.splitlines():
            # ADDRESS TIME S Co:BUS:DEV:EP s TYPE REQUEST VALUE INDEX LENGTH LEN [= DATA...]
            words = text.split()
            if len(words) >= 10 and words[4] == "s":
                data = "".join(words[words.index("=") + 1:]) if "=" in words else ""
                self.requests.append((words[5], words[6], words[7], data))
        return False


def expect_requests(record, kind, other, program, what):
    """Among the record's requests of `kind` (request type, request), one with the value and data
    `other` came before the last, which has `program`'s."""
    seen = [(r[2], r[3]) for r in record.requests if (r[0], r[1]) == kind]
    expect(len(seen) >= 2 and seen[-1] == program and other in seen[:-1],
           f"the USB record does not show {what}: its requests {kind[0]} {kind[1]} carried "
           f"{seen}, the last to be {program}, after {other}")


# The USB gadget: a CDC-ACM device made inside the machine, which cdc_acm binds as ttyACMn
# (guest/gadget). Its receiver's end is /dev/ttyGS0.
GADGET_DEVICE = "/dev/serial/by-id/usb-sensor433_Lab_receiver_{serial}-if00"
GADGET_PEER = "/dev/ttyGS0"
GADGET_UNPLUG = "gadget unplug"
GADGET_REPLUG = "gadget replug"


def gadget(lab, serial):
    """Makes the gadget and plugs it in; returns the device's stable name. It is taken apart when
    the check ends."""
    lab.cleanup(lambda: lab.machine.run("gadget remove", check=False))
    lab.machine.run(f"gadget make {serial}")
    device = GADGET_DEVICE.format(serial=serial)
    wait_for_device(lab.machine, device)
    return device


# For what the machine's user writes into the lab's folder (/lab/users): on the host, files made
# there belong to whoever runs QEMU, and when that is not root, the machine sees them as another
# user's. Made writable by all, they can be written again (ImageMagick opens its file twice).
SHARED_FILES = "umask 000"

# The program in the machine, under an X server of its own, with its window read through AT-SPI
# by guest/window.py.
DISPLAY = ":1"
WINDOW = "/lab/users/window.json"
# The window's fields that show a reading, by their accessible names, and the port status.
READING = ("Temperatura", "Humedad", "Hora de la lectura")
STATUS = "Estado del puerto"


class Program:
    """sensor433 run by the machine's ordinary user under an X server of the machine, its
    window's texts read through the accessibility bus; with `link` (com, device), the port entry
    com is linked to device first, with sensor433-ports."""

    def __init__(self, lab, link=None):
        self.lab = lab
        self.machine = lab.machine
        self.window_file = self.machine.share / "users" / "window.json"
        if link is not None:
            com, device = link
            job = self.machine.run(as_user(f"{lab.program('sensor433-ports')} link {com} "
                                           f"{shlex.quote(device)}"))
            self.link_output = job.out
        program = lab.program("sensor433")
        # What an earlier check's program left: its reader's output, its log, its stop.
        for old in (self.machine.share / "users").glob("window.*"):
            old.unlink()
        # The host's own X server may have left its files in /tmp, which the machine sees.
        display = DISPLAY[1:]
        self.machine.run(f"rm -f /tmp/.X{display}-lock /tmp/.X11-unix/X{display}")
        self.machine.run(as_user(
            f"{SHARED_FILES}; setsid Xvfb {DISPLAY} -nolisten tcp -noreset -screen 0 1024x768x24 "
            f">/run/lab/xvfb.log 2>&1 </dev/null & "
            f"for i in $(seq 300); do [ -e /tmp/.X11-unix/X{display} ] && break; "
            f"sleep 0.1; done; "
            f"DISPLAY={DISPLAY} setsid dbus-run-session -- /usr/bin/python3 "
            f"{shlex.quote(str(GUEST / 'window.py'))} "
            f"{WINDOW} {shlex.quote(str(program))} >/lab/users/window.log 2>&1 </dev/null &"))
        lab.cleanup(self.close)
        self.state = self.wait(lambda s: s["alive"] and STATUS in s["fields"],
                               "the program's window on the accessibility bus", limit=180)

    def read(self):
        try:
            return json.loads(self.window_file.read_text())
        except (OSError, ValueError):
            return None

    def wait(self, condition, what, limit=90):
        deadline = time.monotonic() + limit
        state = None
        while time.monotonic() < deadline:
            state = self.read()
            if state is not None and condition(state):
                self.state = state
                return state
            if state is not None and not state["alive"]:
                break
            time.sleep(0.3)
        raise CheckFailed(f"{what}: not seen within {limit} s; the window last read: "
                          f"{json.dumps(state, ensure_ascii=False)}\n{self.output()}"
                          f"{self.processes()}")

    def processes(self):
        """What the user's processes in the machine are doing, for a failure's message."""
        job = self.machine.run(f"ps -o pid,stat,wchan:32,etime,args -u {USER}; dmesg | tail -n 15",
                               check=False)
        return f"--- the user's processes and the kernel's last words:\n{job.out}"

    def output(self):
        try:
            text = (self.machine.share / "users" / "window.json.out").read_text(errors="replace")
        except OSError:
            text = ""
        return "--- the program's standard output:\n" + text

    def pick(self, entry, wait=True):
        """Picks the port list's entry number `entry` with the pointer and keys, as a user
        does: the list's button, then Down as often as needed and Return. Without `wait`, returns
        as the pick begins, for a check that watches what follows it closely."""
        # The project's one window driver, which clicks where app/layout.h puts the port list;
        # the machine sees the source tree where the host has it.
        driver = Path(__file__).resolve().parents[2] / "scripts" / "window-driver.sh"
        pick = (f"export DISPLAY={DISPLAY}; . {shlex.quote(str(driver))}; "
                f"w=$(find_window {self.state['pid']} 10) || exit 1; "
                f"pick_port \"$w\" {entry} 1")
        if not wait:
            pick = f"setsid bash -c {shlex.quote(pick)} >/dev/null 2>&1 </dev/null &"
        self.machine.run(as_user(pick))

    def screenshot(self, name):
        """Keeps a screenshot of the screen in the artifacts folder."""
        inside = f"/lab/users/{name}.png"
        job = self.machine.run(
            as_user(f"{SHARED_FILES}; DISPLAY={DISPLAY} import -window root {inside}"),
            check=False)
        if job.rc != 0:
            log(f"  no screenshot {name}: {job.err.strip()}")
            return
        target = self.lab.artifacts / f"{name}.png"
        target.write_bytes((self.machine.share / "users" / f"{name}.png").read_bytes())
        log(f"  screenshot: {target}")

    def close(self):
        (self.machine.share / "users" / "window.json.stop").touch()
        try:
            self.wait(lambda s: not s["alive"], "the program to end", limit=30)
        except CheckFailed:
            pass
        self.machine.run(f"pkill -u {USER}; sleep 0.5; pkill -9 -u {USER}", check=False)



def program_check(lab, entry, name, link=None, unplug=None, replug=None):
    """The whole program in the machine: the port list's entry number `entry` (named `name`)
    picked as a user does, with `link` (com, device) made first; a reading shown. With `unplug`
    and `replug` (functions): pulled out, "No port" shown, the program alive and the reading
    kept; plugged in again, the port's open text again and a new reading, with no user action."""
    started = time.monotonic()

    def step(what):
        log(f"  {what} ({time.monotonic() - started:.1f} s)")

    program = Program(lab, link)
    step("the window is up")
    program.pick(entry)
    open_text = f"{name} :9600,8,N,1"

    def reading_shown(state):
        return (state["fields"].get(STATUS) == open_text and
                state["fields"].get("Temperatura", "--") != "--")
    state = program.wait(reading_shown, f"{open_text} and a reading", limit=120)
    step(f"{name} picked, a reading shown")
    program.screenshot(f"program-{lab.name}-reading")
    if unplug is None:
        return

    unplug()
    state = program.wait(lambda s: s["fields"].get(STATUS) == "No port",
                         '"No port" after the unplug')
    step('unplugged: "No port"')
    before = {field: state["fields"].get(field) for field in READING}
    # Some polls later (one each 550 ms): still "No port", the same reading.
    time.sleep(5)
    state = program.wait(lambda s: True, "the window")
    expect(state["alive"] and state["fields"].get(STATUS) == "No port",
           f"while the device is gone the window shows {state}")
    kept = {field: state["fields"].get(field) for field in READING}
    expect(kept == before, f"the reading changed while the device was gone: {before} -> {kept}")
    program.screenshot(f"program-{lab.name}-unplugged")

    replug()
    state = program.wait(lambda s: reading_shown(s) and s["fields"].get("Hora de la lectura") !=
                         before["Hora de la lectura"],
                         f"{open_text} again and a new reading after the replug", limit=120)
    expect(state["alive"], "the program ended")
    step("plugged in again: the open text and a new reading")
    output = program.output()
    expect("Error leyendo Bytes 0" in output and output.count(f"YES-- {name} ") == 2 and
           output.count(f"SI {name}") == 1,
           "the program's diagnostics do not show one pick, failed reads and one reopen "
           f"by itself:\n{output}")
    program.screenshot(f"program-{lab.name}-replugged")


OPEN_TEXT = "com1 :9600,8,N,1"


def steps():
    """A function that logs each step of a check with the seconds since the check began."""
    started = time.monotonic()

    def step(what):
        log(f"  {what} ({time.monotonic() - started:.1f} s)")
    return step


def program_on_adapter(lab, serial, device, seed):
    """The whole program with com1 on an ftdi adapter (USB serial number `serial`, by-id name
    `device`) whose line is the receiver simulator, picked and showing a reading."""
    simulator = lab.simulator("--seed", str(seed), "--first-delay", "0.5", "--interval", "1")
    lab.usb_serial("ftdi", serial, tty=simulator.device)
    wait_for_device(lab.machine, device)
    program = Program(lab, link=("com1", device))
    program.pick(1)
    program.wait(lambda s: s["fields"].get(STATUS) == OPEN_TEXT and
                 s["fields"].get("Temperatura", "--") != "--",
                 f"{OPEN_TEXT} and a reading", limit=120)
    return program
