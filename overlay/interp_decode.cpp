// Taking instruction words apart once for the interpreter's executor.
#include "overlay/interp_decode.h"

// Turns an instruction word into an entry holding its fields, operation kind, extended immediate,
// timing roles, written register and flags. Small classifiers switch on the primary opcode, or on
// the function field when that opcode is 0, and interp_decode combines their answers. They depend
// on the word alone, so an entry stays right for as long as its tag matches the fetched word. The
// inline lookup in the header picks a slot by address and decodes into it on a mismatch.
InterpDecoded g_interp_decoded_ram[INTERP_DECODE_RAM_SLOTS];
InterpDecoded g_interp_decoded_rom[INTERP_DECODE_ROM_SLOTS];
u64 g_interp_decode_misses = 0;

namespace {

// Register roles for the timing model: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31 (the executor's
// ROLE_* values).
enum : u8 { R_RS = 1, R_RT = 2, R_RD = 4, R_RA = 8 };

// Destinations count as roles too, not just sources. A function code that falls to the default,
// such as 12, has none.
u8 special_roles(u32 funct) {
  switch (funct) {
    case 0: case 2: case 3: return R_RT | R_RD;
    case 4: case 6: case 7: return R_RS | R_RT | R_RD;
    case 8: case 9: return R_RS | R_RD;
    case 16: case 18: return R_RD;
    case 17: case 19: return R_RS;
    case 24: case 25: case 26: case 27: return R_RS | R_RT;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
      return R_RS | R_RT | R_RD;
    default: return 0;
  }
}

// Loads, coprocessor words and J name no registers here, so they clear no load credits through
// clr.
u8 primary_roles(u32 op) {
  switch (op) {
    case 1: return R_RS;  // BLTZAL/BGEZAL add r31 below
    case 3: return R_RA;
    case 4: case 5: return R_RS | R_RT;
    case 6: case 7: return R_RS;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: return R_RS | R_RT;
    case 15: return R_RT;
    case 40: case 41: case 42: case 43: case 46: return R_RS | R_RT;
    default: return 0;
  }
}

// The general register a word writes, as the load-delay rule sees it.
u8 gpr_written(u32 insn) {
  const u32 op = insn >> 26;
  const u32 rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
  switch (op) {
    case 0:
      switch (insn & 0x3F) {
        case 0: case 2: case 3: case 4: case 6: case 7: case 9: case 16: case 18:
        case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
          return static_cast<u8>(rd);
        default:
          return 0;
      }
    // Dropping the low bit accepts rt 16 and 17, the linking branches, which write r31 whether or
    // not the branch is taken.
    case 1: return (rt & 0x1E) == 16 ? 31 : 0;
    case 3: return 31;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: return static_cast<u8>(rt);
    // The mask ignores only bit 1 of the rs field, so 0 (move from) and 2 (control move from)
    // pass. It also covers bit 25, so a coprocessor 2 command never counts as a register write.
    case 16: case 18: return ((insn >> 21) & 0x1Du) == 0 ? static_cast<u8>(rt) : 0;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: return static_cast<u8>(rt);
    default: return 0;
  }
}

u8 special_kind(u32 funct) {
  switch (funct) {
    case 0: return IK_SLL;
    case 2: return IK_SRL;
    case 3: return IK_SRA;
    case 4: return IK_SLLV;
    case 6: return IK_SRLV;
    case 7: return IK_SRAV;
    case 8: return IK_JR;
    case 9: return IK_JALR;
    case 32: return IK_ADD;
    case 33: return IK_ADDU;
    case 34: return IK_SUB;
    case 35: return IK_SUBU;
    case 36: return IK_AND;
    case 37: return IK_OR;
    case 38: return IK_XOR;
    case 39: return IK_NOR;
    case 42: return IK_SLT;
    case 43: return IK_SLTU;
    default: return IK_SPECIAL_OTHER;
  }
}

u8 primary_kind(u32 op) {
  switch (op) {
    case 1: return IK_REGIMM;
    case 2: return IK_J;
    case 3: return IK_JAL;
    case 4: return IK_BEQ;
    case 5: return IK_BNE;
    case 6: return IK_BLEZ;
    case 7: return IK_BGTZ;
    case 8: return IK_ADDI;
    case 9: return IK_ADDIU;
    case 10: return IK_SLTI;
    case 11: return IK_SLTIU;
    case 12: return IK_ANDI;
    case 13: return IK_ORI;
    case 14: return IK_XORI;
    case 15: return IK_LUI;
    case 16: return IK_COP0;
    case 18: return IK_COP2;
    case 32: return IK_LB;
    case 33: return IK_LH;
    case 34: return IK_LWL;
    case 35: return IK_LW;
    case 36: return IK_LBU;
    case 37: return IK_LHU;
    case 38: return IK_LWR;
    case 40: return IK_SB;
    case 41: return IK_SH;
    case 42: return IK_SWL;
    case 43: return IK_SW;
    case 46: return IK_SWR;
    case 50: return IK_LWC2;
    case 58: return IK_SWC2;
    case 17: case 19: case 48: case 49: case 51: case 56: case 57: case 59: return IK_COP_ABSENT;
    // Opcode 63 ends here, which keeps word 0xFFFFFFFF on kind 0 as an empty slot requires.
    default: return IK_RESERVED;
  }
}

// The words the precise-vertex shadow hooks (its note returns at once for every other word).
bool pgxp_hooked(u32 insn) {
  const u32 op = insn >> 26;
  switch (op) {
    case 0:
      switch (insn & 0x3F) {
        case 0: case 2: case 3: case 4: case 6: case 7: case 16: case 17: case 18: case 19:
        case 24: case 25: case 26: case 27: case 32: case 33: case 34: case 35: case 37:
          return true;
        default:
          return false;
      }
    case 8: case 9: case 13: case 15:
    case 32: case 33: case 34: case 35: case 36: case 37: case 38:
    case 40: case 41: case 42: case 43: case 46: case 50: case 58:
      return true;
    case 18: {
      if (insn & (1u << 25)) return false;
      const u32 rs = (insn >> 21) & 31;
      return rs == 0 || rs == 2 || rs == 4;
    }
    default:
      return false;
  }
}

}  // namespace

