#!/usr/bin/env python3
"""Another program on a serial line, as a terminal program run by root is: it opens the line (root
passes exclusive use), sets its own 57600 baud cooked line, and every PERIOD seconds sets it again
if it finds other settings, and reads what arrived. It prints "ready" once its line is set and, when
it is ended (SIGTERM), one report line: "overrides N lines N other N": how often it found other
settings than its own, the lines it read, and how many of those (the first, which may have begun
before it came, left out) were not LINE: cut short, or garbled.

    line_user.py DEVICE PERIOD LINE [--exclusive]
"""
import os
import signal
import sys
import termios
import time
import fcntl

device, period, expected = sys.argv[1], float(sys.argv[2]), sys.argv[3].encode()
exclusive = "--exclusive" in sys.argv[4:]

fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
line = termios.tcgetattr(fd)
line[0] = termios.ICRNL | termios.IXON
line[1] = termios.OPOST | termios.ONLCR
line[2] = (line[2] & ~termios.CSIZE) | termios.CS8 | termios.CREAD | termios.CLOCAL
line[3] = termios.ICANON | termios.ISIG | termios.IEXTEN
line[4] = line[5] = termios.B57600
line[6][termios.VMIN] = 1
line[6][termios.VTIME] = 0
termios.tcsetattr(fd, termios.TCSANOW, line)
own = termios.tcgetattr(fd)
if exclusive:
    fcntl.ioctl(fd, termios.TIOCEXCL)

ended = False


def end(*_):
    global ended
    ended = True


signal.signal(signal.SIGTERM, end)
print("ready", flush=True)

overrides = 0
received = b""
while not ended:
    if termios.tcgetattr(fd) != own:
        termios.tcsetattr(fd, termios.TCSANOW, own)
        overrides += 1
    try:
        while chunk := os.read(fd, 4096):
            received += chunk
    except BlockingIOError:
        pass
    time.sleep(period)

# The cooked line reads the receiver's CR as a line end of its own: empty lines between. Lines
# that arrived before this program's settings were in force keep their CR.
lines = [text for text in received.split(b"\n")[:-1] if text]
other = sum(1 for text in lines[1:] if text not in (expected, expected + b"\r"))
print(f"overrides {overrides} lines {len(lines)} other {other}", flush=True)
