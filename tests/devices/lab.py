#!/usr/bin/python3
"""The device lab: a small Linux virtual machine in which the program and its tests meet the
kernel's own serial drivers: ftdi_sio (QEMU's usb-serial), cdc_acm (a USB gadget made inside the
machine) and the 8250 UART (QEMU's second serial port).

The machine runs Debian's own kernel and udev (tests/devices/kit.sh) on the host's own root,
shared read-only, so it runs the host's programs and this project's build; a second share, the
lab's folder, carries jobs in and results out (guest/agent.sh). QEMU is driven through QMP: a USB
device is plugged, unplugged and plugged in again as a user would, with device_add and
device_del.

As a command, for one check by hand (see docs/device-lab.md):
    lab.py boot [--uart TTY]      start a machine in the background and wait until it is ready
    lab.py run COMMAND            run a shell command in it, as root; its output and exit status
    lab.py plug NAME TTY          plug in a USB serial adapter whose line is the host's TTY
    lab.py unplug NAME            pull it out
    lab.py replug NAME            plug it in again
    lab.py stop                   end the machine
    lab.py check BUILD [CHECK...] run the checks of make test-devices (checks/*.py)
The machine of the first six lives in --state (default $TMPDIR/sensor433-lab-UID).
"""
import argparse
import ast
import contextlib
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

# The lab runs from the clone, which may be read-only (also in the machine, where it is the
# host's): no compiled copies of the lab's modules, the helpers or the checks beside them.
sys.dont_write_bytecode = True

from machine import HERE, JOB_LIMIT, Machine, Simulator, log, make_raw
from qmp import LabError, Qmp

CHECKS = HERE / "checks"


# ---------------------------------------------------------------------------------------------
# Checks: each file checks/NAME.py has a function check(lab) that raises on failure. The checks
# share one machine, one after another; a check that fails leaves it to be ended, and the next
# one gets a new machine.
# ---------------------------------------------------------------------------------------------

class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


class Lab:
    """What a check gets: the machine, the build, a place for its artifacts, and a way to leave
    the machine as the check found it (cleanup)."""

    def __init__(self, name, machine, build, artifacts):
        self.name = name
        self.machine = machine
        self.build = Path(build).resolve()
        self.artifacts = Path(artifacts)
        self.closing = contextlib.ExitStack()
        self.untidy = False

    def program(self, name):
        """A program of the build, by its target name."""
        for path in (self.build / name, self.build / "tools" / name,
                     self.build / "tests" / "devices" / name):
            if path.is_file() and os.access(path, os.X_OK):
                return path
        raise LabError(f"the build {self.build} has no program {name}")

    def cleanup(self, function, *args):
        """Calls function(*args) when the check ends, however it ends. A clean-up that fails is
        told, and the next check gets a new machine; it never hides why the check failed."""
        def call():
            try:
                function(*args)
            except Exception as error:  # whatever it was, the machine is no longer as it was
                log(f"  clean-up failed: {error}")
                self.untidy = True
        self.closing.callback(call)

    def simulator(self, *options):
        simulator = Simulator(self.program("sensor433-sim"), *options)
        self.cleanup(simulator.close)
        return simulator

    def open_tty(self, path):
        """A terminal of the host opened as a serial program opens it, raw; closed when the
        check ends. For Line.join()."""
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.cleanup(os.close, fd)
        make_raw(fd)
        return fd

    def usb_serial(self, name, serial, tty=None):
        """An adapter plugged in for this check only; see Machine.plug_usb_serial."""
        line = self.machine.plug_usb_serial(name, serial, tty)
        self.cleanup(self.machine.remove_usb_serial, name)
        return line


def describe(path):
    """A check's docstring, on one line."""
    return " ".join((ast.get_docstring(ast.parse(path.read_text())) or "").split())


def run_checks(kit, build, names, artifacts):
    available = {p.stem: p for p in sorted(CHECKS.glob("*.py"))}
    # A check not yet in checks/, by its path, to try it out.
    for name in list(names):
        if name.endswith(".py") and Path(name).is_file():
            names[names.index(name)] = Path(name).stem
            available[Path(name).stem] = Path(name).resolve()
    unknown = [n for n in names if n not in available]
    if unknown:
        raise LabError(f"no such check: {', '.join(unknown)} (there are "
                       f"{', '.join(available)})")
    passed, failed = [], []
    total = time.monotonic()
    machine = None
    folders = []
    unbootable = None
    try:
        for name in names or list(available):
            log(f"check {name}: {describe(available[name])}")
            started = time.monotonic()
            try:
                if unbootable is not None:
                    raise LabError(f"not run: the machine did not boot ({unbootable})")
                if machine is None:
                    folder = Path(tempfile.mkdtemp(prefix="sensor433-lab."))
                    folders.append(folder)
                    machine = Machine(kit, folder)
                    try:
                        machine.boot()
                    except LabError as error:
                        # It would not boot for the next check either.
                        unbootable = str(error).splitlines()[0]
                        raise
                    log(f"  machine ready in {machine.booted_in:.1f} s")
                spec = importlib.util.spec_from_file_location(f"check_{name}", available[name])
                module = importlib.util.module_from_spec(spec)
                spec.loader.exec_module(module)
                lab = Lab(name, machine, build, artifacts)
                with lab.closing:
                    module.check(lab)
                outcome = "passed"
                if lab.untidy:
                    log("  a new machine for the next check")
                    machine.stop()
                    machine = None
            except (CheckFailed, LabError, AssertionError) as error:
                outcome = f"FAILED: {error}"
            except Exception:  # a fault of the check itself fails it too, with its trace
                outcome = f"FAILED:\n{traceback.format_exc()}"
            took = time.monotonic() - started
            log(f"check {name}: {outcome} ({took:.1f} s)")
            if outcome == "passed":
                passed.append(name)
                continue
            failed.append(name)
            if machine is not None:
                machine.stop()
                log(f"  the machine's files are kept in {machine.folder}")
                folders.remove(machine.folder)
                machine = None
    finally:
        if machine is not None:
            machine.stop()
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    log(f"the device lab's checks took {time.monotonic() - total:.0f} s")
    log(f"test-devices: {len(passed)} passed, {len(failed)} failed")
    return not failed


