// The guest hooks of the precise-vertex shadow: loads, stores, coprocessor-2 moves, multiply and
// divide, and (in CPU mode) the arithmetic that games use to move screen coordinates around. Each
// runs after the instruction took effect, with the values it used.
#include <initializer_list>

#include "devices/gte/gte.h"
#include "devices/gte/pgxp_internal.h"

using namespace pgxp_detail;

// Forced inlining lets a caller that passes a constant opcode, as the note handlers do, keep just
// its own case of the switch.
#define PGXP_INLINE inline __attribute__((always_inline))

namespace {

inline u32 rs_of(u32 insn) { return (insn >> 21) & 31; }
inline u32 rt_of(u32 insn) { return (insn >> 16) & 31; }
inline u32 rd_of(u32 insn) { return (insn >> 11) & 31; }
// The shift drops the high half and makes bit 15 the sign: 0x0040FFF0 gives 0xFFF00000, which is
// -16.0.
inline i32 low16_fixed(u32 v) { return static_cast<i32>(v << 16); }  // low half as 16.16
// The high half already sits where 16.16 keeps its integer part, so clearing the low bits is
// enough: 0x00400010 gives 0x00400000, which is 64.0.
inline i32 high16_fixed(u32 v) { return static_cast<i32>(v & 0xFFFF0000u); }

// A current copy of a shadow, validated against the word it now describes, or a plain value.
inline PGXPValue carried(PGXPValue &src, u32 word) {
  if (!current(src)) return plain(word);
  // Validation works on the stored entry itself, before the copy is taken, so the copy and later
  // readers of the entry see the same result.
  validate(src, word);
  return src;
}
// As carried, but for a CPU register, whose shadow counts only while reg_current says so; the
// entry may still hold old data otherwise.
inline PGXPValue carried_reg(u32 reg, u32 word) {
  if (!reg_current(reg)) return plain(word);
  validate(g_pgxp_regs[reg], word);
  return g_pgxp_regs[reg];
}
// Memory entries have no generation to test, so zero flags are what mark a word without a shadow.
// A null m, an address outside the shadowed memory, also gives a plain value.
inline PGXPValue carried_mem(PgxpWord *m, u32 word) {
  if (m == nullptr || m->flags == 0) return plain(word);
  validate(*m, word);
  return from_word(*m);
}

// Tests one half on its own and changes nothing, unlike validate. With raw 0x00400010 and v
// 0x00500010 the x still matches while the y does not, so a caller can keep x and rebuild y from
// the integer. Register 0 never matches.
inline bool matches_x(u32 reg, u32 v) {
  const PGXPValue &s = g_pgxp_regs[reg];
  return reg != 0 && reg_current(reg) && (s.flags & PGXP_X_VALID) && ((s.raw ^ v) & 0xFFFFu) == 0;
}
inline bool matches_y(u32 reg, u32 v) {
  const PGXPValue &s = g_pgxp_regs[reg];
  return reg != 0 && reg_current(reg) && (s.flags & PGXP_Y_VALID) && ((s.raw ^ v) & 0xFFFF0000u) == 0;
}

// imm: the immediate field, extended either way (only its low 16 bits are read). kCpu: CPU-mode
// arithmetic is on.
template <bool kCpu>
PGXP_INLINE void alu_immediate(u32 op, u32 rs, u32 rt, u32 imm_field, u32 result, u32 v) {
  // Both the immediate the interpreter extended and the whole instruction word arrive here, so the
  // upper bits must be masked off before use.
  const u32 imm = imm_field & 0xFFFF;
  const i32 k = static_cast<i16>(imm);
  PGXPValue dst;
  switch (op) {
    case 8:
    case 9:
      // Adding 0 is a register move, so the shadow, depth included where validation leaves it, is
      // carried in either mode. With rs = 0 this loads the constant 0 and ends as a plain
      // register.
      if (k == 0) {
        if (rs != 0 && reg_current(rs)) {
          validate(g_pgxp_regs[rs], result);
          reg_put(rt, g_pgxp_regs[rs]);
          return;
        }
      } else if (kCpu) {
        // Only a sum that stays inside the low half moves x by exactly k pixels.
        const i32 lo = static_cast<i32>(v & 0xFFFF) + k;
        // One matching half is enough to go on; the other is then taken from the integer value
        // with no fraction, and both are marked valid.
        const bool mx = matches_x(rs, v), my = matches_y(rs, v);
        // A sum that leaves 0..0xFFFF would carry into or borrow from y. With v = 0x00100005 and k
        // = -3, lo is 2 and the result 0x00100002 is accepted, so an x of 5.25 becomes 2.25. With
        // k = -8, lo is -3 and rt becomes plain.
        if (result == v + static_cast<u32>(k) && lo >= 0 && lo <= 0xFFFF && (result & 0xFFFF) == static_cast<u32>(lo) &&
            rs != 0 && (mx || my)) {
          const i32 x = pgxp_fixed_add(mx ? g_pgxp_regs[rs].x : low16_fixed(v), static_cast<i32>(static_cast<u32>(k) << 16));
          const i32 y = my ? g_pgxp_regs[rs].y : high16_fixed(v);
          reg_put(rt, PGXPValue{x, y, 0, PGXP_X_VALID | PGXP_Y_VALID, result, g_pgxp_generation});
          return;
        }
      }
      break;
    case 13:
      // ORI with 0 copies the register. Each half is carried only if it still matches, and the
      // depth is not taken along.
      if (imm == 0) {
        if (rs != 0) {
          const PGXPValue src = g_pgxp_regs[rs];
          const bool mx = matches_x(rs, v), my = matches_y(rs, v);
          dst = plain(result);
          if (my) {
            dst.y = src.y;
            dst.flags = PGXP_Y_VALID;
          }
          if (mx) {
            dst.x = src.x;
            dst.flags |= PGXP_X_VALID;
          }
          reg_put(rt, dst);
          return;
        }
      } else if (kCpu && (v & 0xFFFF) == 0) {
        // With no source register there is no y to keep: only x is marked valid, as the exact
        // immediate.
        if (rs == 0) {
          dst = plain(result);
          dst.x = static_cast<i32>(imm << 16);
          dst.flags = PGXP_X_VALID;
        } else {
          const PGXPValue src = g_pgxp_regs[rs];
          const bool my = matches_y(rs, v);
          dst = plain(result);
          if (my) {
            dst.y = src.y;
            dst.flags = PGXP_Y_VALID;
          }
          dst.x = static_cast<i32>(imm << 16);
          dst.flags |= PGXP_X_VALID;
        }
        reg_put(rt, dst);
        return;
      }
      break;
    case 15:
      reg_put(rt, PGXPValue{0, high16_fixed(result), 0, PGXP_X_VALID | PGXP_Y_VALID, result, g_pgxp_generation});
      return;
    default:
      break;
  }
  reg_put_plain(rt, result);
}

// A register move: the source's shadow follows the value.
inline void move_from(u32 src, u32 rd, u32 result) {
  // The source is validated against the moved value first, so a shadow left from an earlier value
  // of the register is not handed on as it stands.
  if (src != 0 && reg_current(src)) {
    validate(g_pgxp_regs[src], result);
    reg_put(rd, g_pgxp_regs[src]);
  } else {
    reg_put_plain(rd, result);
  }
}

// Handles the opcode 0 functions. For shifts op1 is the value shifted and op2 the amount; for the
// others op1 and op2 are the values of rs and rt. Paths that find nothing to carry end at the
// bottom, where rd becomes plain.
template <bool kCpu>
PGXP_INLINE void alu_register(u32 funct, u32 rs, u32 rt, u32 rd, u32 result, u32 op1, u32 op2) {
  if (funct == 17 || funct == 19) {
    // Without CPU-mode arithmetic MFHI and MFLO make rd plain without looking at these two
    // shadows, so there is nothing to move into them.
    if (!kCpu) return;  // falls to "rd = 0: nothing"
    move_from(rs, funct == 17 ? PGXP_HI : PGXP_LO, op1);
    return;
  }
  // This test has to follow the MTHI and MTLO case, which writes HI or LO and does not name its
  // destination in rd.
  if (rd == 0) return;
  PGXPValue dst;
  switch (funct) {
    case 0: case 2: case 3: case 4: case 6: case 7: {
      const u32 amount = funct >= 4 ? (op2 & 31) : op2;
      // Only a shift by exactly 16 moves one coordinate onto the place of the other; any other
      // amount leaves rd plain. Immediate shifts pass the amount as it is, variable ones use the
      // low five bits of rs.
      if (!kCpu || amount != 16 || rt == 0 || !reg_current(rt)) break;
      validate(g_pgxp_regs[rt], op1);
      const PGXPValue src = g_pgxp_regs[rt];
      dst = plain(result);
      if (funct == 0 || funct == 4) {
        // The low half moves up: its x becomes the new word's y.
        if (src.flags & PGXP_X_VALID) {
          dst.y = src.x;
          dst.flags |= PGXP_Y_VALID;
        }
        // The left shift fills the low half with zeros, so x is exactly 0 whatever the source
        // carried.
        dst.x = 0;
        dst.flags |= PGXP_X_VALID;
      } else {
        if (src.flags & PGXP_Y_VALID) {
          dst.x = src.y;
          dst.flags |= PGXP_X_VALID;
        }
        // The upper half now holds only the fill of the shift, zeros or copies of the sign. It is
        // an exact integer: 0xFFF00010 shifted right arithmetically gives 0xFFFFFFF0 and y = -1.0.
        dst.y = high16_fixed(result);
        dst.flags |= PGXP_Y_VALID;
      }
      reg_put(rd, dst);
      return;
    }
    case 16: case 18: {
      if (!kCpu) break;
      reg_put(rd, carried_reg(funct == 16 ? PGXP_HI : PGXP_LO, result));
      return;
    }
    default:
      break;
  }
  // ADD, ADDU and OR with register 0 are the usual register moves. They are settled before the
  // kCpu tests below so that moves carry the shadow in both modes.
  const bool add_or = funct == 32 || funct == 33 || funct == 37;
  if (add_or && rt == 0) {
    move_from(rs, rd, result);
    return;
  }
  if (add_or && rs == 0) {
    move_from(rt, rd, result);
    return;
  }
  if (funct == 37) {
    if (kCpu && (op1 & op2) == 0) {
      // Disjoint halves: each half of the result comes from one source.
      const u32 xs = (op1 & 0xFFFF) ? rs : rt, xv = (op1 & 0xFFFF) ? op1 : op2;
      // With op1 = 0x00400000 and op2 = 0x00000010 the low half of op1 is zero, so x comes from rt
      // and y from rs. Each half is matched against the operand it was picked from.
      const u32 ys = (op1 & 0xFFFF0000u) ? rs : rt, yv = (op1 & 0xFFFF0000u) ? op1 : op2;
      const bool mx = matches_x(xs, xv), my = matches_y(ys, yv);
      const i32 sx = g_pgxp_regs[xs].x, sy = g_pgxp_regs[ys].y;
      dst = plain(result);
      if (mx) {
        dst.x = sx;
        dst.flags |= PGXP_X_VALID;
      } else if ((result & 0xFFFF) == 0) {
        dst.flags |= PGXP_X_VALID;
      }
      if (my) {
        dst.y = sy;
        dst.flags |= PGXP_Y_VALID;
      } else if ((result & 0xFFFF0000u) == 0) {
        dst.flags |= PGXP_Y_VALID;
      }
      reg_put(rd, dst);
      return;
    }
  } else if (funct >= 32 && funct <= 35 && kCpu) {
    const bool sub = funct >= 34;
    // Register 0 counts as 0 here, whatever operand value was passed in.
    const u32 v1 = rs ? op1 : 0, v2 = rt ? op2 : 0;
    const i32 lo = sub ? static_cast<i32>(v1 & 0xFFFF) - static_cast<i32>(v2 & 0xFFFF)
                       : static_cast<i32>(v1 & 0xFFFF) + static_cast<i32>(v2 & 0xFFFF);
    const u32 full = sub ? v1 - v2 : v1 + v2;
    const bool mx1 = matches_x(rs, v1), my1 = matches_y(rs, v1);
    const bool mx2 = matches_x(rt, v2), my2 = matches_y(rt, v2);
    // The low halves must add or subtract without a carry or borrow, otherwise y would change by a
    // pixel its shadow knows nothing of. 0x0040FFF0 + 0x00000020 has a low sum of 0x10010 and is
    // refused. At least one of the four halves must match, or the result would carry no more than
    // the integer.
    if (result == full && lo >= 0 && lo <= 0xFFFF && (result & 0xFFFF) == static_cast<u32>(lo) &&
        (mx1 || my1 || mx2 || my2)) {
      const i32 x1 = mx1 ? g_pgxp_regs[rs].x : low16_fixed(v1), x2 = mx2 ? g_pgxp_regs[rt].x : low16_fixed(v2);
      const i32 y1 = my1 ? g_pgxp_regs[rs].y : high16_fixed(v1), y2 = my2 ? g_pgxp_regs[rt].y : high16_fixed(v2);
      reg_put(rd, PGXPValue{sub ? pgxp_fixed_sub(x1, x2) : pgxp_fixed_add(x1, x2),
                            sub ? pgxp_fixed_sub(y1, y2) : pgxp_fixed_add(y1, y2), 0, PGXP_X_VALID | PGXP_Y_VALID, result,
                            g_pgxp_generation});
      return;
    }
  }
  reg_put_plain(rd, result);
}

// rt must already hold the loaded value, which is passed in value; the address only selects the
// shadow entry.
PGXP_INLINE void load_impl(u32 op, u32 rt, u32 address, u32 value) {
  if (rt == 0) return;
  PgxpWord *m = mem_shadow(address);
  if (op == 0x23) {
    reg_put(rt, carried_mem(m, value));
    return;
  }
  if (op == 0x21 || op == 0x25) {
    // The upper half of the register is the sign or zero extension, an exact y even where memory
    // has no shadow. Loading 0xFFF0 with sign extension gives 0xFFFFFFF0, so y is -1.0 and x stays
    // unknown until a half is found.
    PGXPValue dst{0, high16_fixed(value), 0, PGXP_Y_VALID, value, g_pgxp_generation};
    if (m && m->flags != 0) {
      const bool high = (address & 2) != 0;
      // A register keeps a loaded halfword in its low half, so either coordinate of the word
      // becomes the register's x. Address bit 1 picks y, and the stored half must still equal the
      // one loaded.
      const u16 need = high ? PGXP_Y_VALID : PGXP_X_VALID;
      const u32 half = high ? (m->raw >> 16) : (m->raw & 0xFFFF);
      if ((m->flags & need) && half == (value & 0xFFFF)) {
        dst.x = high ? m->y : m->x;
        dst.flags = PGXP_X_VALID | PGXP_Y_VALID;
      }
    }
    reg_put(rt, dst);
    return;
  }
  reg_put_plain(rt, value);
}

// Keeps a word's shadow in step with each kind of store. An address without an entry is ignored.
PGXP_INLINE void store_impl(u32 op, u32 rt, u32 address, u32 value) {
  PgxpWord *m = mem_shadow(address);
  if (m == nullptr) return;
  switch (op) {
    case 0x2B:
      *m = to_word(rt != 0 ? carried_reg(rt, value) : plain(value));
      break;
    case 0x29: {
      const bool high = (address & 2) != 0;
      const u32 v16 = value & 0xFFFF;
      if (m->flags != 0) {
        // Only the written half loses its coordinate; the other stays usable because raw is
        // patched to match. The depth belongs to the whole word and goes in either case.
        m->flags &= static_cast<u16>(~((high ? PGXP_Y_VALID : PGXP_X_VALID) | PGXP_Z_VALID));
      } else {
        *m = PgxpWord{0, 0, 0, 0, 0};  // the other half of a word without a shadow is unknown
      }
      // Storing 0x0123 to the upper half of a word with raw 0x00400010 gives 0x01230010.
      m->raw = high ? ((m->raw & 0xFFFFu) | (v16 << 16)) : ((m->raw & 0xFFFF0000u) | v16);
      m->z = 0;
      const PGXPValue &src = g_pgxp_regs[rt];
      // The halfword stored is the low half of rt, so its x is the coordinate to attach, as the
      // word's y when the upper half is written.
      if (rt != 0 && reg_current(rt) && (src.flags & PGXP_X_VALID) && (src.raw & 0xFFFF) == v16) {
        if (high)
          m->y = src.x;
        else
          m->x = src.x;
        m->flags |= high ? PGXP_Y_VALID : PGXP_X_VALID;
      }
      break;
    }
    case 0x28:
      // A byte store can only take precision away, so a word without a shadow needs no work. For
      // address bits 2 the shift is 16: that byte of raw is replaced, and y and the depth are
      // dropped while x survives.
      if (m->flags != 0) {
        const u32 shift = (address & 3) * 8;
        m->raw = (m->raw & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
        m->flags &= static_cast<u16>(~(((address & 2) ? PGXP_Y_VALID : PGXP_X_VALID) | PGXP_Z_VALID));
        m->z = 0;
      }
      return;
    default:
      m->flags = 0;  // SWL, SWR: a partial word nobody tracks
      return;
  }
  // Reached only by SW and SH, the two stores that can give a word a coordinate; the others merely
  // clear flags and have returned by now.
  mem_written(address, *m);
}

PGXP_INLINE void cop2_impl(u32 op, u32 rs, u32 rt, u32 rd, u32 value, u32 address) {
  switch (op) {
    // LWC2 has no test for rt = 0, because here rt names a GTE data register and number 0 is an
    // ordinary one.
    case 0x32:
      s_gte[rt] = carried_mem(mem_shadow(address), value);
      return;
    case 0x3A: {
      PgxpWord *m = mem_shadow(address);
      if (m == nullptr) return;
      *m = to_word(carried(s_gte[rt], value));
      mem_written(address, *m);
      return;
    }
    case 0x12: {
      switch (rs) {
        case 0:
          if (rt != 0) reg_put(rt, carried(s_gte[rd], value));
          return;
        // CFC2 reads a control register, and only the data registers have shadows, so rt becomes
        // plain.
        case 2:
          if (rt != 0) reg_put_plain(rt, value);
          return;
        case 4:
          s_gte[rd] = rt != 0 ? carried_reg(rt, value) : plain(value);
          return;
        default:
          return;
      }
    }
    default:
      return;
  }
}

// A product or quotient is no screen position, so both registers become plain and a later MFHI or
// MFLO has nothing to carry.
PGXP_INLINE void muldiv_impl(u32 hi, u32 lo) {
  reg_put_plain(PGXP_HI, hi);
  reg_put_plain(PGXP_LO, lo);
}

// Splits the instruction word for the hook path. Opcode 0 goes on without a destination test,
// since alu_register must see MTHI and MTLO, whose rd is 0.
template <bool kCpu>
void alu_impl(u32 insn, u32 result, u32 op1, u32 op2) {
  const u32 op = insn >> 26;
  if (op != 0) {
    if (rt_of(insn) == 0) return;
    alu_immediate<kCpu>(op, rs_of(insn), rt_of(insn), insn, result, op1);
    return;
  }
  alu_register<kCpu>(insn & 0x3F, rs_of(insn), rt_of(insn), rd_of(insn), result, op1, op2);
}

}  // namespace

// The five hooks test g_pgxp_active themselves. The note handlers further down do not: they rely
// on the inactive tables being in force instead.
void psx_pgxp_load(PsxCpuContext *, u32 insn, u32 address, u32 value) {
  if (g_pgxp_active) load_impl(insn >> 26, rt_of(insn), address, value);
}
void psx_pgxp_store(PsxCpuContext *, u32 insn, u32 address, u32 value) {
  if (g_pgxp_active) store_impl(insn >> 26, rt_of(insn), address, value);
}
void psx_pgxp_cop2(PsxCpuContext *, u32 insn, u32 value, u32 address) {
  if (g_pgxp_active) cop2_impl(insn >> 26, rs_of(insn), rt_of(insn), rd_of(insn), value, address);
}
void psx_pgxp_muldiv(PsxCpuContext *, u32, u32 hi, u32 lo) {
  if (g_pgxp_active) muldiv_impl(hi, lo);
}
void psx_pgxp_alu(PsxCpuContext *, u32 insn, u32 result, u32 op1, u32 op2) {
  if (!g_pgxp_active) return;
  // The mode is chosen at each call here, while the note has it fixed in the table set that
  // g_pgxp_notes points at.
  if (s_cpu_mode)
    alu_impl<true>(insn, result, op1, op2);
  else
    alu_impl<false>(insn, result, op1, op2);
}

// --- The interpreter's note ---------------------------------------------------------------------
//
// Which interpreted instructions report to which hook, and with which values: loads and stores
// with their address, COP2 moves with the moved word, the arithmetic that carries screen
// coordinates, and multiply/divide (which leave HI and LO without a shadow). One small handler
// per opcode, reached through a table, with the opcode a constant inside it: every hooked guest
// load and store pays only for its own case.

namespace {

PGXP_INLINE u32 regs_rs(const u8 *regs) { return regs[0]; }
PGXP_INLINE u32 regs_rt(const u8 *regs) { return regs[1]; }
PGXP_INLINE u32 regs_rd(const u8 *regs) { return regs[2]; }

void note_nothing(PsxCpuContext *, u32, const u8 *, u32, u32, u32) {}

// The result is read back from the register after the instruction ran, while rs_value is the
// operand from before. Both are needed when rt and rs are the same register, as in a pointer step.
template <bool kCpu, u32 kOp>
void note_alu_immediate(PsxCpuContext *ctx, u32, const u8 *regs, u32 imm, u32 rs_value, u32) {
  const u32 rt = regs_rt(regs);
  if (rt == 0) return;
  alu_immediate<kCpu>(kOp, regs_rs(regs), rt, imm, ctx->gpr[rt], rs_value);
}

template <u32 kOp>
void note_load(PsxCpuContext *ctx, u32, const u8 *regs, u32 imm, u32 rs_value, u32) {
  const u32 rt = regs_rt(regs);
  load_impl(kOp, rt, rs_value + imm, ctx->gpr[rt]);
}

// The base is the value rs had before the instruction, and the sum wraps at 32 bits, so a
// sign-extended negative offset works.
template <u32 kOp>
void note_store(PsxCpuContext *, u32, const u8 *regs, u32 imm, u32 rs_value, u32 rt_value) {
  store_impl(kOp, regs_rt(regs), rs_value + imm, rt_value);
}

// LWC2: the word the register now holds; SWC2: the word that was stored.
template <u32 kOp>
void note_gte_memory(PsxCpuContext *ctx, u32, const u8 *regs, u32 imm, u32 rs_value, u32) {
  const u32 rt = regs_rt(regs);
  cop2_impl(kOp, regs_rs(regs), rt, regs_rd(regs), gte_read_data(ctx, rt), rs_value + imm);
}

void note_cop2(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32, u32, u32 rt_value) {
  // Bit 25 marks a GTE command, which moves no CPU register.
  if (insn & (1u << 25)) return;
  const u32 rs = regs_rs(regs), rt = regs_rt(regs), rd = regs_rd(regs);
  // MFC2 and CFC2 report what rt holds now, MTC2 below what rt held as the operand. Other rs
  // values, CTC2 among them, change no shadow.
  if (rs == 0 || rs == 2) cop2_impl(0x12, rs, rt, rd, ctx->gpr[rt], 0);
  if (rs == 4) cop2_impl(0x12, rs, rt, rd, rt_value, 0);
}

// Puts the operands in the order alu_register expects for each function: shifts pass rt's value
// first and then the amount, and MFHI and MFLO pass HI or LO as the result.
template <bool kCpu, u32 kFunct>
void note_special(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32, u32 rs_value, u32 rt_value) {
  const u32 rs = regs_rs(regs), rt = regs_rt(regs), rd = regs_rd(regs);
  const u32 *r = ctx->gpr;
  switch (kFunct) {
    case 0: case 2: case 3: alu_register<kCpu>(kFunct, rs, rt, rd, r[rd], rt_value, (insn >> 6) & 31); return;
    case 4: case 6: case 7: alu_register<kCpu>(kFunct, rs, rt, rd, r[rd], rt_value, rs_value); return;
    case 16: alu_register<kCpu>(kFunct, rs, rt, rd, ctx->hi, rs_value, rt_value); return;
    case 18: alu_register<kCpu>(kFunct, rs, rt, rd, ctx->lo, rs_value, rt_value); return;
    case 17: case 19: alu_register<kCpu>(kFunct, rs, rt, rd, rs_value, rs_value, rt_value); return;
    case 24: case 25: case 26: case 27: muldiv_impl(ctx->hi, ctx->lo); return;
    default: alu_register<kCpu>(kFunct, rs, rt, rd, r[rd], rs_value, rt_value); return;  // 32-35, 37
  }
}

}  // namespace

// Builds one table set at compile time. A kind must leave the same shadow as its handler would in
// the cases it settles, so a change to a handler has to be checked against the kinds below.
template <bool kCpu>
constexpr PgxpNoteTables make_note_tables() {
  // Zeroed kinds equal PGXP_NOTE_CALL, the first enumerator, so an entry given no kind below goes
  // to its function. The COP2 moves, LWC2 and SWC2 depend on this.
  PgxpNoteTables t{};
  // Instructions not listed below, such as ANDI, note nothing and leave their destination's old
  // shadow in place. The comparison with raw at the next use is what exposes the changed value.
  for (auto &f : t.fn) f = note_nothing;
  PgxpNoteFn *special = &t.fn[64];
  special[0] = note_special<kCpu, 0>;
  special[2] = note_special<kCpu, 2>;
  special[3] = note_special<kCpu, 3>;
  special[4] = note_special<kCpu, 4>;
  special[6] = note_special<kCpu, 6>;
  special[7] = note_special<kCpu, 7>;
  special[16] = note_special<kCpu, 16>;
  special[17] = note_special<kCpu, 17>;
  special[18] = note_special<kCpu, 18>;
  special[19] = note_special<kCpu, 19>;
  special[24] = note_special<kCpu, 24>;
  special[25] = note_special<kCpu, 25>;
  special[26] = note_special<kCpu, 26>;
  special[27] = note_special<kCpu, 27>;
  special[32] = note_special<kCpu, 32>;
  special[33] = note_special<kCpu, 33>;
  special[34] = note_special<kCpu, 34>;
  special[35] = note_special<kCpu, 35>;
  special[37] = note_special<kCpu, 37>;
  t.fn[8] = note_alu_immediate<kCpu, 8>;
  t.fn[9] = note_alu_immediate<kCpu, 9>;
  t.fn[13] = note_alu_immediate<kCpu, 13>;
  t.fn[15] = note_alu_immediate<kCpu, 15>;
  t.fn[18] = note_cop2;
  t.fn[32] = note_load<32>;
  t.fn[33] = note_load<33>;
  t.fn[34] = note_load<34>;
  t.fn[35] = note_load<35>;
  t.fn[36] = note_load<36>;
  t.fn[37] = note_load<37>;
  t.fn[38] = note_load<38>;
  t.fn[40] = note_store<40>;
  t.fn[41] = note_store<41>;
  t.fn[42] = note_store<42>;
  t.fn[43] = note_store<43>;
  t.fn[46] = note_store<46>;
  t.fn[50] = note_gte_memory<50>;
  t.fn[58] = note_gte_memory<58>;

  // What the note can settle without the handler (see the kinds). Left to the handler: MTHI and
  // MTLO with CPU-mode arithmetic, and the COP2 moves.
  t.kind[0] = PGXP_NOTE_SPECIAL;
  u8 *special_kind = &t.kind[64];
  for (const u32 f : {0u, 2u, 3u, 4u, 6u, 7u}) special_kind[f] = kCpu ? PGXP_NOTE_RS_RT_TO_RD : PGXP_NOTE_PLAIN_RD;
  special_kind[16] = kCpu ? PGXP_NOTE_HI_TO_RD : PGXP_NOTE_PLAIN_RD;
  special_kind[18] = kCpu ? PGXP_NOTE_LO_TO_RD : PGXP_NOTE_PLAIN_RD;
  // With CPU-mode arithmetic these two entries keep PGXP_NOTE_CALL, because the move into HI or LO
  // may carry a shadow.
  if (!kCpu) special_kind[17] = special_kind[19] = PGXP_NOTE_NONE;
  for (const u32 f : {24u, 25u, 26u, 27u}) special_kind[f] = PGXP_NOTE_PLAIN_HI_LO;
  // The same kind serves both modes: without CPU-mode arithmetic an ADD with register 0 still
  // carries a shadow, so a live operand must reach the handler.
  for (const u32 f : {32u, 33u, 34u, 35u}) special_kind[f] = PGXP_NOTE_RS_RT_TO_RD;
  special_kind[37] = kCpu ? PGXP_NOTE_OR : PGXP_NOTE_RS_RT_TO_RD;
  // Without CPU-mode arithmetic only an immediate of 0, a plain move, can carry anything.
  t.kind[8] = t.kind[9] = kCpu ? PGXP_NOTE_RS_TO_RT : PGXP_NOTE_IMM_OR_RS_TO_RT;
  t.kind[13] = kCpu ? PGXP_NOTE_ORI : PGXP_NOTE_IMM_OR_RS_TO_RT;
  t.kind[15] = PGXP_NOTE_LUI;
  for (const u32 op : {32u, 34u, 36u, 38u}) t.kind[op] = PGXP_NOTE_PLAIN_RT;
  t.kind[33] = t.kind[37] = PGXP_NOTE_LOAD_HALF;
  t.kind[35] = PGXP_NOTE_LOAD;
  t.kind[41] = PGXP_NOTE_STORE_HALF;
  t.kind[43] = PGXP_NOTE_STORE;
  // Byte and partial stores only remove coordinates, so a page that holds none needs no call.
  for (const u32 op : {40u, 42u, 46u}) t.kind[op] = PGXP_NOTE_STORE_PART;
  return t;
}
constexpr PgxpNoteTables make_inactive_tables() {
  PgxpNoteTables t{};
  // The note returns on the kind alone, but pgxp_test_note_by_handler calls through fn without
  // looking at it, so these entries must be filled too.
  for (auto &f : t.fn) f = note_nothing;
  for (auto &k : t.kind) k = PGXP_NOTE_NONE;
  return t;
}
// The order matters: set_active indexes with s_cpu_mode (0 or 1) while active and with 2
// otherwise.
constexpr PgxpNoteTables g_pgxp_note_tables[3] = {make_note_tables<false>(), make_note_tables<true>(),
                                                  make_inactive_tables()};
// Starts on the inactive set, in agreement with g_pgxp_active starting at 0.
const PgxpNoteTables *g_pgxp_notes = &g_pgxp_note_tables[2];

// The order must follow the members of PgxpHooks. All but the alu entry share one signature, so
// swapping two of those would still compile.
const PgxpHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};

// Uses the set in force, so while the shadow is inactive this does nothing. The key is formed as
// in pgxp_interp_note: the opcode, or 64 plus the function for opcode 0.
void pgxp_test_note_by_handler(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32 imm, u32 rs_value, u32 rt_value) {
  const u32 op = insn >> 26;
  g_pgxp_notes->fn[op != 0 ? op : 64 + (insn & 0x3F)](ctx, insn, regs, imm, rs_value, rt_value);
}
