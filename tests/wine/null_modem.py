#!/usr/bin/env python3
"""A null-modem cable for programs under Wine: two pseudo-terminals whose devices are linked as
two of a Wine prefix's serial ports, joined so that what one port sends the other receives.

    null_modem.py LINK_A LINK_B      e.g. $WINEPREFIX/dosdevices/com3 $WINEPREFIX/dosdevices/com4

A program under Wine cannot make pseudo-terminals, so this side of the line stays on Linux.
Prints "ready" once both links are in place; runs until SIGTERM or SIGINT, then removes them.
"""

import os
import select
import signal
import sys
import tty


def make_link(link, target):
    # A fresh link renamed over the old one replaces it in one step.
    fresh = f"{link}.new-{os.getpid()}"
    if os.path.lexists(fresh):
        os.unlink(fresh)
    os.symlink(target, fresh)
    os.replace(fresh, link)


def relay(ends):
    """Copies bytes between the two controller sides until stopped."""
    other = {ends[0]: ends[1], ends[1]: ends[0]}
    while True:
        ready, _, _ = select.select(list(ends), [], [])
        for end in ready:
            os.write(other[end], os.read(end, 4096))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    links = sys.argv[1:]
    controllers = []
    devices = []
    for link in links:
        controller, device = os.openpty()
        # Raw on both sides, as a serial line: no echo, no line editing, no CR/LF translation.
        tty.setraw(controller)
        tty.setraw(device)
        controllers.append(controller)
        # The device stays open here too, so that a program closing its port is not a hang-up.
        devices.append(device)
        make_link(link, os.ttyname(device))

    def stop(*_):
        for link in links:
            if os.path.islink(link):
                os.unlink(link)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready", flush=True)
    relay(controllers)


if __name__ == "__main__":
    main()
