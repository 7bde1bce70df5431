#!/usr/bin/env python3
"""The checksum file of the replication sets, computed independently of the library.

The register is run one bit at a time: every data bit enters the low end of the 32-bit register
and, whenever a set bit leaves the top, the generator 0x04C11DB7 is folded in. Starting from
0xFFFFFFFF with no final inversion and no reflection. Arguments: pairs of set-file name and host
path; prints the whole file, CR LF line ends, to standard output.
"""
import sys

POLY = 0x04C11DB7


def register(data: bytes) -> int:
    r = 0xFFFFFFFF
    for byte in data:
        for bit in range(7, -1, -1):
            top = r >> 31
            r = ((r << 1) & 0xFFFFFFFF) | ((byte >> bit) & 1)
            if top:
                r ^= POLY
    return r


def main(argv):
    assert register(b"") == 0xFFFFFFFF
    assert register(b"abc") == 0xB7051F63, hex(register(b"abc"))
    out = ["[Checksum]", "Version=1.00"]
    for name, path in zip(argv[0::2], argv[1::2]):
        with open(path, "rb") as f:
            out.append("%s=%08X" % (name, register(f.read())))
    sys.stdout.buffer.write(("\r\n".join(out) + "\r\n").encode("ascii"))


if __name__ == "__main__":
    main(sys.argv[1:])
