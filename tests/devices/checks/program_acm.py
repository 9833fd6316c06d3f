"""The whole program in the machine, under an X server, on a CDC-ACM device (cdc_acm, a USB gadget
of the machine's own) that sensor433-sim on the host feeds: com1 linked to the device's stable
name and picked as a user does, a reading shown; the device disconnected: "No port", the program
alive, the reading kept; connected again: "com1 :9600,8,N,1" and a new reading, with no user
action."""
from helpers import GADGET_PEER, GADGET_REPLUG, GADGET_UNPLUG, PEER, gadget, program_check
from machine import Relay


def check(lab):
    machine = lab.machine
    device = gadget(lab, "LABPROGRAM")
    # The simulator's lines reach the gadget's end in the machine through the virtio port, and a
    # loop there copies them on (again after each disconnect, which hangs ttyGS0 up).
    simulator = lab.simulator("--seed", "7", "--first-delay", "0.5", "--interval", "1")
    relay = Relay(lab.open_tty(simulator.device), machine.peer_socket())
    lab.cleanup(relay.stop)
    machine.run(f"setsid bash -c 'while :; do stty -F {GADGET_PEER} raw -echo 2>/dev/null && "
                f"cat {PEER} >{GADGET_PEER}; sleep 0.2; done' >/dev/null 2>&1 </dev/null & "
                "echo $! >/run/lab/wire.pid")
    lab.cleanup(lambda: machine.run("kill -- -$(cat /run/lab/wire.pid)", check=False))
    program_check(lab, 1, "com1", link=("com1", device),
                  unplug=lambda: machine.run(GADGET_UNPLUG),
                  replug=lambda: machine.run(GADGET_REPLUG))
