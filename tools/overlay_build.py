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
the interpreter and named on standard error. An instruction that raises an exception on the
console (an overflowing ADD, ADDI or SUB, a halfword or word access at an unaligned address), and
a load whose value the next instruction could only see late through the load delay in a way the
function cannot keep, hand the rest of that call back to the interpreter at that instruction, so
the guest sees what the console gives; so does a return to address 0, which the interpreter then
reports as the crash it is. A loop's back-edge is an interrupt check point every few iterations:
the cycles run so far reach the clock, and due interrupts and stop requests are taken there.
When it builds nothing it says why on standard error.
Exit status: 0 when at least one object was built or the capture holds nothing to build, 1 when
captured code was there but no object was built, 2 on bad arguments or input.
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
# Back-edges between two interrupt check points of a native loop.
CHECK_EDGES = 64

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
/* Guest cycles run and not yet charged. The running function counts them in its own `cyc` (a
   register in its loops) and hands them over with FLUSH before anything that lets the host in
   (memory access, calls, check points, return); the host folds them into its clock whenever it
   asks. */
static uint32_t batched;
uint32_t overlay_abi(void) { return %du; }
void overlay_init(void **c) { cb = c; }
void overlay_flush_cycles(void) {
  if (batched) {
    uint32_t n = batched;
    batched = 0;
    ((void (*)(uint32_t))cb[3])(n);
  }
}
#define FLUSH() (batched += cyc, cyc = 0, overlay_flush_cycles())
static void call_out(Ctx *c, uint32_t target, uint32_t ret) {
  ((void (*)(Ctx *, uint32_t, uint32_t))cb[0])(c, target, ret);
}
/* Loop back-edges between check points. A loop waiting on a device, a callback or the player only
   ends when guest time passes and interrupts are taken inside it; a check point as often as the
   interpreter has one while nothing is due keeps its timing at no measurable cost. */
#define CHECK_EDGES %du
/* The check point at a back-edge to head, its cycles flushed: the host takes a due interrupt or
   stop request there, with head as the resume address. Nonzero when the guest goes on elsewhere
   (c->pc): the rest of the call is the interpreter's. */
static __attribute__((noinline)) int back_edge(Ctx *c, uint32_t head) {
  c->pc = head;
  ((void (*)(Ctx *, uint32_t))cb[2])(c, head);
  return c->pc != head && c->pc != 0;
}
""" % (ABI, CHECK_EDGES)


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


def always_taken(w):
    """True for a branch that cannot fall through: B (BEQ of a register with itself) and BGEZ $0."""
    op, rs, rt, rd, sa, fn = fields(w)
    return (op == 4 and rs == rt) or (op == 1 and rt == 1 and rs == 0)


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
                if op == 2 or always_taken(w):
                    todo.append(branch_target(pc, w) if op != 2 else jump_target(pc, w))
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


LOADS = (32, 33, 35, 36, 37)
ALL_REGS = frozenset(range(1, 32))


def sources(w):
    """The registers an instruction reads (every register when it is not one this tool knows)."""
    op, rs, rt, rd, sa, fn = fields(w)
    if op == 0:
        if fn in (0, 2, 3):
            regs = {rt}
        elif fn in (8, 9, 17, 19):
            regs = {rs}
        elif fn in (16, 18, 12, 13):
            regs = set()
        elif fn in (4, 6, 7, 24, 25, 26, 27) or 32 <= fn <= 43:
            regs = {rs, rt}
        else:
            return ALL_REGS
    elif op in (2, 3, 15):
        regs = set()
    elif op in (1, 6, 7) or 8 <= op <= 14 or op in LOADS:
        regs = {rs}
    elif op in (4, 5, 40, 41, 43):
        regs = {rs, rt}
    else:
        return ALL_REGS
    return frozenset(regs) - {0}


def written(w):
    """The register a non-branch instruction this tool translates writes, or 0."""
    op, rs, rt, rd, sa, fn = fields(w)
    if op == 0:
        return rd if fn in (0, 2, 3, 4, 6, 7, 16, 18) or 32 <= fn <= 43 else 0
    if 8 <= op <= 15 or op in LOADS:
        return rt
    return 0


def is_load(w):
    return (w >> 26) in LOADS


def reloads(w, n):
    """True when n loads again into the register of the load w: on the console the second load
    takes over the first one's slot, and the first one's value is never seen."""
    rt = (w >> 16) & 31
    return is_load(w) and rt != 0 and is_load(n) and (n >> 16) & 31 == rt


def hand_back(pc):
    """C that leaves the function for the interpreter, which goes on at pc as if nothing of it had
    run: the console's exception (overflow, address error) is then raised by the interpreter."""
    return "{ c->pc = 0x%08Xu; FLUSH(); return; }" % pc


