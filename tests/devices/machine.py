# The lab's virtual machine and the serial lines it drives, kept apart from the runner so that
# the checks and their helpers use them without the command line.
import contextlib
import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import termios
import threading
import time
from pathlib import Path

from qmp import LabError, Qmp, deadline_after

HERE = Path(__file__).resolve().parent
GUEST = HERE / "guest"

# Every wait has its limit, in seconds of wall time. The machine is emulated (TCG), about ten
# times slower than the host, and shares two cores with whatever else runs.
BOOT_LIMIT = 180
JOB_LIMIT = 120
QUIT_LIMIT = 15
KILL_LIMIT = 5

# The accelerator: TCG by default. KVM where it really runs a stock kernel: LAB_ACCEL=kvm.
ACCEL = os.environ.get("LAB_ACCEL", "tcg")


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------------------------
# Lines: the host's end of a serial line into the machine.
# ---------------------------------------------------------------------------------------------

def make_raw(fd):
    """No processing either way, 8 bits: bytes pass as they are. QEMU sets output processing on
    the terminal it opens, so the conversions that it would apply are switched off here."""
    attrs = termios.tcgetattr(fd)
    attrs[0] = 0                                                   # iflag
    attrs[1] = 0                                                   # oflag
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL        # cflag
    attrs[3] = 0                                                   # lflag
    attrs[6][termios.VMIN] = 1
    attrs[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


class Line:
    """The host's end of a serial line into the machine: a pseudo-terminal whose device side QEMU
    opens as the line of one of the machine's serial devices (ttyS1, or a USB serial adapter).
    join() connects its other side to what plays the receiver: the receiver's end inside the
    machine (Machine.peer_socket) or the simulator's pseudo-terminal. (A pseudo-terminal keeps
    8 bits without parity whatever QEMU sets, so the settings are read from QEMU's trace.)"""

    def __init__(self):
        self.controller, self.device_fd = os.openpty()
        self.device = os.ttyname(self.device_fd)
        make_raw(self.device_fd)
        self.relay = None

    def speed(self):
        """The speed that QEMU last set on the line, as the machine's driver asked (a
        pseudo-terminal keeps the speed, though not the data bits or parity)."""
        return termios.tcgetattr(self.device_fd)[5]

    def wait_for_speed_change(self, limit=60):
        """Waits, looking every millisecond, until the driver sets another speed: as a USB
        serial adapter's driver does when a program opens the device. Returns the new speed."""
        speed = self.speed()
        deadline = deadline_after(limit)
        while time.monotonic() < deadline:
            if self.speed() != speed:
                return self.speed()
            time.sleep(0.001)
        raise LabError(f"the line's speed did not change within {limit} s")

    def send(self, data):
        """Bytes from the receiver's side, while the line is joined to nothing."""
        os.write(self.controller, data)

    def take(self, quiet=1.0):
        """What came back on the receiver's side until it was quiet for `quiet` seconds, while the
        line is joined to nothing."""
        got = b""
        while select.select([self.controller], [], [], quiet)[0]:
            try:
                got += os.read(self.controller, 4096)
            except OSError:
                break
        return got

    def join(self, other):
        """Relays bytes both ways between the line and `other`, a socket or a file descriptor,
        until part()."""
        self.part()
        self.relay = Relay(self.controller, other)

    def part(self):
        """Ends the relay and drops what is still on its way, so that the next user of the line
        starts on a quiet one."""
        if self.relay is not None:
            self.relay.stop()
            self.relay = None
        for fd in (self.device_fd, self.controller):
            with contextlib.suppress(OSError):
                termios.tcflush(fd, termios.TCIOFLUSH)

    def close(self):
        self.part()
        for fd in (self.controller, self.device_fd):
            with contextlib.suppress(OSError):
                os.close(fd)


class Relay:
    """Copies bytes both ways between a line's descriptor and `other`, in a thread of its own,
    until one of them ends or stop(). `other` is a socket, which stop() closes, or a file
    descriptor, which its owner closes."""

    def __init__(self, line_fd, other):
        self.other = other
        other_fd = other.fileno() if hasattr(other, "fileno") else other
        self.ends = {line_fd: other_fd, other_fd: line_fd}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select(list(self.ends), [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    # A pseudo-terminal's side that nobody holds reads as an error until
                    # someone opens it; anything else that ends, ends the relay.
                    if os.isatty(fd):
                        time.sleep(0.05)
                        continue
                    return
                with contextlib.suppress(OSError):
                    while data:
                        data = data[os.write(self.ends[fd], data):]

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=2)
        if hasattr(self.other, "close"):
            self.other.close()


class Simulator:
    """sensor433-sim on the host, on a pseudo-terminal of its own; `device` is the side that a
    reader (QEMU) opens."""

    def __init__(self, program, *options):
        self.process = subprocess.Popen([str(program), *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline().strip() if ready else ""
        if not line.startswith("/dev/"):
            self.close()
            raise LabError(f"the simulator gave no device within 10 s: {line!r}")
        self.device = line

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)


# ---------------------------------------------------------------------------------------------
# The machine.
# ---------------------------------------------------------------------------------------------

def ends_with_parent():
    """For QEMU, as its process starts: end with the process that started it, whatever way that
    one ends (PR_SET_PDEATHSIG)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)


class Job:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err

    def __repr__(self):
        return f"exit status {self.rc}\n--- stdout:\n{self.out}--- stderr:\n{self.err}"


class Machine:
    """One lab machine. Use it as a context manager, so that QEMU ends however the run ends:

        with Machine(kit, folder) as machine:
            machine.boot()
            machine.run("ls /dev/serial/by-id")

    Its serial lines: ttyS1 on the Line `uart` (or on the host's terminal given as `uart`),
    and each USB serial adapter plugged in on a line of its own. The receiver's end of a line,
    inside the machine, is /dev/virtio-ports/peer (see peer_socket)."""

    def __init__(self, kit, folder, uart="line", memory=1024):
        self.kit = Path(kit)
        self.folder = Path(folder)
        self.share = self.folder / "share"
        self.qmp_path = self.folder / "qmp.sock"
        self.peer_path = self.folder / "peer.sock"
        self.console = self.folder / "console.log"
        self.trace = self.folder / "trace.log"
        # "line": a Line of the lab's; "none": no line at all; else the host's terminal.
        self.uart = Line() if uart == "line" else None
        self.uart_tty = self.uart.device if self.uart is not None else uart
        self.memory = memory
        self.qemu = None
        self.pid = None
        self.qmp = None
        self.lines = {}     # the host's lines of the USB adapters that the lab made: name -> Line
        self.devices = {}   # USB devices plugged in through QMP: name -> device_add arguments
        for path in (self.qmp_path, self.peer_path):
            if len(str(path)) >= 100:
                raise LabError(f"the lab's folder is too deep for a socket: {path}")

    # Start and end -----------------------------------------------------------------------------

    def command(self):
        accel = "kvm" if ACCEL == "kvm" else "tcg,thread=multi"
        return [
            "qemu-system-x86_64", "-name", "sensor433-lab",
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-machine", "q35", "-accel", accel, "-cpu", "max", "-smp", "2",
            "-m", str(self.memory),
            "-kernel", str(self.kit / "vmlinux"), "-initrd", str(self.kit / "initrd.cpio"),
            # The console at a speed that the checks never give ttyS1, to tell the two apart in
            # QEMU's trace.
            "-append", "console=ttyS0,115200n8 quiet panic=-1 8250.nr_uarts=2",
            # ttyS0: the kernel's console, into a file; ttyS1: the UART under test.
            "-chardev", f"file,id=console,path={self.console}", "-serial", "chardev:console",
            "-chardev", (f"serial,id=uart,path={self.uart_tty}" if self.uart_tty != "none"
                         else "null,id=uart"), "-serial", "chardev:uart",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,"
                       "multidevs=remap",
            "-virtfs", f"local,path={self.share},mount_tag=lab,security_model=none,"
                       "multidevs=remap",
            "-device", "qemu-xhci,id=xhci",
            "-device", "virtio-serial-pci,id=virtio-serial",
            "-chardev", f"socket,id=peer,path={self.peer_path},server=on,wait=off",
            "-device", "virtserialport,chardev=peer,name=peer",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            # The line settings as QEMU's UART and USB serial adapter receive them.
            "-trace", "enable=serial_update_parameters", "-trace", "enable=usb_serial_set_*",
            "-D", str(self.trace),
        ]

    def boot(self, limit=BOOT_LIMIT, detach=False):
        """Starts QEMU and waits until the machine's agent is ready. `detach`: QEMU outlives this
        process (lab.py boot); otherwise it ends with it."""
        if shutil.which("qemu-system-x86_64") is None:
            raise LabError("qemu-system-x86_64 is not installed (make test-devices installs it)")
        self.share.mkdir(parents=True, exist_ok=True)
        (self.share / "bin").mkdir(exist_ok=True)
        shutil.copy(GUEST / "agent.sh", self.share / "agent.sh")
        for tool in ("lab-host", "gadget"):
            shutil.copy(GUEST / tool, self.share / "bin" / tool)
        # For what the machine's ordinary users write, such as their window's texts.
        (self.share / "users").mkdir(exist_ok=True)
        (self.share / "users").chmod(0o777)
        started = time.monotonic()
        with open(self.folder / "qemu.log", "wb") as output:
            self.qemu = subprocess.Popen(
                self.command(), stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT, start_new_session=detach,
                preexec_fn=None if detach else ends_with_parent)
        self.pid = self.qemu.pid
        self.qmp = Qmp(self.qmp_path, self.qemu)
        deadline = deadline_after(limit)
        while not (self.share / "ready").exists():
            if self.qemu.poll() is not None:
                raise LabError(f"the machine ended while booting (QEMU status "
                               f"{self.qemu.returncode})\n{self.console_tail()}\n"
                               f"{self.qemu_log()}")
            if time.monotonic() > deadline:
                raise LabError(f"the machine was not ready within {limit} s\n"
                               f"{self.console_tail()}")
            time.sleep(0.1)
        self.booted_in = time.monotonic() - started

    def stop(self):
        """Ends QEMU: first through QMP, then by its process id. Never raises."""
        if self.qmp is not None:
            with contextlib.suppress(Exception):
                self.qmp.execute("quit", limit=5)
            self.qmp.close()
            self.qmp = None
        if self.pid is not None:
            pid, self.pid = self.pid, None
            for sig, limit in ((None, QUIT_LIMIT), (signal.SIGTERM, KILL_LIMIT),
                               (signal.SIGKILL, KILL_LIMIT)):
                if sig is not None:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, sig)
                if self._ended(pid, limit):
                    break
            else:
                log(f"lab: QEMU (pid {pid}) did not end even after SIGKILL")
        for line in [self.uart, *self.lines.values()]:
            if line is not None:
                line.close()
        self.lines = {}

    def _ended(self, pid, limit):
        deadline = deadline_after(limit)
        while time.monotonic() < deadline:
            if self.qemu is not None:
                if self.qemu.poll() is not None:
                    return True
            else:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    return True
            time.sleep(0.05)
        return False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def console_tail(self, lines=30):
        try:
            text = self.console.read_text(errors="replace")
        except OSError:
            return "(no console output)"
        return "--- the machine's console, last lines:\n" + "\n".join(
            text.splitlines()[-lines:])

    def qemu_log(self):
        try:
            return "--- QEMU:\n" + (self.folder / "qemu.log").read_text(errors="replace")
        except OSError:
            return ""

    # Jobs --------------------------------------------------------------------------------------

    def run(self, script, limit=JOB_LIMIT, check=True):
        """Runs a bash script in the machine, as root, and returns its Job. With `check`, a
        script that fails raises LabError. Meanwhile serves the machine's requests to the host
        (guest/lab-host)."""
        jobs = self.share / "jobs"
        n = max((int(p.stem) for p in jobs.glob("*.sh") if p.stem.isdigit()), default=0) + 1
        (jobs / f"{n}.limit").write_text(f"{limit}\n")
        (jobs / f"{n}.tmp").write_text(script + "\n")
        (jobs / f"{n}.tmp").rename(jobs / f"{n}.sh")
        # The agent ends a job at its limit; this one is for an agent that no longer answers.
        deadline = deadline_after(limit + 15)
        rc_file = jobs / f"{n}.rc"
        while True:
            with contextlib.suppress(OSError):
                status = rc_file.read_text()
                if status.endswith("\n"):
                    break
            self._serve_requests()
            if self.qemu is not None and self.qemu.poll() is not None:
                raise LabError(f"the machine ended during a job\n{self.console_tail()}")
            if time.monotonic() > deadline:
                raise LabError(f"the machine's agent did not finish a job within {limit} s:\n"
                               f"{script}\n{self.console_tail()}")
            time.sleep(0.05)
        job = Job(int(status), (jobs / f"{n}.out").read_text(errors="replace"),
                  (jobs / f"{n}.err").read_text(errors="replace"))
        if check and job.rc != 0:
            what = "ran out of its time" if job.rc == 124 else "failed"
            raise LabError(f"a job in the machine {what}:\n{script}\n{job!r}")
        return job

    def wait_for(self, condition, limit=60, what=None):
        """Runs the shell test `condition` in the machine until it holds, for at most `limit`
        seconds, in one job."""
        script = (f"for i in $(seq {limit * 10}); do if {condition}; then exit 0; fi; "
                  f"sleep 0.1; done; exit 1")
        if self.run(script, limit=limit + 30, check=False).rc != 0:
            raise LabError(f"{what or condition}: not so within {limit} s")

    def _serve_requests(self):
        for request in sorted((self.share / "requests").glob("*.req")):
            words = request.read_text().split()
            answer = "ok"
            try:
                if len(words) == 2 and words[0] in ("unplug", "replug"):
                    getattr(self, words[0])(words[1])
                else:
                    answer = f"unknown request {' '.join(words)!r}"
            except LabError as error:
                answer = str(error)
            done = request.with_suffix(".tmp")
            done.write_text(answer + "\n")
            done.rename(request.with_suffix(".done"))
            request.unlink()

    # Lines and USB devices ---------------------------------------------------------------------

    def peer_socket(self):
        """A connection to the receiver's end inside the machine, /dev/virtio-ports/peer, for
        Line.join(). One at a time."""
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.connect(str(self.peer_path))
        return peer

    def plug_usb_serial(self, name, serial, tty=None):
        """Plugs in QEMU's USB serial adapter (FTDI, 0403:6001) as device `name`, with the
        serial number `serial`; its line is the host's terminal `tty`, or else a new Line,
        which it returns."""
        line = None
        if tty is None:
            line = self.lines[name] = Line()
            tty = line.device
        self.qmp.execute("chardev-add", {"id": f"{name}-line", "backend": {
            "type": "serial", "data": {"device": str(tty)}}})
        self.devices[name] = {"driver": "usb-serial", "id": name, "bus": "xhci.0",
                              "chardev": f"{name}-line", "serial": serial,
                              "always-plugged": True}
        self.replug(name)
        return line

    def remove_usb_serial(self, name):
        """Pulls out an adapter that plug_usb_serial plugged in, for good."""
        if name in self.devices:
            with contextlib.suppress(LabError):
                self.unplug(name)
            del self.devices[name]
            self.qmp.execute("chardev-remove", {"id": f"{name}-line"})
        if name in self.lines:
            self.lines.pop(name).close()

    def unplug(self, name):
        if name not in self.devices:
            raise LabError(f"no USB device {name} was plugged in")
        self.qmp.execute("device_del", {"id": name})
        self.qmp.wait_event("DEVICE_DELETED", {"device": name})

    def replug(self, name):
        if name not in self.devices:
            raise LabError(f"no USB device {name} was plugged in")
        self.qmp.execute("device_add", self.devices[name])
