#!/usr/bin/env python3
"""Wraps a PS-X EXE into a 524,288-byte boot ROM that needs no BIOS.

ROM layout (offsets from 0xBFC00000, the reset vector):
  0x0000  loader: copies the EXE's text from the ROM to t_addr, zeroes the BSS range, optionally
          installs the exception vector and the BIOS-call stubs, sets sp and gp, calls pc0, and
          returns (to the address it was entered with) when the EXE's entry returns
  0x0180  exception handler (with --exception-handler); 0xBFC00180 is also the vector the CPU
          uses while SR.BEV is set
  0x1000  the EXE file itself, header included
  rest    zero

sp is s_addr + s_size when s_addr is nonzero, else GUEST_STACK_TOP (0x801FFF00).
The conventions the handler and stubs follow are documented in tests/guest/guest_rt.h.

Usage: mkbootrom.py INPUT.exe OUTPUT.rom [--exception-handler] [--bios-call-stubs]
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import psxexe  # noqa: E402

ROM_SIZE = 524288
ROM_BASE = 0xBFC00000
HANDLER_OFFSET = 0x180
B_CALLS_OFFSET = 0x800
EXE_OFFSET = 0x1000
DEFAULT_STACK = 0x801FFF00
EXC_VECTOR = 0x80000080
IRQ_CALLBACK_ADDR = 0x8000F008
IRQ_ENTRIES_ADDR = 0x8000F00C
CALL_VECTORS = (0x800000A0, 0x800000B0, 0x800000C0)

REG = {name: i for i, name in enumerate(
    "zero at v0 v1 a0 a1 a2 a3 t0 t1 t2 t3 t4 t5 t6 t7 "
    "s0 s1 s2 s3 s4 s5 s6 s7 t8 t9 k0 k1 gp sp fp ra".split())}
COP0_SR, COP0_CAUSE, COP0_EPC = 12, 13, 14


def hi_adj(v):
    """Upper half for a following signed 16-bit offset (lui + addiu / load / store)."""
    return ((v + 0x8000) >> 16) & 0xFFFF


def lo_signed(v):
    lo = v & 0xFFFF
    return lo - 0x10000 if lo & 0x8000 else lo


class Asm:
    """A few R3000A instructions, enough for the loader and the handler."""

    def __init__(self, base):
        self.base = base
        self.words = []
        self.labels = {}
        self.fixups = []

    def pc(self):
        return self.base + 4 * len(self.words)

    def label(self, name):
        self.labels[name] = self.pc()

    def _r(self, rs, rt, rd, sh, funct):
        self.words.append((REG[rs] << 21) | (REG[rt] << 16) | (REG[rd] << 11) | (sh << 6) | funct)

    def _i(self, op, rs, rt, imm):
        self.words.append((op << 26) | (REG[rs] << 21) | (REG[rt] << 16) | (imm & 0xFFFF))

    def nop(self):
        self.words.append(0)

    def lui(self, rt, imm):
        self._i(0x0F, "zero", rt, imm)

    def ori(self, rt, rs, imm):
        self._i(0x0D, rs, rt, imm)

    def addiu(self, rt, rs, imm):
        self._i(0x09, rs, rt, imm)

    def andi(self, rt, rs, imm):
        self._i(0x0C, rs, rt, imm)

    def xori(self, rt, rs, imm):
        self._i(0x0E, rs, rt, imm)

    def lw(self, rt, off, base):
        self._i(0x23, base, rt, off)

    def sw(self, rt, off, base):
        self._i(0x2B, base, rt, off)

    def sb(self, rt, off, base):
        self._i(0x28, base, rt, off)

    def li32(self, rt, value):
        """Full 32-bit constant: lui + ori (two words, whatever the value)."""
        self.lui(rt, (value >> 16) & 0xFFFF)
        self.ori(rt, rt, value & 0xFFFF)

    def _branch(self, op, rs, rt, target):
        self.fixups.append((len(self.words), target))
        self._i(op, rs, rt, 0)

    def beq(self, rs, rt, target):
        self._branch(0x04, rs, rt, target)

    def bne(self, rs, rt, target):
        self._branch(0x05, rs, rt, target)

    def jr(self, rs):
        self._r(rs, "zero", "zero", 0, 0x08)

    def jalr(self, rs):
        self._r(rs, "zero", "ra", 0, 0x09)

    def mfhi(self, rd):
        self._r("zero", "zero", rd, 0, 0x10)

    def mthi(self, rs):
        self._r(rs, "zero", "zero", 0, 0x11)

    def mflo(self, rd):
        self._r("zero", "zero", rd, 0, 0x12)

    def mtlo(self, rs):
        self._r(rs, "zero", "zero", 0, 0x13)

    def addu(self, rd, rs, rt):
        self._r(rs, rt, rd, 0, 0x21)

    def syscall(self):
        self.words.append(0x0000000C)

    def mfc0(self, rt, rd):
        self.words.append((0x10 << 26) | (REG[rt] << 16) | (rd << 11))

    def rfe(self):
        self.words.append(0x42000010)

    def assemble(self):
        for index, target in self.fixups:
            dest = self.labels[target]
            delta = (dest - (self.base + 4 * index + 4)) >> 2
            if not -0x8000 <= delta < 0x8000:
                raise ValueError("branch to %s out of range" % target)
            self.words[index] |= delta & 0xFFFF
        return struct.pack("<%dI" % len(self.words), *self.words)


def encode_lui(rt, imm):
    return (0x0F << 26) | (REG[rt] << 16) | (imm & 0xFFFF)


def encode_addiu(rt, rs, imm):
    return (0x09 << 26) | (REG[rs] << 21) | (REG[rt] << 16) | (imm & 0xFFFF)


JR_K0 = (REG["k0"] << 21) | 0x08
JR_RA = (REG["ra"] << 21) | 0x08


def b_vector_words(routine):
    """The four words at 0x800000B0: build the B-call routine's address in t2 and jump there."""
    return [encode_lui("t2", hi_adj(routine)), encode_addiu("t2", "t2", lo_signed(routine)),
            (REG["t2"] << 21) | 0x08, 0]