def check_of(w):
    """A C condition that is true when the instruction would raise an exception on the console (an
    overflowing ADD, ADDI or SUB, a halfword or word access at an address it does not align), or
    None when it cannot raise one."""
    op, rs, rt, rd, sa, fn = fields(w)
    if op == 0 and fn == 32:
        return "((~(%s ^ %s) & (%s ^ (%s + %s))) >> 31)" % (r(rs), r(rt), r(rs), r(rs), r(rt))
    if op == 0 and fn == 34:
        return "(((%s ^ %s) & (%s ^ (%s - %s))) >> 31)" % (r(rs), r(rt), r(rs), r(rs), r(rt))
    imm = sx16(w) & 0xFFFFFFFF
    if op == 8:
        return "((~(%s ^ 0x%08Xu) & (%s ^ (%s + 0x%08Xu))) >> 31)" % (r(rs), imm, r(rs), r(rs), imm)
    if op in (33, 37, 41):
        return "((%s + 0x%08Xu) & 1u)" % (r(rs), imm)
    if op in (35, 43):
        return "((%s + 0x%08Xu) & 3u)" % (r(rs), imm)
    return None


def guarded(check, pc):
    return "" if check is None else "if (%s) %s " % (check, hand_back(pc))


def set_reg(n, expr):
    return "" if n == 0 else "r[%d] = %s;" % (n, expr)


def translate(pc, w, into=""):
    """C for one instruction that is not a branch; a load puts its value into the C variable
    `into` when one is named, else into its register."""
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
        # The caller has handed an unaligned address back to the interpreter (check_of); the
        # cycles so far reach the clock before the bus is touched.
        v = loads[op]
        if rt == 0:
            return "{ uint32_t a = %s; FLUSH(); (void)%s; }" % (addr, v)
        return "{ uint32_t a = %s; FLUSH(); %s = %s; }" % (addr, into or "r[%d]" % rt, v)
    stores = {40: "c->write_byte(a, (uint8_t)%s)", 41: "c->write_half(a, (uint16_t)%s)", 43: "c->write_word(a, %s)"}
    if op in stores:
        return "{ uint32_t a = %s; FLUSH(); %s; }" % (addr, stores[op] % r(rt))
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


def slot_successors(win, pc, w):
    """The words that run right after the delay slot of the branch at pc, or None when this tool
    cannot know them (a return, a call to code outside the window)."""
    op, rs, rt, rd, sa, fn = fields(w)
    if op == 0 and fn == 8:
        return None
    if op == 3:
        t = jump_target(pc, w)
        return [win.word(t)] if win.has(t) else None
    if op == 2:
        return [win.word(jump_target(pc, w))]
    return [win.word(branch_target(pc, w)), win.word(pc + 8)]


def load_lands_late(w, successors):
    """True when a load's value must reach its register later than the next instruction can read
    it: the console's load delay. successors None means the next instruction is not known."""
    rt = (w >> 16) & 31
    if not is_load(w) or rt == 0:
        return False
    return successors is None or any(rt in sources(n) for n in successors)


def branch_c(win, pc, w):
    """C for a branch or jump and its delay slot."""
    op, rs, rt, rd, sa, fn = fields(w)
    slot_w = win.word(pc + 4)
    links = op == 3 or (op == 1 and rt in (16, 17))
    successors = slot_successors(win, pc, w)
    if load_lands_late(slot_w, successors) or any(reloads(slot_w, n) for n in successors or []):
        # The first instruction after the branch would see the load early, or loads the register
        # again while the slot's load is still on its way: the interpreter runs the branch and its
        # slot with the console's load delay.
        return "  %s" % hand_back(pc)
    slot_check = check_of(slot_w)
    if slot_check is not None and links and 31 in sources(slot_w):
        raise Untranslatable("delay slot at %08X that can raise an exception reads the link register" % (pc + 4))
    # A slot that raises an exception goes back to the interpreter before the branch has done
    # anything, so the exception names the branch as the console's does.
    guard = guarded(slot_check, pc)
    slot = translate(pc + 4, slot_w)
    if op == 0 and fn == 8:
        # A jump to 0 (a return address cleared or overwritten) is a crash, not a return: the
        # interpreter runs the jump and reports it as it reports its own.
        return "  %s{ uint32_t t = %s; if (t == 0) %s cyc += 2; %s c->pc = t; FLUSH(); return; }" % (
            guard, r(rs), hand_back(pc), slot)
    if op == 2 or always_taken(w):
        t = jump_target(pc, w) if op == 2 else branch_target(pc, w)
        return "  %scyc += 2; %s %sgoto L_%08X;" % (guard, slot, back_edge(pc, t), t)
    if op == 3:
        t = jump_target(pc, w)
        return "  %sr[31] = 0x%08Xu; cyc += 2; %s FLUSH(); call_out(c, 0x%08Xu, 0x%08Xu); goto L_%08X;" % (
            guard, (pc + 8) & 0xFFFFFFFF, slot, t, (pc + 8) & 0xFFFFFFFF, pc + 8)
    link = " r[31] = 0x%08Xu;" % ((pc + 8) & 0xFFFFFFFF) if links else ""
    t = branch_target(pc, w)
    return "  %s{ int taken = %s;%s cyc += 2; %s if (taken) { %sgoto L_%08X; } goto L_%08X; }" % (
        guard, branch_condition(w), link, slot, back_edge(pc, t), t, pc + 8)


