#!/usr/bin/env python3
"""Compares the bytes of Intel HEX files: every byte that EXPECTED holds must be in ACTUAL with
the same value (a cell ACTUAL leaves out counts as erased, FF). Exit 0 when they agree."""
import sys


def cells(path):
    data, upper = {}, 0
    with open(path, "rb") as f:
        for raw in f:
            line = raw.strip()
            if not line.startswith(b":"):
                continue
            rec = bytes.fromhex(line[1:].decode())
            count, addr, kind = rec[0], (rec[1] << 8) | rec[2], rec[3]
            if kind == 0:
                for i in range(count):
                    data[upper + addr + i] = rec[4 + i]
            elif kind == 2:
                upper = ((rec[4] << 8) | rec[5]) << 4
            elif kind == 4:
                upper = ((rec[4] << 8) | rec[5]) << 16
    return data


expected, actual = cells(sys.argv[1]), cells(sys.argv[2])
wrong = [a for a, v in expected.items() if actual.get(a, 0xFF) != v]
if wrong:
    print(f"{len(wrong)} bytes differ, first at 0x{min(wrong):X}", file=sys.stderr)
    sys.exit(1)
if not expected:
    print(f"{sys.argv[1]} holds no bytes", file=sys.stderr)
    sys.exit(1)
