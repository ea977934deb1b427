#!/usr/bin/env python3
"""Builds overlay objects from an overlay capture file.

Every dispatch entry of every captured window becomes one native function: the guest code that
can be reached from the entry (up to its returns) is turned into C, and gcc builds one shared
object per window with its .ranges manifest, named as the runtime's overlay cache expects. The
runtime runs a function only while RAM still holds the bytes it was built from.

  overlay_build.py --captures overlay_captures.json --out-dir FOLDER [--cc gcc]

FOLDER is the folder the runtime reads objects from (it prints it at start-up as
"vantrel: overlay objects are read from ..."). A function holding an instruction this tool does
not translate (coprocessors, traps, jumps through registers other than the return) is left to
the interpreter and named on standard error.
Exit status: 0 when at least one object was built, 1 otherwise, 2 on bad arguments or input.
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import zlib

ABI = 21

PRELUDE = """#include <stdint.h>
typedef struct {
  uint32_t gpr[32];
  uint32_t pc, hi, lo;
  uint32_t cop0[32], cop2_data[32], cop2_ctrl[32];
  uint32_t (*read_word)(uint32_t);
  void (*write_word)(uint32_t, uint32_t);
  uint16_t (*read_half)(uint32_t);
  void (*write_half)(uint32_t, uint16_t);
  uint8_t (*read_byte)(uint32_t);
  void (*write_byte)(uint32_t, uint8_t);
} Ctx;
static void **cb;
/* Guest cycles of the code run so far, charged one a instruction; the host folds them into its
   clock whenever it asks (memory access, interrupt checks, return). */
