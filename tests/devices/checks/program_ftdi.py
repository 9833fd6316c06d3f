"""The whole program in the machine, under an X server, fed by sensor433-sim on the host through
QEMU's USB serial adapter (ftdi_sio): com1 linked to the adapter's stable name and picked as a
user does, a reading shown; the adapter pulled out: "No port", the program alive, the reading
kept; plugged in again: "com1 :9600,8,N,1" and a new reading, with no user action."""
from helpers import program_check, wait_for_device

DEVICE = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_LABPROGRAM-if00-port0"


def check(lab):
    machine = lab.machine
    simulator = lab.simulator("--seed", "7", "--first-delay", "0.5", "--interval", "1")
    # QEMU reads the simulator's pseudo-terminal as the adapter's line.
    lab.usb_serial("ftdi", "LABPROGRAM", tty=simulator.device)
    wait_for_device(machine, DEVICE)
    program_check(lab, 1, "com1", link=("com1", DEVICE),
                  unplug=lambda: machine.unplug("ftdi"), replug=lambda: machine.replug("ftdi"))
