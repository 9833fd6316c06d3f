"""The whole program in the machine, under an X server, on the 8250 UART that sensor433-sim on the
host feeds: com2, which is /dev/ttyS1 without any link, picked as a user does, and a reading
shown (a UART cannot be unplugged)."""
from helpers import program_check


def check(lab):
    machine = lab.machine
    simulator = lab.simulator("--seed", "7", "--first-delay", "0.5", "--interval", "1")
    machine.uart.join(lab.open_tty(simulator.device))
    lab.cleanup(machine.uart.part)
    program_check(lab, 2, "com2")