def vector_words(handler):
    """The four words at 0x80000080: lui k0 / addiu k0 build the handler address, then jr k0."""
    return [encode_lui("k0", hi_adj(handler)), encode_addiu("k0", "k0", lo_signed(handler)),
            JR_K0, 0]


def build_loader(hdr, with_handler, with_stubs):
    a = Asm(ROM_BASE)
    # s7 keeps the address the reset code was entered with (the EXE keeps it, as o32 asks), so
    # that an EXE whose entry returns ends the top-level program.
    a.ori("s7", "ra", 0)
    t_addr = hdr["t_addr"]
    t_end = t_addr + ((hdr["t_size"] + 3) & ~3)
    a.li32("t0", ROM_BASE + EXE_OFFSET + psxexe.HEADER_SIZE)
    a.li32("t1", t_addr)
    a.li32("t2", t_end)
    a.label("copy")
    a.lw("t3", 0, "t0")
    a.addiu("t0", "t0", 4)
    a.sw("t3", 0, "t1")
    a.addiu("t1", "t1", 4)
    a.bne("t1", "t2", "copy")
    a.nop()
    if hdr["b_size"]:
        b_addr, b_end = hdr["b_addr"], hdr["b_addr"] + hdr["b_size"]
        word = b_addr % 4 == 0 and b_end % 4 == 0
        a.li32("t1", b_addr)
        a.li32("t2", b_end)
        a.label("zero")
        if word:
            a.sw("zero", 0, "t1")
            a.addiu("t1", "t1", 4)
        else:
            a.sb("zero", 0, "t1")
            a.addiu("t1", "t1", 1)
        a.bne("t1", "t2", "zero")
        a.nop()
    if with_handler:
        a.lui("t0", hi_adj(EXC_VECTOR))
        for i, w in enumerate(vector_words(ROM_BASE + HANDLER_OFFSET)):
            if w:
                a.li32("t1", w)
                a.sw("t1", lo_signed(EXC_VECTOR) + 4 * i, "t0")
            else:
                a.sw("zero", lo_signed(EXC_VECTOR) + 4 * i, "t0")
        # Nothing is registered until the program says so; RAM content at power-on is not
        # to be trusted.
        a.lui("t0", hi_adj(IRQ_CALLBACK_ADDR))
        a.sw("zero", lo_signed(IRQ_CALLBACK_ADDR), "t0")
        a.sw("zero", lo_signed(IRQ_ENTRIES_ADDR), "t0")
    if with_stubs:
        a.li32("t1", JR_RA)
        a.lui("t0", hi_adj(CALL_VECTORS[0]))
        for v in (CALL_VECTORS[0], CALL_VECTORS[2]):
            a.sw("t1", lo_signed(v), "t0")
            a.sw("zero", lo_signed(v) + 4, "t0")
        for i, w in enumerate(b_vector_words(ROM_BASE + B_CALLS_OFFSET)):
            if w:
                a.li32("t1", w)
                a.sw("t1", lo_signed(CALL_VECTORS[1]) + 4 * i, "t0")
            else:
                a.sw("zero", lo_signed(CALL_VECTORS[1]) + 4 * i, "t0")
    sp = (hdr["s_addr"] + hdr["s_size"]) & 0xFFFFFFFF if hdr["s_addr"] else DEFAULT_STACK
    a.li32("sp", sp)
    a.li32("gp", hdr["gp0"])
    a.li32("t0", hdr["pc0"])
    # Called, as the BIOS's Exec calls it, so the runtime sees the entry as a call target.
    a.jalr("t0")
    a.nop()
    a.ori("ra", "s7", 0)
    a.jr("ra")
    a.nop()
    return a.assemble()


# Registers a C function may change (o32): at, v0-v1, a0-a3, t0-t9, ra; HI and LO as well.
SAVED = ["at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6",
         "t7", "t8", "t9", "ra"]
