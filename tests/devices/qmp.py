# QEMU's machine protocol, the lab's lowest layer: the lab's error and its deadlines live here
# too, so that the machine, the runner and the checks share them without an import cycle.
import json
import select
import socket
import time

# How long QEMU may take to answer on QMP, in seconds of wall time: every wait has its limit.
QMP_LIMIT = 20


class LabError(Exception):
    """Something the lab could not do; its text says what."""


def deadline_after(seconds):
    return time.monotonic() + seconds


# ---------------------------------------------------------------------------------------------
# QMP, QEMU's machine protocol: one JSON object a line each way.
# ---------------------------------------------------------------------------------------------

class Qmp:
    def __init__(self, path, qemu=None, limit=QMP_LIMIT):
        deadline = deadline_after(limit)
        self.sock = None
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(str(path))
                self.sock = sock
                break
            except OSError:
                sock.close()
                if qemu is not None and qemu.poll() is not None:
                    raise LabError(f"QEMU ended (status {qemu.returncode}) before its QMP "
                                   "socket answered")
                if time.monotonic() > deadline:
                    raise LabError(f"QEMU's QMP socket {path} did not answer within {limit} s")
                time.sleep(0.1)
        self.buffer = b""
        self.events = []
        self._read(deadline)  # the greeting
        self.execute("qmp_capabilities")

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def _read(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise LabError("QEMU did not answer on QMP in time")
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise LabError("QEMU closed its QMP socket")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def execute(self, command, arguments=None, limit=QMP_LIMIT):
        request = {"execute": command}
        if arguments is not None:
            request["arguments"] = arguments
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        deadline = deadline_after(limit)
        while True:
            message = self._read(deadline)
            if "event" in message:
                self.events.append(message)
            elif "error" in message:
                raise LabError(f"QMP {command}: {message['error'].get('desc', message)}")
            elif "return" in message:
                return message["return"]

    def wait_event(self, name, data, limit=QMP_LIMIT):
        """Waits for the event `name` whose data includes `data`; returns it."""
        deadline = deadline_after(limit)
        while True:
            for i, event in enumerate(self.events):
                if event["event"] == name and all(
                        event.get("data", {}).get(k) == v for k, v in data.items()):
                    return self.events.pop(i)
            try:
                self.events.append(self._read(deadline))
            except LabError:
                raise LabError(f"no QMP event {name} {data} within {limit} s") from None
