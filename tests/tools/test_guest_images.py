"""Shape checks of the guest test programs' PS-X EXE files and boot ROMs, and a run of the ROM's
loader and exception handler on a small R3000A model of the few instructions they use.

Exits with 77 (reported by ctest as skipped) when the cross compiler is missing."""
import os
import shutil
import struct
import sys
import unittest

SOURCE_DIR = os.environ.get("PSX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
GUEST_DIR = os.environ.get("PSX_GUEST_DIR", "")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import mkbootrom  # noqa: E402
import psxexe  # noqa: E402

PROGRAMS = ("checksum", "vblank", "tty")
ROM_BASE = 0xBFC00000
HANDLER = 0xBFC00180
RESULT_WORDS = {"callback": 0x8000F008, "entries": 0x8000F00C}


def s16(v):
    return v - 0x10000 if v & 0x8000 else v


class Machine:
    """Just enough of the R3000A for the loader and the handler (with branch delay slots)."""

    def __init__(self, rom):
        self.rom = rom
        self.ram = {}
        self.r = [0] * 32
        self.hi = self.lo = 0
        self.cop0 = {12: 0, 13: 0, 14: 0}
        self.rfe_count = 0

    def phys(self, addr):
        return addr & 0x1FFFFFFF

    def read(self, addr):
        assert addr % 4 == 0, hex(addr)
        p = self.phys(addr)
        if 0x1FC00000 <= p < 0x1FC80000:
            return struct.unpack_from("<I", self.rom, p - 0x1FC00000)[0]
        assert p < 0x200000, "load from 0x%08X" % addr
        return self.ram.get(p, 0xDEADBEEF)  # RAM content at power-on is garbage

    def write(self, addr, value, size=4):
        p = self.phys(addr)
        assert p < 0x200000, "store to 0x%08X" % addr
        if size == 4:
            assert p % 4 == 0
            self.ram[p] = value & 0xFFFFFFFF
        else:
            word = self.ram.get(p & ~3, 0xDEADBEEF)
            shift = 8 * (p & 3)
            self.ram[p & ~3] = (word & ~(0xFF << shift)) | ((value & 0xFF) << shift)

    def set(self, reg, value):
        if reg:
            self.r[reg] = value & 0xFFFFFFFF

    def step(self, pc):
        """Executes the instruction at pc; returns the branch target or None."""
        w = self.read(pc)
        op, rs, rt, rd = w >> 26, (w >> 21) & 31, (w >> 16) & 31, (w >> 11) & 31
        imm = w & 0xFFFF
        r = self.r
        if w == 0:
            return None
        if w == 0x42000010:
            self.rfe_count += 1
            sr = self.cop0[12]
            self.cop0[12] = (sr & ~0xF) | ((sr >> 2) & 0xF)
            return None
        if op == 0:
            funct = w & 0x3F
            if funct == 0x08:
                return r[rs]
            if funct == 0x09:
                self.set(rd, pc + 8)
                return r[rs]
            if funct == 0x10:
                self.set(rd, self.hi)
            elif funct == 0x11:
                self.hi = r[rs]
            elif funct == 0x12:
                self.set(rd, self.lo)
            elif funct == 0x13:
                self.lo = r[rs]
            else:
                raise AssertionError("unexpected SPECIAL 0x%08X at 0x%08X" % (w, pc))
            return None
        if op == 0x10 and rs == 0:
            self.set(rt, self.cop0[rd])
            return None
        if op == 0x0F:
            self.set(rt, imm << 16)
        elif op == 0x0D:
            self.set(rt, r[rs] | imm)
        elif op == 0x0C:
            self.set(rt, r[rs] & imm)
        elif op == 0x0E:
            self.set(rt, r[rs] ^ imm)
        elif op == 0x09:
            self.set(rt, r[rs] + s16(imm))
        elif op == 0x23:
            self.set(rt, self.read((r[rs] + s16(imm)) & 0xFFFFFFFF))
        elif op == 0x2B:
            self.write((r[rs] + s16(imm)) & 0xFFFFFFFF, r[rt])
        elif op == 0x28:
            self.write((r[rs] + s16(imm)) & 0xFFFFFFFF, r[rt], 1)
        elif op in (0x04, 0x05):
            taken = (r[rs] == r[rt]) == (op == 0x04)
            return (pc + 4 + 4 * s16(imm)) & 0xFFFFFFFF if taken else None
        else:
            raise AssertionError("unexpected instruction 0x%08X at 0x%08X" % (w, pc))
        return None

    def run(self, pc, stop, limit=2_000_000):
        """Runs from pc until control reaches an address for which stop(addr) is true."""
        for _ in range(limit):
            if stop(pc):
                return pc
            target = self.step(pc)
            if target is not None:
                assert self.step(pc + 4) is None, "branch in a delay slot"
                pc = target
            else:
                pc += 4
        raise AssertionError("did not finish")


def load_file(name):
    with open(os.path.join(GUEST_DIR, name), "rb") as f:
        return f.read()


class GuestImages(unittest.TestCase):
    def test_exe_headers_follow_the_runtime_parser_rules(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                exe = load_file(prog + ".exe")
                h = psxexe.parse_exe(exe)
                self.assertEqual(exe[:8], b"PS-X EXE")
                self.assertEqual(len(exe), 2048 + h["t_size"])
                self.assertEqual(h["t_size"] % 2048, 0)
                self.assertEqual(h["t_addr"], 0x80010000)
                self.assertTrue(h["t_addr"] <= h["pc0"] < h["t_addr"] + h["t_size"])
                self.assertLessEqual(h["t_addr"] + h["t_size"], 0x80200000)
                if h["b_size"]:
                    # BSS either after the payload or over its zero padding.
                    self.assertGreaterEqual(h["b_addr"], h["t_addr"])
                    start = h["b_addr"] - h["t_addr"]
                    if start < h["t_size"]:
                        self.assertFalse(any(exe[2048 + start:]))
                self.assertEqual((h["s_addr"], h["s_size"]), (0, 0))

    def test_tty_program_ends_in_its_break(self):
        exe = load_file("tty.exe")
        words = struct.unpack_from("<%dI" % ((len(exe) - 2048) // 4), exe, 2048)
        self.assertIn((0x1234 << 6) | 0x0D, words)

    def test_roms_boot_the_exe(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                exe = load_file(prog + ".exe")
                rom = load_file(prog + ".rom")
                h = psxexe.parse_exe(exe)
                self.assertEqual(len(rom), 524288)
                self.assertEqual(rom[0x1000:0x1000 + len(exe)], exe)
                m = Machine(rom)
                pc = m.run(ROM_BASE, lambda a: not (ROM_BASE <= a < ROM_BASE + 0x180))
                self.assertEqual(pc, h["pc0"])
                self.assertEqual(m.r[29], 0x801FFF00)
                self.assertEqual(m.r[28], h["gp0"])
                for off in range(0, h["t_size"], 4):
                    want = struct.unpack_from("<I", exe, 2048 + off)[0]
                    self.assertEqual(m.ram[(h["t_addr"] + off) & 0x1FFFFFFF], want, hex(off))
                for a in range(h["b_addr"], h["b_addr"] + h["b_size"], 4):
                    self.assertEqual(m.ram[a & 0x1FFFFFFF], 0)
                # The runtime finds the handler from the vector's first two instructions:
                # (word 0x80 << 16) + sign-extended low half of word 0x84; k0 is their target.
                w0, w1 = m.ram[0x80], m.ram[0x84]
                self.assertEqual(((w0 << 16) + s16(w1 & 0xFFFF)) & 0xFFFFFFFF, HANDLER)
                self.assertEqual((w1 >> 16) & 31, 26)
                self.assertEqual((m.ram[0x88], m.ram[0x8C]), (0x03400008, 0))
                for vec in (0xA0, 0xC0):
                    self.assertEqual((m.ram[vec], m.ram[vec + 4]), (0x03E00008, 0))
                # 0xB0 jumps through t2 to the ROM's B-call routine (ChangeThread).
                b0, b1 = m.ram[0xB0], m.ram[0xB4]
                self.assertEqual(((b0 << 16) + s16(b1 & 0xFFFF)) & 0xFFFFFFFF, ROM_BASE + 0x800)
                self.assertEqual((m.ram[0xB8], m.ram[0xBC]), (0x01400008, 0))
                self.assertEqual(m.ram[RESULT_WORDS["callback"] & 0x1FFFFFFF], 0)
                self.assertEqual(m.ram[RESULT_WORDS["entries"] & 0x1FFFFFFF], 0)

    def test_handler_preserves_registers_and_returns(self):
        rom = load_file("vblank.rom")
        # A callback that clobbers every register C code may change, and records a0 (CAUSE).
        cb = mkbootrom.Asm(0x80020000)
        cb.lui("t9", 0x8003)
        cb.sw("a0", 0, "t9")
        for i, reg in enumerate(mkbootrom.SAVED):
            if reg != "ra":
                cb.addiu(reg, "zero", 0x700 + i)
        cb.lui("t0", 0x1111)
        cb.mthi("t0")
        cb.mtlo("t0")
        cb.jr("ra")
        cb.addiu("v0", "zero", 0x7FF)
        code = cb.assemble()
        cases = [
            # (callback registered, CAUSE, EPC, where control returns)
            (False, 0x400, 0x80010100, 0x80010100),
            (True, 0x400, 0x80010100, 0x80010100),
            (True, 0x20, 0x80010200, 0x80010204),  # SYSCALL returns past itself
        ]
        for with_cb, cause, epc, ret in cases:
            with self.subTest(callback=with_cb, cause=cause):
                m = Machine(rom)
                for off in range(0, len(code), 4):
                    m.ram[0x20000 + off] = struct.unpack_from("<I", code, off)[0]
                m.ram[0x8000F008 & 0x1FFFFFFF] = 0x80020000 if with_cb else 0
                m.ram[0x8000F00C & 0x1FFFFFFF] = 5
                m.ram[0x30000] = 0
                m.cop0.update({12: 0x404, 13: cause, 14: epc})  # interrupt stack pushed
                for i in range(1, 32):
                    m.r[i] = 0x10000 * i + 0x1000 if i != 29 else 0x801FF000
                m.hi, m.lo = 0x1234, 0x5678
                before = list(m.r)
                pc = m.run(HANDLER, lambda a: a == ret)
                self.assertEqual(pc, ret)
                self.assertEqual(m.rfe_count, 1)
                self.assertEqual(m.ram[0x8000F00C & 0x1FFFFFFF], 6)
                self.assertEqual(m.ram[0x30000], cause if with_cb else 0)
                for i in range(32):
                    if i not in (26, 27):  # k0/k1 belong to the handler
                        self.assertEqual(m.r[i], before[i], "register %d" % i)
                self.assertEqual((m.hi, m.lo), (0x1234, 0x5678))


if __name__ == "__main__":
    if os.environ.get("PSX_GUEST_AVAILABLE", "1" if shutil.which("mipsel-linux-gnu-gcc") else "0") != "1":
        print("SKIP: guest test programs were not built (mipsel-linux-gnu-gcc not found at configure time)")
        sys.exit(77)
    if not GUEST_DIR:
        print("PSX_GUEST_DIR is not set")
        sys.exit(1)
    unittest.main(verbosity=2)
