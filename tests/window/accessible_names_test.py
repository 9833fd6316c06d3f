#!/usr/bin/python3
"""Starts the real program and reads its window the way a screen reader does, through AT-SPI:
every text field and the port list must carry its name, and each name must sit on the field it
describes. Run it with an X server, in a D-Bus session of its own:

    dbus-run-session -- accessible_names_test.py PROGRAM
"""
import subprocess
import sys
import time

import gi

# No compiled copy of screen_reader beside it: the clone may be read-only.
sys.dont_write_bytecode = True
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from screen_reader import find_application, text_of, walk  # noqa: E402

DEADLINE_S = 30

# Each field's name and the text it shows at start; the date and clock fields show theirs only
# until the first clock refresh, so their texts are not compared.
FIELDS = {
    "Temperatura": "--",
    "Humedad": "humedad",
    "Hora de la lectura": "time",
    "Fecha": None,
    "Hora": None,
    "Estado del puerto": "--",
    "Última línea recibida": "--",
}
PORT_LIST = "Puerto serie"
PORT_LIST_TEXT = "Select Serial"


def origin(node):
    extents = node.get_extents(Atspi.CoordType.WINDOW)
    return extents.x, extents.y


def read_window(app):
    """The window's text fields and combo boxes as (role, name, text, origin, parent role)."""
    found = []
    for node in walk(app):
        role = node.get_role()
        if role not in (Atspi.Role.TEXT, Atspi.Role.ENTRY, Atspi.Role.COMBO_BOX):
            continue
        text = text_of(node)
        parent = node.get_parent()
        found.append((role, node.get_name(), text, origin(node),
                      parent.get_role() if parent is not None else None))
    return found


def check(found):
    failures = []
    fields = [f for f in found if f[0] != Atspi.Role.COMBO_BOX and f[4] != Atspi.Role.COMBO_BOX]
    combos = [f for f in found if f[0] == Atspi.Role.COMBO_BOX]
    combo_entries = [f for f in found if f[0] != Atspi.Role.COMBO_BOX and f[4] == Atspi.Role.COMBO_BOX]

    unnamed = [f for f in found if not f[1]]
    if unnamed:
        failures.append(f"{len(unnamed)} field(s) without a name, showing "
                        f"{[f[2] for f in unnamed]}")

    names = sorted(f[1] for f in fields)
    if names != sorted(FIELDS):
        failures.append(f"text fields named {names}, expected {sorted(FIELDS)}")
    by_name = {f[1]: f for f in fields}
    for name, text in FIELDS.items():
        if text is not None and name in by_name and by_name[name][2] != text:
            failures.append(f"{name!r} is on the field showing {by_name[name][2]!r}, "
                            f"expected the one showing {text!r}")

    # The three fields that all start with "--", and the date and clock side by side, told
    # apart by where they are: the temperature above the port status, above the last line.
    if all(n in by_name for n in FIELDS):
        top_down = ["Temperatura", "Estado del puerto", "Última línea recibida"]
        ys = [by_name[n][3][1] for n in top_down]
        if ys != sorted(ys) or len(set(ys)) != 3:
            failures.append(f"{top_down} are not in that order from top to bottom: {ys}")
        if not by_name["Fecha"][3][0] < by_name["Hora"][3][0]:
            failures.append("'Fecha' is not on the field left of 'Hora'")

    if [c[1] for c in combos] != [PORT_LIST]:
        failures.append(f"combo boxes named {[c[1] for c in combos]}, expected [{PORT_LIST!r}]")
    if [(e[1], e[2]) for e in combo_entries] != [(PORT_LIST, PORT_LIST_TEXT)]:
        failures.append(f"the port list's edit field reads {[(e[1], e[2]) for e in combo_entries]}, "
                        f"expected the name {PORT_LIST!r} on the text {PORT_LIST_TEXT!r}")
    return failures


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    Atspi.init()
    program = subprocess.Popen([sys.argv[1]], stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + DEADLINE_S
        found, failures = [], ["the program's window never appeared on the accessibility bus"]
        while time.monotonic() < deadline:
            if program.poll() is not None:
                failures = [f"the program ended with status {program.returncode} before its "
                            "window could be read"]
                break
            app = find_application()
            if app is not None:
                found = read_window(app)
                failures = check(found)
                # The window may still be filling in: read it again until it is right or time is up.
                if not failures:
                    break
            time.sleep(0.5)
        for role, name, text, (x, y), _ in found:
            print(f"{role.value_nick:10} {name!r:28} text {text!r} at {x},{y}")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0
    finally:
        program.terminate()
        program.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
