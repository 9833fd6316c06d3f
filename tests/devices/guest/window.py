#!/usr/bin/python3
"""Starts the program and, while it runs, reads its window's fields the way a screen reader does,
through AT-SPI, and publishes them for the host's lab:

    dbus-run-session -- tests/devices/guest/window.py OUT PROGRAM

OUT is rewritten every second or two, whole, as JSON: {"pid": the program's process id, "alive":
whether it runs, "fields": {each field's accessible name: its text}, as two reads in a row found
them}. The program's standard
output goes to OUT.out. Ends when the program ends, or when a file OUT.stop appears (then it ends
the program first), and after an hour in any case.
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The window test's own way of finding the program on the accessibility bus.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "window"))
from screen_reader import find_application, text_of, walk  # noqa: E402

LIFETIME_S = 3600
CLOCK_FIELDS = ("Fecha", "Hora")


def fields(app):
    found = {}
    for node in walk(app):
        if node.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY) and node.get_name():
            text = text_of(node)
            if text is not None:
                found[node.get_name()] = text
    return found


def steady(found):
    return {name: text for name, text in found.items() if name not in CLOCK_FIELDS}


def publish(path, state):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(state, out, ensure_ascii=False)
    os.replace(temporary, path)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    path, command = sys.argv[1], sys.argv[2:]
    Atspi.init()
    with open(path + ".out", "wb") as output:
        program = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT)
    state = {"pid": program.pid, "alive": True, "fields": {}}
    end = time.monotonic() + LIFETIME_S
    try:
        while program.poll() is None and time.monotonic() < end:
            if os.path.exists(path + ".stop"):
                break
            app = find_application()
            if app is not None:
                try:
                    # The fields are read one by one while the program goes on: only two reads
                    # in a row that agree are a state that the window was in. The date and clock
                    # change on their own, every second.
                    last = fields(app)
                    for _ in range(3):
                        now = fields(app)
                        if steady(now) == steady(last):
                            state["fields"] = now
                            break
                        last = now
                except GLib.Error:
                    pass  # the window changed while it was read: read it again next time
            publish(path, state)
            time.sleep(1.5)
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