static uint32_t cyc;
uint32_t overlay_abi(void) { return %du; }
void overlay_init(void **c) { cb = c; }
void overlay_flush_cycles(void) {
  if (cyc) {
    uint32_t n = cyc;
    cyc = 0;
    ((void (*)(uint32_t))cb[3])(n);
  }
}
static void call_out(Ctx *c, uint32_t target, uint32_t ret) {
  overlay_flush_cycles();
  ((void (*)(Ctx *, uint32_t, uint32_t))cb[0])(c, target, ret);
}
""" % ABI


class Untranslatable(Exception):
    pass


def sx16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def fields(w):
    return (w >> 26, (w >> 21) & 31, (w >> 16) & 31, (w >> 11) & 31, (w >> 6) & 31, w & 63)


def branch_target(pc, w):
    return (pc + 4 + (sx16(w) << 2)) & 0xFFFFFFFF


def jump_target(pc, w):
    return ((pc + 4) & 0xF0000000) | ((w & 0x3FFFFFF) << 2)


def is_branch(w):
    op, rs, rt, rd, sa, fn = fields(w)
    return (op == 0 and fn in (8, 9)) or op in (1, 2, 3, 4, 5, 6, 7)


class Window:
    def __init__(self, obj):
        self.base = int(obj["load_addr"], 16)
        self.data = base64.b64decode(obj["bytes_b64"])
        if len(self.data) != int(obj["size"]):
            raise ValueError("window at %08X: size does not match its bytes" % self.base)
        self.entries = sorted({int(p, 16) for p in obj.get("dispatch_entry_pcs", [])})

    def has(self, pc):
        return self.base <= pc and pc + 4 <= self.base + len(self.data)

    def word(self, pc):
        if not self.has(pc):
            raise Untranslatable("code at %08X lies outside the captured window" % pc)
        o = pc - self.base
        return int.from_bytes(self.data[o:o + 4], "little")


def reachable(win, entry):
    """The words a call at entry can run, following branches and jumps inside the function."""
    seen = set()
    todo = [entry]
    while todo:
        pc = todo.pop()
        while pc not in seen:
            w = win.word(pc)
            seen.add(pc)
            op, rs, rt, rd, sa, fn = fields(w)
            if is_branch(w):
                seen.add(pc + 4)
                win.word(pc + 4)
                if is_branch(win.word(pc + 4)):
                    raise Untranslatable("branch in the delay slot at %08X" % (pc + 4))
                if op == 0 and fn == 8:  # jr: only the return leaves the function
                    if rs != 31:
                        raise Untranslatable("jump through a register at %08X" % pc)
                    break
                if op == 0 and fn == 9:
                    raise Untranslatable("call through a register at %08X" % pc)
                if op == 2:
                    todo.append(jump_target(pc, w))
                    break
                if op == 3:  # a call returns to the word after its delay slot
                    pc += 8
                    continue
                todo.append(branch_target(pc, w))
                pc += 8
                continue
            pc += 4
    return sorted(seen)


def r(n):
    return "0u" if n == 0 else "r[%d]" % n


def set_reg(n, expr):
    return "" if n == 0 else "r[%d] = %s;" % (n, expr)


def translate(pc, w):
    """C for one instruction that is not a branch."""
    op, rs, rt, rd, sa, fn = fields(w)
    imm = sx16(w) & 0xFFFFFFFF
    uimm = w & 0xFFFF
    if op == 0:
        alu = {
            0: "%s << %d" % (r(rt), sa), 2: "%s >> %d" % (r(rt), sa),
            3: "(uint32_t)((int32_t)%s >> %d)" % (r(rt), sa),
            4: "%s << (%s & 31)" % (r(rt), r(rs)), 6: "%s >> (%s & 31)" % (r(rt), r(rs)),
            7: "(uint32_t)((int32_t)%s >> (%s & 31))" % (r(rt), r(rs)),
            32: "%s + %s" % (r(rs), r(rt)), 33: "%s + %s" % (r(rs), r(rt)),
            34: "%s - %s" % (r(rs), r(rt)), 35: "%s - %s" % (r(rs), r(rt)),
            36: "%s & %s" % (r(rs), r(rt)), 37: "%s | %s" % (r(rs), r(rt)),
            38: "%s ^ %s" % (r(rs), r(rt)), 39: "~(%s | %s)" % (r(rs), r(rt)),
            42: "(uint32_t)((int32_t)%s < (int32_t)%s)" % (r(rs), r(rt)),
            43: "(uint32_t)(%s < %s)" % (r(rs), r(rt)),
            16: "c->hi", 18: "c->lo",
        }
        if fn in alu:
            return set_reg(rd, alu[fn])
        if fn == 17:
            return "c->hi = %s;" % r(rs)
        if fn == 19:
            return "c->lo = %s;" % r(rs)
        if fn in (24, 25):
            cast = "(int64_t)(int32_t)" if fn == 24 else "(uint64_t)"
            return "{ uint64_t p = (uint64_t)(%s%s * %s%s); c->lo = (uint32_t)p; c->hi = (uint32_t)(p >> 32); }" % (
                cast, r(rs), cast, r(rt))
        if fn == 26:
            return ("{ int32_t n = (int32_t)%s, d = (int32_t)%s; if (d == 0) { c->hi = (uint32_t)n; "
                    "c->lo = n < 0 ? 1u : 0xFFFFFFFFu; } else if (n == INT32_MIN && d == -1) { c->lo = 0x80000000u; "
                    "c->hi = 0; } else { c->lo = (uint32_t)(n / d); c->hi = (uint32_t)(n %% d); } }") % (r(rs), r(rt))
        if fn == 27:
            return ("{ uint32_t n = %s, d = %s; if (d == 0) { c->hi = n; c->lo = 0xFFFFFFFFu; } "
                    "else { c->lo = n / d; c->hi = n %% d; } }") % (r(rs), r(rt))
        raise Untranslatable("SPECIAL function %d at %08X" % (fn, pc))
    immediates = {
        8: "%s + 0x%08Xu" % (r(rs), imm), 9: "%s + 0x%08Xu" % (r(rs), imm),
        10: "(uint32_t)((int32_t)%s < (int32_t)0x%08Xu)" % (r(rs), imm),
        11: "(uint32_t)(%s < 0x%08Xu)" % (r(rs), imm),
        12: "%s & 0x%04Xu" % (r(rs), uimm), 13: "%s | 0x%04Xu" % (r(rs), uimm), 14: "%s ^ 0x%04Xu" % (r(rs), uimm),
        15: "0x%08Xu" % (uimm << 16),
    }
    if op in immediates:
        return set_reg(rt, immediates[op])
    addr = "%s + 0x%08Xu" % (r(rs), imm)
    loads = {
        32: "(uint32_t)(int32_t)(int8_t)c->read_byte(a)", 36: "(uint32_t)c->read_byte(a)",
        33: "(uint32_t)(int32_t)(int16_t)c->read_half(a)", 37: "(uint32_t)c->read_half(a)",
        35: "c->read_word(a)",
    }
    if op in loads:
        # Compiled code takes the guest's addresses as aligned (it raises no address-error
        # exception); the cycles so far reach the clock before the bus is touched.
        v = loads[op]
        if rt == 0:
            return "{ uint32_t a = %s; overlay_flush_cycles(); (void)%s; }" % (addr, v)
        return "{ uint32_t a = %s; overlay_flush_cycles(); r[%d] = %s; }" % (addr, rt, v)
    stores = {40: "c->write_byte(a, (uint8_t)%s)", 41: "c->write_half(a, (uint16_t)%s)", 43: "c->write_word(a, %s)"}
    if op in stores:
        return "{ uint32_t a = %s; overlay_flush_cycles(); %s; }" % (addr, stores[op] % r(rt))
    raise Untranslatable("opcode %d at %08X" % (op, pc))


def branch_condition(w):
    op, rs, rt, rd, sa, fn = fields(w)
    if op == 4:
        return "%s == %s" % (r(rs), r(rt))
    if op == 5:
        return "%s != %s" % (r(rs), r(rt))
    if op == 6:
        return "(int32_t)%s <= 0" % r(rs)
    if op == 7:
        return "(int32_t)%s > 0" % r(rs)
    if op == 1 and rt in (0, 16):
        return "(int32_t)%s < 0" % r(rs)
    if op == 1 and rt in (1, 17):
        return "(int32_t)%s >= 0" % r(rs)
    raise Untranslatable("REGIMM rt %d" % rt)


def function_c(win, entry):
    words = reachable(win, entry)
    labels = set(words)
    out = ["void func_%08X(Ctx *c) {" % entry, "  uint32_t *r = c->gpr;", "  goto L_%08X;" % entry]
    for pc in words:
        w = win.word(pc)
        out.append("L_%08X:" % pc)
        if not is_branch(w):
            out.append("  cyc += 1; %s" % translate(pc, w))
            # A delay slot that nothing branches to is only ever run inside its branch.
            in_slot = pc - 4 in labels and is_branch(win.word(pc - 4))
            if pc + 4 not in labels and not in_slot:
                raise Untranslatable("code at %08X runs past the function's end" % pc)
            continue
        op, rs, rt, rd, sa, fn = fields(w)
        slot = translate(pc + 4, win.word(pc + 4))
        if op == 0 and fn == 8:
            out.append("  { uint32_t t = %s; cyc += 2; %s c->pc = t; overlay_flush_cycles(); return; }" % (r(rs), slot))
        elif op == 2:
            out.append("  cyc += 2; %s goto L_%08X;" % (slot, jump_target(pc, w)))
        elif op == 3:
            t = jump_target(pc, w)
            out.append("  r[31] = 0x%08Xu; cyc += 2; %s call_out(c, 0x%08Xu, 0x%08Xu); goto L_%08X;" % (
                (pc + 8) & 0xFFFFFFFF, slot, t, (pc + 8) & 0xFFFFFFFF, pc + 8))
        else:
            link = ""
            if op == 1 and rt in (16, 17):
                link = " r[31] = 0x%08Xu;" % ((pc + 8) & 0xFFFFFFFF)
            out.append("  { int taken = %s;%s cyc += 2; %s if (taken) goto L_%08X; goto L_%08X; }" % (
                branch_condition(w), link, slot, branch_target(pc, w), pc + 8))
    out.append("}")
    return "\n".join(out) + "\n", words


def ranges_of(words):
    """Contiguous runs of the function's words, as (start, length) in physical addresses."""
    runs = []
    for pc in words:
        if runs and runs[-1][0] + runs[-1][1] == pc:
            runs[-1][1] += 4
        else:
            runs.append([pc, 4])
    return [(s & 0x1FFFFFFF, n) for s, n in runs]


