"""The serial module on cdc_acm: a USB gadget of the machine's own, disconnected from its bus and
connected again."""
from helpers import (GADGET_PEER, GADGET_REPLUG, GADGET_UNPLUG, UsbRecord, expect_requests, gadget,
                     serial_module_tests)

# CDC's SET_LINE_CODING (type 21, request 20): the speed in four bytes, little-endian, then stop
# bits (0: one, 2: two), parity (0: none, 2: even) and data bits.
LINE_CODING = ("21", "20")
CODING_9600_8N1 = ("0000", "80250000000008")
CODING_115200_7E2 = ("0000", "00c20100020207")


def check(lab):
    device = gadget(lab, "LABACM1")
    with UsbRecord(lab.machine) as record:
        serial_module_tests(lab, device, peer=GADGET_PEER, unplug=GADGET_UNPLUG,
                            replug=GADGET_REPLUG)
    expect_requests(record, LINE_CODING, CODING_115200_7E2, CODING_9600_8N1,
                    "9600 8N1 reaching the device")