def back_edge(pc, target):
    """C for the check point of a transfer that goes back to target, or nothing for one that goes
    forward (only a loop can keep the function running)."""
    if target > pc:
        return ""
    return ("if (__builtin_expect(--edges == 0, 0)) { edges = CHECK_EDGES; FLUSH(); "
            "if (back_edge(c, 0x%08Xu)) return; } " % target)


def function_c(win, entry):
    words = reachable(win, entry)
    labels = set(words)
    out = ["void func_%08X(Ctx *c) {" % entry, "  uint32_t *r = c->gpr;", "  uint32_t cyc = 0, edges = CHECK_EDGES;", "  goto L_%08X;" % entry]
    for pc in words:
        w = win.word(pc)
        out.append("L_%08X:" % pc)
        if is_branch(w):
            out.append(branch_c(win, pc, w))
            continue
        # A delay slot that nothing branches to is only ever run inside its branch.
        in_slot = pc - 4 in labels and is_branch(win.word(pc - 4))
        if pc + 4 not in labels:
            if not in_slot:
                raise Untranslatable("code at %08X runs past the function's end" % pc)
            out.append("  %scyc += 1; %s" % (guarded(check_of(w), pc), translate(pc, w)))
            continue
        n = win.word(pc + 4)
        if reloads(w, n) and not load_lands_late(w, [n]):
            # Loads into one register back to back: each takes over the slot of the one before
            # it, so an instruction reading the register right after the last one still sees the
            # value from before all of them. Every load still reaches the bus.
            run = [pc, pc + 4]
            while (run[-1] + 4 in labels and reloads(w, win.word(run[-1] + 4))
                   and not load_lands_late(win.word(run[-1]), [win.word(run[-1] + 4)])):
                run.append(run[-1] + 4)
            last = run[-1]
            if last + 4 in labels and load_lands_late(win.word(last), [win.word(last + 4)]):
                out.append(late_load_c(win, labels, pc, run))
                continue
        if not load_lands_late(w, [n]):
            out.append("  %scyc += 1; %s" % (guarded(check_of(w), pc), translate(pc, w)))
            continue
        out.append(late_load_c(win, labels, pc, [pc]))
    out.append("}")
    return "\n".join(out) + "\n", words


def late_load_c(win, labels, pc, run):
    """C for loads into one register at the words of run, back to back, and the instruction after
    them, which reads the register before the load delay has filled it: it runs with the value from
    before the loads, and the last load lands after it unless it wrote the register itself (then
    its own value stays, as on the console). Any of them that would raise an exception hands the
    whole group to the interpreter before it runs."""
    rt = (win.word(pc) >> 16) & 31
    after = run[-1] + 4
    n = win.word(after)
    if is_branch(n):
        raise Untranslatable("branch at %08X reads the register the load before it has not filled yet" % after)
    if is_load(n):
        raise Untranslatable("load at %08X reads the register the load before it has not filled yet" % after)
    if after + 4 not in labels:
        raise Untranslatable("code at %08X runs past the function's end" % after)
    guards = "".join(guarded(check_of(win.word(a)), pc) for a in run + [after])
    loads = " ".join("cyc += 1; %s" % translate(a, win.word(a), into="ld") for a in run)
    land = "" if written(n) == rt else " r[%d] = ld;" % rt
    return "  %s{ uint32_t ld = 0; %s cyc += 1; %s%s } goto L_%08X;" % (
        guards, loads, translate(after, n), land, after + 4)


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
    if not win.entries:
        print("overlay_build: window at %08X (%d bytes) holds no dispatch entry: the run recorded no call "
              "or jump into it, so there is no function to build" % (win.base, len(win.data)), file=sys.stderr)
        return None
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
        print("overlay_build: window at %08X: every entry was left to the interpreter, no object built" % win.base,
              file=sys.stderr)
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
    if not windows:
        # A run whose overlay code all ran from objects (or that ran none) records no window.
        print("overlay_build: nothing new was captured in %s: no object to build" % a.captures)
        return 0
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
    if not built:
        print("overlay_build: no object built from the %d captured window%s of %s" % (
            len(windows), "" if len(windows) == 1 else "s", a.captures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
