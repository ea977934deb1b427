#!/usr/bin/env python3
"""Copies a guest test boot ROM so that the program returns to PC 0 when it is done.

The test programs' start-up code publishes the result and then spins in a branch-to-self loop
(sw t1, DONE(t0); b .; nop). In the copy that loop becomes "jr $zero", so the guest's top-level
code ends and the host's run ends with PC 0, as a program that returns from the reset vector
would.

  rom_return_to_zero.py IN_ROM OUT_ROM
Exit status: 0 success, 1 when the loop is not found exactly once.
"""
import os
import struct
import sys
import tempfile

BRANCH_TO_SELF = 0x1000FFFF
NOP = 0x00000000
JR_ZERO = 0x00000008


def is_done_store(word):
    # sw $t1, offset($t0): opcode 0x2B, base register 8, source register 9
    return (word >> 26) == 0x2B and ((word >> 21) & 31) == 8 and ((word >> 16) & 31) == 9


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    with open(argv[1], "rb") as f:
        data = bytearray(f.read())
    count = len(data) // 4
    words = struct.unpack("<%dI" % count, bytes(data[: count * 4]))
    hits = [i for i in range(count - 2)
            if is_done_store(words[i]) and words[i + 1] == BRANCH_TO_SELF and words[i + 2] == NOP]
    if len(hits) != 1:
        print("rom_return_to_zero: expected one end-of-program loop in %s, found %d" % (argv[1], len(hits)),
              file=sys.stderr)
        return 1
    struct.pack_into("<I", data, (hits[0] + 1) * 4, JR_ZERO)
    folder = os.path.dirname(os.path.abspath(argv[2]))
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=folder)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
