"""The serial module on the 8250 UART: the machine's second serial port, ttyS1 (a UART cannot be
unplugged, so that case is left out)."""
from helpers import QemuTrace, serial_module_tests
from lab import expect

DEVICE = "/dev/ttyS1"
CONSOLE = ("115200", "'N'", "8", "1")   # ttyS0's, in the same trace


def check(lab):
    machine = lab.machine
    machine.uart.join(machine.peer_socket())
    lab.cleanup(machine.uart.part)
    with QemuTrace(machine) as trace:
        serial_module_tests(lab, DEVICE,
                            exclude=["AnUnplugWhileOpenIsADeviceGoneAndTheStableNameFindsItAgain"])
    # The tests set 115200 7E2 before the module opens the port; the module sets 9600 8N1, and
    # gives the line back as it found it when it closes.
    other, own = ("115200", "'E'", "7", "2"), ("9600", "'N'", "8", "1")
    seen = [(f["baudrate"], f["parity"], f["data"], f["stop"]) for event, f in trace.events
            if event == "serial_update_parameters"]
    seen = [s for s in seen if s != CONSOLE]
    after_other = seen[seen.index(other) + 1:] if other in seen else []
    given_back = after_other[after_other.index(own) + 1:] if own in after_other else []
    expect(other in given_back,
           f"the UART's settings as QEMU received them: {seen}; wanted 9600 8N1 after "
           "115200 7E2, and 115200 7E2 again once the module let go")
