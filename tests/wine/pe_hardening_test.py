#!/usr/bin/env python3
"""Reads the PE headers of Windows programs: each must let Windows load it at a random address
anywhere in the 64-bit space (ASLR: dynamic base and high-entropy addresses, with the relocations
that moving it needs) and keep code out of its data pages (DEP: NX compatible).
    pe_hardening_test.py PROGRAM.exe...
"""
import struct
import sys

RELOCS_STRIPPED = 0x0001  # file header Characteristics
PE32_PLUS = 0x20B
HIGH_ENTROPY_VA = 0x0020  # optional header DllCharacteristics
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
BASE_RELOCATION_TABLE = 5  # index among the optional header's data directories


def problems(path):
    with open(path, "rb") as program:
        data = program.read()
    if data[:2] != b"MZ" or len(data) < 0x40:
        return ["not a Windows program (no MZ header)"]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return ["no PE signature where the MZ header points"]
    characteristics = struct.unpack_from("<H", data, pe + 22)[0]
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic != PE32_PLUS:
        return [f"not a 64-bit program (optional header magic {magic:#x})"]
    dll_characteristics, = struct.unpack_from("<H", data, optional + 70)
    directories, = struct.unpack_from("<I", data, optional + 108)
    relocations_size = 0
    if directories > BASE_RELOCATION_TABLE:
        entry = optional + 112 + 8 * BASE_RELOCATION_TABLE  # its address, then its size
        relocations_size, = struct.unpack_from("<I", data, entry + 4)

    found = []
    for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"),
                       (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA (64-bit ASLR)"),
                       (NX_COMPAT, "NX_COMPAT (DEP)")):
        if not dll_characteristics & flag:
            found.append(f"DllCharacteristics {dll_characteristics:#06x} lacks {name}")
    if characteristics & RELOCS_STRIPPED or relocations_size == 0:
        found.append("its relocations are stripped, so Windows cannot move it for ASLR")
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    status = 0
    for path in sys.argv[1:]:
        found = problems(path)
        for problem in found:
            print(f"FAIL: {path}: {problem}")
        if not found:
            print(f"ok: {path}: dynamic base, high-entropy addresses, NX compatible, relocatable")
        status = status or (1 if found else 0)
    return status


if __name__ == "__main__":
    sys.exit(main())