ARG_AREA = 16
FRAME = ARG_AREA + 4 * (len(SAVED) + 2)  # 96: keeps sp 8-byte aligned


def build_handler():
    a = Asm(ROM_BASE + HANDLER_OFFSET)
    a.lui("k0", hi_adj(IRQ_ENTRIES_ADDR))
    a.lw("k1", lo_signed(IRQ_ENTRIES_ADDR), "k0")
    a.nop()
    a.addiu("k1", "k1", 1)
    a.sw("k1", lo_signed(IRQ_ENTRIES_ADDR), "k0")
    a.addiu("sp", "sp", -FRAME)
    for i, r in enumerate(SAVED):
        a.sw(r, ARG_AREA + 4 * i, "sp")
    hi_slot = ARG_AREA + 4 * len(SAVED)
    a.mfhi("t0")
    a.sw("t0", hi_slot, "sp")
    a.mflo("t0")
    a.sw("t0", hi_slot + 4, "sp")
    a.lui("t0", hi_adj(IRQ_CALLBACK_ADDR))
    a.lw("t0", lo_signed(IRQ_CALLBACK_ADDR), "t0")
    a.nop()
    a.beq("t0", "zero", "restore")
    a.mfc0("a0", COP0_CAUSE)
    a.jalr("t0")
    a.nop()
    a.label("restore")
    a.lw("t0", hi_slot, "sp")
    a.nop()
    a.mthi("t0")
    a.lw("t0", hi_slot + 4, "sp")
    a.nop()
    a.mtlo("t0")
    for i, r in enumerate(SAVED):
        a.lw(r, ARG_AREA + 4 * i, "sp")
    a.addiu("sp", "sp", FRAME)
    a.mfc0("k1", COP0_CAUSE)
    a.mfc0("k0", COP0_EPC)
    # A SYSCALL returns past itself; an interrupt resumes the interrupted instruction.
    a.andi("k1", "k1", 0x7C)
    a.xori("k1", "k1", 8 << 2)
    a.bne("k1", "zero", "return")
    a.nop()
    a.addiu("k0", "k0", 4)
    a.label("return")
    a.jr("k0")
    a.rfe()
    return a.assemble()


CHANGE_THREAD = 0x10


def build_b_calls():
    """B-table calls: ChangeThread (t1 = 0x10, a0 = the thread) traps with SYSCALL a0 = 3,
    a1 = the thread, as the BIOS does; every other function returns at once."""
    a = Asm(ROM_BASE + B_CALLS_OFFSET)
    a.addiu("t2", "zero", CHANGE_THREAD)
    a.bne("t1", "t2", "done")
    a.nop()
    a.addu("a1", "a0", "zero")
    a.addiu("a0", "zero", 3)
    a.syscall()
    a.label("done")
    a.jr("ra")
    a.nop()
    return a.assemble()


def build_rom(exe, with_handler=False, with_stubs=False):
    hdr = psxexe.parse_exe(exe)
    if hdr["t_addr"] % 4:
        raise psxexe.ExeError("load address 0x%08X is not word-aligned" % hdr["t_addr"])
    if EXE_OFFSET + len(exe) > ROM_SIZE:
        raise psxexe.ExeError("EXE of %d bytes does not fit the %d-byte ROM after 0x%X"
                              % (len(exe), ROM_SIZE, EXE_OFFSET))
    loader = build_loader(hdr, with_handler, with_stubs)
    if len(loader) > HANDLER_OFFSET:
        raise psxexe.ExeError("loader of %d bytes overruns the handler" % len(loader))
    rom = bytearray(ROM_SIZE)
    rom[0:len(loader)] = loader
    if with_handler:
        handler = build_handler()
        rom[HANDLER_OFFSET:HANDLER_OFFSET + len(handler)] = handler
    if with_stubs:
        b_calls = build_b_calls()
        rom[B_CALLS_OFFSET:B_CALLS_OFFSET + len(b_calls)] = b_calls
    rom[EXE_OFFSET:EXE_OFFSET + len(exe)] = exe
    return bytes(rom)


def main(argv):
    ap = argparse.ArgumentParser(description="PS-X EXE to a 512 KiB boot ROM")
    ap.add_argument("exe")
    ap.add_argument("rom")
    ap.add_argument("--exception-handler", action="store_true",
                    help="install the minimal exception handler (see tests/guest/guest_rt.h)")
    ap.add_argument("--bios-call-stubs", action="store_true",
                    help="put 'jr ra' at 0xA0, 0xB0 and 0xC0 so BIOS calls return")
    args = ap.parse_args(argv)
    try:
        with open(args.exe, "rb") as f:
            rom = build_rom(f.read(), args.exception_handler, args.bios_call_stubs)
        psxexe.write_atomic(args.rom, rom)
    except (OSError, psxexe.ExeError) as e:
        print("mkbootrom: %s: %s" % (args.exe, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
