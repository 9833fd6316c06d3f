"""The serial module on ftdi_sio: QEMU's USB serial adapter, pulled out and plugged in again."""
from helpers import UsbRecord, expect_requests, serial_module_tests, wait_for_device

DEVICE = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_LABFTDI-if00-port0"
# FTDI's vendor requests (type 40): 03 sets the speed by its divisor (4138 for 9600, 001a for
# 115200), 04 the format (0008: 8 bits, no parity, 1 stop bit; 1207: 7 bits, even, 2 stop bits,
# which the tests set before the module opens the port).
SPEED = ("40", "03")
FORMAT = ("40", "04")


def check(lab):
    machine = lab.machine
    line = lab.usb_serial("ftdi", "LABFTDI")
    line.join(machine.peer_socket())
    wait_for_device(machine, DEVICE)
    with UsbRecord(machine) as record:
        serial_module_tests(lab, DEVICE, unplug="lab-host unplug ftdi",
                            replug="lab-host replug ftdi")
    expect_requests(record, SPEED, ("001a", ""), ("4138", ""), "the speed 9600 reaching the adapter")
    expect_requests(record, FORMAT, ("1207", ""), ("0008", ""), "8N1 reaching the adapter")
