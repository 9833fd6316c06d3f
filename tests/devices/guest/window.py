#!/usr/bin/python3
"""Starts the program and, while it runs, reads its window's fields the way a screen reader does,
through AT-SPI, and publishes them for the host's lab:

    dbus-run-session -- tests/devices/guest/window.py OUT PROGRAM

OUT is rewritten after each read of the window, whole, as JSON: {"pid": the program's process id,
"alive": whether it runs, "fields": {each field's accessible name: its text}, read between two
reads of the port status that agree, "reads" and "failed reads": how many}. The program's
standard output goes to OUT.out. Ends when the program ends, or when a file OUT.stop appears
(then it ends the program first), and after an hour in any case.
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import gi

# The clone may be read-only, and is the host's: no compiled copies of the modules beside them.
sys.dont_write_bytecode = True
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The window test's own way of finding the program on the accessibility bus.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "window"))
from screen_reader import find_application, text_of, walk  # noqa: E402

LIFETIME_S = 3600
READ_LIMIT_S = 30
STATUS = "Estado del puerto"


def field_nodes(app):
    """The window's text fields: {accessible name: node}."""
    return {node.get_name(): node for node in walk(app)
            if node.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY) and node.get_name()}


def publish(path, state):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(state, out, ensure_ascii=False)
    os.replace(temporary, path)


def read_once():
    """One snapshot of the window's fields on standard output, as JSON; exits 1 while the
    program has no window on the bus, or when the port's state changed during the read."""
    Atspi.init()
    app = find_application()
    if app is None:
        sys.exit(1)
    nodes = field_nodes(app)
    if STATUS not in nodes:
        sys.exit(1)
    # The fields are read one by one while the program goes on. The reading changes only while
    # the port is open, and the port status only when the port goes or comes back: fields read
    # between two reads of the status that agree belong to that state of the port. (A reading
    # that comes in meanwhile may leave fields of the one before beside its own; the checks ask
    # only whether a reading is shown and whether it is a new one. A read of them all takes
    # seconds under emulation, longer than readings come, so no two whole reads would agree.)
    status = text_of(nodes[STATUS])
    found = {name: text for name, text in ((n, text_of(node)) for n, node in nodes.items())
             if text is not None}
    if text_of(nodes[STATUS]) != status:
        sys.exit(1)
    json.dump(found, sys.stdout, ensure_ascii=False)


def read_window():
    """The window's fields, or None. Each read is a process of its own with a time limit: a read
    through the bus can stall for minutes under emulation, and must not stall the next one."""
    try:
        result = subprocess.run([sys.executable, str(Path(__file__).resolve()), "--read"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=READ_LIMIT_S, check=False)
    except subprocess.TimeoutExpired:
        return None
    if result.returncode != 0:
        return None
    try:
        return json.loads(result.stdout)
    except ValueError:
        return None


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--read":
        read_once()
        return
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    path, command = sys.argv[1], sys.argv[2:]
    with open(path + ".out", "wb") as output:
        program = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT)
    state = {"pid": program.pid, "alive": True, "fields": {}, "reads": 0, "failed reads": 0}
    end = time.monotonic() + LIFETIME_S
    try:
        while program.poll() is None and time.monotonic() < end:
            if os.path.exists(path + ".stop"):
                break
            found = read_window()
            if found is not None:
                state["fields"] = found
                state["reads"] += 1
            else:
                state["failed reads"] += 1
            publish(path, state)
            time.sleep(0.5)
    finally:
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        state["alive"] = False
        state["status"] = program.returncode
        publish(path, state)


if __name__ == "__main__":
    main()