# ---------------------------------------------------------------------------------------------
# The command line.
# ---------------------------------------------------------------------------------------------

def prepare_kit():
    try:
        result = subprocess.run([str(HERE / "kit.sh")], stdout=subprocess.PIPE, text=True,
                                timeout=1800)
    except subprocess.TimeoutExpired:
        raise LabError("preparing the kit took more than 30 minutes") from None
    if result.returncode != 0:
        raise LabError("the kit (kernel, udev, busybox, initramfs) could not be prepared")
    return Path(result.stdout.strip().splitlines()[-1])


def state_folder(option):
    if option:
        return Path(option).resolve()
    return Path(tempfile.gettempdir()) / f"sensor433-lab-{os.getuid()}"


def attach(folder):
    """The machine that `lab.py boot` left running in `folder`."""
    state = folder / "lab.json"
    if not state.is_file():
        raise LabError(f"no machine runs in {folder}: start one with lab.py boot")
    saved = json.loads(state.read_text())
    machine = Machine(saved["kit"], folder, uart=saved["uart"])
    machine.pid = saved["pid"]
    machine.devices = saved.get("devices", {})
    machine.qmp = Qmp(machine.qmp_path)
    return machine


def save(machine):
    state = machine.folder / "lab.json"
    state.write_text(json.dumps({"kit": str(machine.kit), "pid": machine.pid,
                                 "uart": machine.uart_tty, "devices": machine.devices}))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--state", help="the folder of the machine started by boot")
    sub = parser.add_subparsers(dest="action", required=True)
    boot = sub.add_parser("boot")
    boot.add_argument("--uart", default="none",
                      help="the host's terminal that is the machine's ttyS1")
    run = sub.add_parser("run")
    run.add_argument("--timeout", type=int, default=JOB_LIMIT)
    run.add_argument("command", nargs=argparse.REMAINDER)
    plug = sub.add_parser("plug")
    plug.add_argument("name")
    plug.add_argument("tty")
    plug.add_argument("--serial", default="LAB0001")
    for action in ("unplug", "replug"):
        sub.add_parser(action).add_argument("name")
    sub.add_parser("stop")
    checks = sub.add_parser("check")
    checks.add_argument("build")
    checks.add_argument("names", nargs="*")
    checks.add_argument("--artifacts", help="where screenshots go (default BUILD/artifacts/devices)")
    args = parser.parse_args(argv)

    # A signal ends the run as an error would, so that every machine is ended on the way out.
    def stop_on_signal(number, _frame):
        raise SystemExit(128 + number)
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)

    if args.action == "check":
        kit = prepare_kit()
        artifacts = Path(args.artifacts or Path(args.build) / "artifacts" / "devices")
        artifacts.mkdir(parents=True, exist_ok=True)
        return 0 if run_checks(kit, args.build, args.names, artifacts) else 1

    folder = state_folder(args.state)
    if args.action == "boot":
        if (folder / "lab.json").exists():
            raise LabError(f"a machine may still run in {folder}: lab.py stop first")
        # A folder of this user's only, also in a /tmp that others write to.
        folder.mkdir(mode=0o700, exist_ok=True)
        info = folder.lstat()
        if folder.is_symlink() or info.st_uid != os.getuid() or info.st_mode & 0o077:
            raise LabError(f"{folder} is not a private folder of yours")
        machine = Machine(prepare_kit(), folder, uart=args.uart)
        try:
            machine.boot(detach=True)
        except BaseException:
            machine.stop()
            raise
        save(machine)
        machine.qmp.close()
        log(f"ready in {machine.booted_in:.1f} s; QEMU pid {machine.pid}, files in {folder}")
        return 0

    machine = attach(folder)
    try:
        if args.action == "run":
            job = machine.run(" ".join(args.command), limit=args.timeout, check=False)
            sys.stdout.write(job.out)
            sys.stderr.write(job.err)
            return job.rc
        if args.action == "plug":
            machine.plug_usb_serial(args.name, args.serial, args.tty)
        elif args.action in ("unplug", "replug"):
            getattr(machine, args.action)(args.name)
        elif args.action == "stop":
            machine.stop()
            (folder / "lab.json").unlink()
            shutil.rmtree(folder / "share", ignore_errors=True)
            return 0
        save(machine)
        return 0
    finally:
        if machine.qmp is not None:
            machine.qmp.close()


def entry():
    try:
        return main(sys.argv[1:])
    except LabError as error:
        print(f"lab: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    # The checks import this file as the module lab: one module, so that its exceptions are the
    # ones that the checks raise.
    import lab
    sys.exit(lab.entry())