def crc_of(win, ranges):
    crc = 0
    for s, n in ranges:
        o = (s | 0x80000000) - win.base
        crc = zlib.crc32(win.data[o:o + n], crc)
    return crc & 0xFFFFFFFF


def build_window(win, out_dir, cc):
    funcs, manifest = [], ["# vantrel overlay provenance hosted-v1"]
    for entry in win.entries:
        try:
            text, words = function_c(win, entry)
        except Untranslatable as e:
            print("overlay_build: %08X left to the interpreter: %s" % (entry, e), file=sys.stderr)
            continue
        ranges = ranges_of(words)
        if len(ranges) > 16:
            print("overlay_build: %08X left to the interpreter: more than 16 code ranges" % entry, file=sys.stderr)
            continue
        funcs.append(text)
        manifest.append("F %08X %08X" % (entry, crc_of(win, ranges)))
        manifest += ["R %08X %X" % (s | 0x80000000, n) for s, n in ranges]
    if not funcs:
        return None
    region = (win.base & 0x1FFFFFFF) & ~0xFFF
    name = "%08X_%08X" % (region, zlib.crc32(win.data) & 0xFFFFFFFF)
    so = os.path.join(out_dir, name + ".so")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, name + ".c")
        with open(src, "w") as f:
            f.write(PRELUDE + "\n".join(funcs))
        tmp_so = os.path.join(tmp, name + ".so")
        subprocess.run([cc, "-shared", "-fPIC", "-O2", "-o", tmp_so, src], check=True)
        # The manifest goes first: the runtime never loads an object without one, and a manifest
        # without its object is skipped.
        tmp_ranges = os.path.join(out_dir, ".%s.ranges.tmp" % name)
        with open(tmp_ranges, "w") as f:
            f.write("\n".join(manifest) + "\n")
        os.replace(tmp_ranges, os.path.join(out_dir, name + ".ranges"))
        tmp_out = os.path.join(out_dir, ".%s.so.tmp" % name)
        with open(tmp_so, "rb") as fi, open(tmp_out, "wb") as fo:
            fo.write(fi.read())
        os.chmod(tmp_out, 0o755)
        os.replace(tmp_out, so)
    return so


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--captures", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--cc", default="gcc")
    a = ap.parse_args(argv[1:])
    try:
        with open(a.captures) as f:
            windows = [Window(o) for o in json.load(f)]
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("overlay_build: cannot read %s: %s" % (a.captures, e), file=sys.stderr)
        return 2
    os.makedirs(a.out_dir, mode=0o755, exist_ok=True)
    built = 0
    for win in windows:
        try:
            so = build_window(win, a.out_dir, a.cc)
        except subprocess.CalledProcessError as e:
            print("overlay_build: %s failed for the window at %08X (status %d)" % (a.cc, win.base, e.returncode),
                  file=sys.stderr)
            continue
        if so:
            print("overlay_build: built %s" % so)
            built += 1
    return 0 if built else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