// Builds the entry in a local and copies it over *d at the end, so nothing of the slot's former
// content survives and the caller need not clear it.
void interp_decode(u32 word, InterpDecoded *d) {
  const u32 op = word >> 26;
  const u32 rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  InterpDecoded e{};
  e.tag = ~word;
  e.rs = static_cast<u8>(rs);
  e.rt = static_cast<u8>(rt);
  e.rd = static_cast<u8>(rd);
  e.sa = static_cast<u8>((word >> 6) & 31);
  // Sign extension is the default: 0xFFFC becomes 0xFFFFFFFC. The switch on op below replaces it
  // where another form is needed.
  e.imm = static_cast<u32>(static_cast<i32>(static_cast<i16>(word & 0xFFFF)));
  e.kind = op == 0 ? special_kind(word & 0x3F) : primary_kind(op);
  e.roles = op == 0 ? special_roles(word & 0x3F) : primary_roles(op);
  if (op == 1 && (rt & 0x1E) == 16) e.roles |= R_RA;
  e.written = gpr_written(word);
  // An unused role becomes 0, so the loop drops it by the same test that drops r0.
  const u8 role_regs[4] = {static_cast<u8>((e.roles & R_RS) ? rs : 0), static_cast<u8>((e.roles & R_RT) ? rt : 0),
                           static_cast<u8>((e.roles & R_RD) ? rd : 0), static_cast<u8>((e.roles & R_RA) ? 31 : 0)};
  for (const u8 reg : role_regs) {
    if (reg == 0) continue;
    bool seen = false;
    for (u32 i = 0; i < e.nclr; ++i) seen = seen || e.clr[i] == reg;
    // For ADDU r2, r2, r3 the roles give 2, 3, 2: clr becomes 2, 3 with nclr 2, and the fill below
    // repeats 2. Three places suffice because r31 is never combined with both rt and rd.
    if (!seen && e.nclr < 3) e.clr[e.nclr++] = reg;
  }
  for (u32 i = e.nclr; i < 3; ++i) e.clr[i] = e.clr[0];
  switch (op) {
    case 12: case 13: case 14: e.imm = word & 0xFFFF; break;
    case 15: e.imm = (word & 0xFFFF) << 16; break;
    // Word 0x08000400 gives 0x1000. The top four bits stay clear because they come from the
    // program counter, which is not known here.
    case 2: case 3: e.imm = (word << 2) & 0x0FFFFFFCu; break;
    default: break;
  }
  u8 f = 0;
  if (op >= 32 && op <= 38) {
    f |= IDF_LOAD;
    if (rt != 0) f |= IDF_DELAYED_LOAD;
  }
  if (op == 16 && ((word >> 21) & 0x1Du) == 0 && rt != 0) f |= IDF_MFC0;
  // The mask drops bit 2, so this matches 0x22 and 0x26, LWL and LWR.
  if ((op & 0x3B) == 0x22) f |= IDF_LWLR;
  if ((op >= 1 && op <= 7) || (op == 0 && ((word & 0x3F) == 8 || (word & 0x3F) == 9))) f |= IDF_CONTROL;
  if (pgxp_hooked(word)) f |= IDF_PGXP;
  if (op == 1 && rt != 0 && rt != 1 && rt != 16 && rt != 17) f |= IDF_REGIMM_ODD;
  // ADD, SUB and ADDI are left out because they can trap on overflow.
  switch (e.kind) {
    case IK_SLL: case IK_SRL: case IK_SRA: case IK_SLLV: case IK_SRLV: case IK_SRAV:
    case IK_ADDU: case IK_SUBU: case IK_AND: case IK_OR: case IK_XOR: case IK_NOR: case IK_SLT: case IK_SLTU:
    case IK_ADDIU: case IK_SLTI: case IK_SLTIU: case IK_ANDI: case IK_ORI: case IK_XORI: case IK_LUI:
      f |= IDF_REG_ONLY;
      break;
    default:
      break;
  }
  e.flags = f;
  *d = e;
}
