#!/usr/bin/env python3
"""Picks an entry of the program's port list through the accessibility bus, as a screen reader's
user does: for a display where nothing can click (a Wayland compositor).
    select_port.py ENTRY     (0 is the list's prompt, 1 is com1)
Waits up to 10 s for the program on the bus; exits 1 when it is not there or the pick fails."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import screen_reader  # noqa: E402


def main():
    entry = int(sys.argv[1])
    for _ in range(100):
        app = screen_reader.find_application()
        if app is not None:
            lists = [n for n in screen_reader.walk(app) if n.get_role() == Atspi.Role.COMBO_BOX]
            if lists:
                return 0 if Atspi.Selection.select_child(lists[0], entry) else 1
        time.sleep(0.1)
    print("select_port: the program's port list is not on the accessibility bus", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
