"""com1 picked again, on ftdi_sio, while the whole program holds it and reads, and the adapter
pulled out inside that open (between the open and the reading of its settings, with a look for
holders as long as on a busy desktop): the pick fails ("Error get Status!!", "No port"), the
program holds nothing; the adapter comes back under its old name while the pick's message box is
up, nothing opens it again by itself, and the next pick opens it and shows readings."""
import shlex
import time

from helpers import DISPLAY, OPEN_TEXT, STATUS, as_user, program_on_adapter, steps, wait_for_device
from lab import expect
from qmp import LabError

DEVICE = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_LABREPICK-if00-port0"
# The ordinary user's other open files, which the look for holders goes through one by one: as
# many as make the look last some seconds in the emulated machine, longer than the unplug takes.
DESCRIPTORS = 60000
HOLD_DESCRIPTORS = f"""
import os, sys, time
first = os.open("/dev/null", os.O_RDONLY)
held = [os.dup(first) for _ in range({DESCRIPTORS})]
open(sys.argv[1], "w").close()
time.sleep(3600)
"""
# Waits for the next open of the node (inotify's IN_OPEN, which comes once the open succeeded)
# and then has the host pull the adapter out.
WATCH = r"""
import ctypes, os, select, subprocess, sys, time
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init1(os.O_CLOEXEC)
if watch < 0 or libc.inotify_add_watch(watch, sys.argv[1].encode(), 0x20) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
open(sys.argv[2] + ".armed", "w").close()
if not select.select([watch], [], [], 120)[0]:
    sys.exit("no open within 120 s")
seen = time.monotonic()
result = subprocess.run(["lab-host", "unplug", "ftdi"])
print(f"opened; pulled out {time.monotonic() - seen:.2f} s later, status {result.returncode}")
"""


def check(lab):
    machine = lab.machine
    step = steps()
    program = program_on_adapter(lab, "LABREPICK", DEVICE, seed=5)
    pid = program.state["pid"]
    step("com1 picked, a reading shown")

    ready = "/run/lab/repick-descriptors.ready"
    machine.run(f"prlimit --nofile={DESCRIPTORS + 100} " + as_user(
        f"setsid python3 -c {shlex.quote(HOLD_DESCRIPTORS)} {ready} >/dev/null 2>&1 </dev/null "
        "& echo $! >/run/lab/repick-descriptors.pid"))
    lab.cleanup(lambda: machine.run("kill $(cat /run/lab/repick-descriptors.pid)", check=False))
    machine.wait_for(f"[ -e {ready} ]", what=f"a process holding {DESCRIPTORS} descriptors")
    node = machine.run(f"readlink -f {DEVICE}").out.strip()

    def held():
        return machine.run(f"ls -l /proc/{pid}/fd | grep -c ' /dev/ttyUSB'",
                           check=False).out.strip()

    expect(held() == "1", "the program does not hold the adapter before the second pick")
    watch = "/run/lab/repick-watch"
    machine.run(f"setsid python3 -c {shlex.quote(WATCH)} {node} {watch} >{watch}.out 2>&1 "
                "</dev/null & echo $! >/run/lab/repick-watch.pid")
    lab.cleanup(lambda: machine.run("kill $(cat /run/lab/repick-watch.pid) 2>/dev/null",
                                    check=False))
    machine.wait_for(f"[ -e {watch}.armed ]", what="the watch on the adapter's node")
    # com1 is the list's selection now: the same entry picked again.
    program.pick(0, wait=False)
    # This job waits while the watch asks the host to pull the adapter out (served meanwhile).
    machine.wait_for(f"! kill -0 $(cat /run/lab/repick-watch.pid) 2>/dev/null", limit=180,
                     what="the second pick's open and the unplug")
    watched = machine.run(f"cat {watch}.out").out.strip()
    step(f"picked again: {watched}")
    # The second pick's end: "SI com1" or "NO com1" after the first pick's "SI com1".
    program.wait(lambda s: program.output().count(" com1\n") >= 2, "the second pick's end",
                 limit=120)
    output = program.output()
    second = output.split("SI com1", 1)[1]
    if "Error get Status!!" not in second:
        raise LabError("the unplug did not land between the open and the reading of its settings "
                       f"(a longer look needs more DESCRIPTORS): {watched}\n{output}")
    step("the adapter went between the open and the reading of its settings")

    def expect_not_held(when):
        expect(held() == "0", f"{when} the program holds the adapter: "
               + machine.run(f"ls -l /proc/{pid}/fd; cat /proc/locks", check=False).out
               + program.output())

    expect_not_held("after the failed pick")
    # The adapter back while the failed pick's message box is still up: the poll goes on inside
    # the box, and must not open the port behind it.
    machine.replug("ftdi")
    wait_for_device(machine, DEVICE)
    again = machine.run(f"readlink -f {DEVICE}").out.strip()
    expect(again == node, f"the adapter came back as {again}, not {node}: its old node was "
           "still held")
    time.sleep(5)
    expect_not_held(f"with the adapter back as {again} and the message box up,")
    expect(program.output().count("YES-- com1") == 1,
           f"the port was opened again with no pick:\n{program.output()}")
    step(f"plugged in again as {again} under the message box: not opened")

    machine.run(as_user(f"DISPLAY={DISPLAY} xdotool key Return"))
    program.wait(lambda s: s["fields"].get(STATUS) == "No port", '"No port" after the pick')
    time.sleep(3)
    state = program.wait(lambda s: True, "the window")
    expect(state["fields"].get(STATUS) == "No port", f"the window after the pick: {state}")
    expect_not_held('with "No port" shown,')
    step('the box closed: "No port", nothing held')

    program.pick(0)
    before = state["fields"].get("Hora de la lectura")
    program.wait(lambda s: s["fields"].get(STATUS) == OPEN_TEXT and
                 s["fields"].get("Hora de la lectura") != before,
                 f"{OPEN_TEXT} and a new reading after the next pick", limit=120)
    step("picked once more: a new reading")
