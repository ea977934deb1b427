#!/usr/bin/env python3
"""Turns a statically linked little-endian MIPS ELF into a PlayStation "PS-X EXE" file.

The EXE is a 2,048-byte header followed by the payload: every allocated section with contents,
from the lowest to the highest address, zero-filled in gaps and padded with zeros to a whole
number of 2,048-byte sectors (the size the console's loaders read in). Sections without
contents (.bss) become the header's BSS range.

Header (little-endian words): 0x00 "PS-X EXE", 0x10 pc0, 0x14 gp0, 0x18 t_addr, 0x1C t_size,
0x20 d_addr, 0x24 d_size, 0x28 b_addr, 0x2C b_size, 0x30 s_addr, 0x34 s_size, 0x4C marker text.

Usage: psxexe.py INPUT.elf OUTPUT.exe [--stack ADDR] [--stack-size N]
"""
import argparse
import os
import struct
import sys

HEADER_SIZE = 2048
SECTOR = 2048
RAM_KSEG0_END = 0x80200000
MARKER = b"psx-runtime guest test program"

SHT_PROGBITS = 1
SHT_NOBITS = 8
SHF_ALLOC = 0x2
SHT_SYMTAB = 2


class ExeError(Exception):
    pass


def _sections(elf):
    if len(elf) < 52 or elf[:4] != b"\x7fELF":
        raise ExeError("not an ELF file")
    if elf[4] != 1 or elf[5] != 1:
        raise ExeError("not a 32-bit little-endian ELF file")
    (e_type, e_machine, _ver, e_entry, _phoff, e_shoff, _flags, _ehsize, _phentsize, _phnum,
     e_shentsize, e_shnum, e_shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", elf, 16)
    if e_machine != 8:
        raise ExeError("not a MIPS ELF file")
    if e_type != 2:
        raise ExeError("not a linked executable (ELF type %d)" % e_type)
    if e_shoff == 0 or e_shentsize < 40 or e_shoff + e_shnum * e_shentsize > len(elf):
        raise ExeError("ELF section table missing or truncated")
    secs = []
    for i in range(e_shnum):
        name, typ, flags, addr, off, size, link, _info, _align, entsize = struct.unpack_from(
            "<IIIIIIIIII", elf, e_shoff + i * e_shentsize)
        secs.append(dict(name=name, type=typ, flags=flags, addr=addr, off=off, size=size,
                         link=link, entsize=entsize))
    return e_entry, secs


def _symbol(elf, secs, wanted):
    for s in secs:
        if s["type"] != SHT_SYMTAB or s["entsize"] < 16:
            continue
        strtab = secs[s["link"]]
        for i in range(s["size"] // s["entsize"]):
            st_name, st_value = struct.unpack_from("<II", elf, s["off"] + i * s["entsize"])
            start = strtab["off"] + st_name
            end = elf.index(b"\0", start)
            if elf[start:end] == wanted:
                return st_value
    return None


def elf_to_exe(elf, stack=0, stack_size=0):
    """Returns the bytes of the PS-X EXE built from the ELF image `elf`."""
    entry, secs = _sections(elf)
    loaded = [s for s in secs if s["flags"] & SHF_ALLOC and s["size"] > 0]
    progbits = [s for s in loaded if s["type"] != SHT_NOBITS]
    nobits = [s for s in loaded if s["type"] == SHT_NOBITS]
    if not progbits:
        raise ExeError("ELF file has no loadable contents")
    t_addr = min(s["addr"] for s in progbits)
    t_end = max(s["addr"] + s["size"] for s in progbits)
    if t_addr % 4:
        raise ExeError("load address 0x%08X is not word-aligned" % t_addr)
    payload = bytearray(t_end - t_addr)
    for s in progbits:
        if s["off"] + s["size"] > len(elf):
            raise ExeError("ELF section contents truncated")
        payload[s["addr"] - t_addr:s["addr"] - t_addr + s["size"]] = elf[s["off"]:s["off"] + s["size"]]
    payload += bytes(-len(payload) % SECTOR)
    b_addr = b_size = 0
    if nobits:
        b_addr = min(s["addr"] for s in nobits)
        b_size = max(s["addr"] + s["size"] for s in nobits) - b_addr
        if b_addr < t_end:
            raise ExeError("BSS at 0x%08X overlaps the loaded contents" % b_addr)
    if not 0x80000000 <= t_addr or t_addr + len(payload) > RAM_KSEG0_END:
        raise ExeError("image 0x%08X+0x%X does not fit KSEG0 RAM" % (t_addr, len(payload)))
    if b_size and b_addr + b_size > RAM_KSEG0_END:
        raise ExeError("BSS 0x%08X+0x%X does not fit KSEG0 RAM" % (b_addr, b_size))
    gp = _symbol(elf, secs, b"_gp") or 0
    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIIIIIIIII", header, 0x10, entry, gp, t_addr, len(payload), 0, 0,
                     b_addr, b_size, stack, stack_size)
    header[0x4C:0x4C + len(MARKER)] = MARKER
    return bytes(header) + bytes(payload)


def parse_exe(data):
    """Header fields of a PS-X EXE as a dict (used by mkbootrom and the tests)."""
    if len(data) < HEADER_SIZE + 4 or data[:8] != b"PS-X EXE":
        raise ExeError("not a PS-X EXE file")
    names = ("pc0", "gp0", "t_addr", "t_size", "d_addr", "d_size", "b_addr", "b_size", "s_addr",
             "s_size")
    fields = dict(zip(names, struct.unpack_from("<10I", data, 0x10)))
    if len(data) != HEADER_SIZE + fields["t_size"]:
        raise ExeError("file size %d does not match header text size %d + 2048"
                       % (len(data), fields["t_size"]))
    return fields


def write_atomic(path, data):
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description="ELF to PS-X EXE")
    ap.add_argument("elf")
    ap.add_argument("exe")
    ap.add_argument("--stack", type=lambda v: int(v, 0), default=0,
                    help="s_addr: initial stack base (0 = leave to the loader)")
    ap.add_argument("--stack-size", type=lambda v: int(v, 0), default=0, help="s_size")
    args = ap.parse_args(argv)
    try:
        with open(args.elf, "rb") as f:
            exe = elf_to_exe(f.read(), args.stack, args.stack_size)
        write_atomic(args.exe, exe)
    except (OSError, ExeError) as e:
        print("psxexe: %s: %s" % (args.elf, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
