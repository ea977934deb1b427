#pragma once
// The precise-vertex shadow: beside guest RAM, the scratchpad, the CPU registers and the GTE data
// registers, the sub-pixel screen position (and depth) each word was made from, valid while the
// word still holds the integer value it had when the position was attached. Projection pushes
// positions into the SXY registers; guest loads, stores, COP2 moves and (in CPU mode) arithmetic
// carry them; the GPU asks for them per vertex word. The guest never sees any of it.
#include "core/cpu_context.h"

struct PGXPValue {
  i32 x;  // 16.16 screen x, for the low half of the word
  i32 y;  // 16.16 screen y, for the high half
  u16 z;  // depth
  u16 flags;
  u32 raw;         // the word the shadow was attached to
  u32 generation;  // current only when equal to the module's generation
};

enum : u16 { PGXP_X_VALID = 1, PGXP_Y_VALID = 2, PGXP_Z_VALID = 4 };

struct PgxpStats {
  u64 vertex_queries;
  u64 shadow_hits;
  u64 cache_hits;
  u64 fallbacks;
  u64 stale_or_mismatched;
  u64 integer_mismatches;
  u64 tolerance_rejects;
  u64 hits_with_depth;
  u64 sxy_pushes;
  u64 gte_register_stores;
};

// Enabled and not suppressed: every guest hook tests this one flag first.
extern int g_pgxp_active;

void pgxp_set_enabled(int on);
int pgxp_enabled();
int pgxp_cpu_mode();
void pgxp_set_cpu_mode(int on);
float pgxp_set_tolerance(float tolerance);
float pgxp_tolerance();
int pgxp_suppress_begin();
void pgxp_suppress_end();
void pgxp_invalidate_all();
void pgxp_get_stats(PgxpStats *stats);

// Guest hooks, called after the instruction has taken effect (only while g_pgxp_active).
void psx_pgxp_load(PsxCpuContext *ctx, u32 insn, u32 address, u32 value);
void psx_pgxp_store(PsxCpuContext *ctx, u32 insn, u32 address, u32 value);
void psx_pgxp_cop2(PsxCpuContext *ctx, u32 insn, u32 value, u32 address);
void psx_pgxp_muldiv(PsxCpuContext *ctx, u32 insn, u32 hi, u32 lo);
void psx_pgxp_alu(PsxCpuContext *ctx, u32 insn, u32 result, u32 op1, u32 op2);

// The same five, in that order, for compiled overlay objects.
struct PgxpHooks {
  void (*load)(PsxCpuContext *, u32, u32, u32);
  void (*store)(PsxCpuContext *, u32, u32, u32);
  void (*alu)(PsxCpuContext *, u32, u32, u32, u32);
  void (*muldiv)(PsxCpuContext *, u32, u32, u32);
  void (*cop2)(PsxCpuContext *, u32, u32, u32);
};
extern const PgxpHooks pgxp_hooks_table;

// GTE side.
void pgxp_gte_push_sxy(i32 x, i32 y, u16 z, u32 word);
void pgxp_gte_reg_written(u32 reg, u32 value);
int pgxp_get_gte_sxy(u32 i, i32 *x, i32 *y);
int pgxp_get_gte_sxy_checked(u32 i, u32 word, int check, i32 *x, i32 *y);
void pgxp_store_gte_reg(u32 address, u32 reg);

// GPU side.
int pgxp_get_precise_vertex(u32 address, u32 word, i32 x, i32 y, i32 *px, i32 *py, u16 *z);
int pgxp_load_precise_word(u32 address, u32 word, i32 *x, i32 *y, u16 *z);

// Test hooks.
void pgxp_test_seed_gte_sxy(u32 i, u32 raw, i32 x, i32 y, u16 z, int current);
void pgxp_test_get_gte_sxy(u32 i, u32 *raw, i32 *x, i32 *y, u16 *z, int *valid);
u32 pgxp_test_generation();
void pgxp_test_set_generation(u32 g);
int pgxp_test_suppress_depth();
int pgxp_test_active();
// The shadow of a general register (0-31, 32 HI, 33 LO) and of a guest word (null: none).
const PGXPValue *pgxp_test_reg(u32 i);
const PGXPValue *pgxp_test_mem(u32 address);
void pgxp_test_set_reg(u32 i, const PGXPValue &v);
// The interpreter's note without its shortcuts: the opcode's handler alone.
void pgxp_test_note_by_handler(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32 imm, u32 rs_value, u32 rt_value);

// The generation in force: a shadow is current while its generation equals it.
extern u32 g_pgxp_generation;
// Changes whenever the shadow is invalidated or its note tables switch (a run that worked its
// notes out in advance tests it after anything that could have done either).
extern u32 g_pgxp_epoch;
// The shadows of the general registers (0-31, 32 HI, 33 LO).
constexpr u32 PGXP_REG_COUNT = 34;
extern PGXPValue g_pgxp_regs[PGXP_REG_COUNT];

// Which registers may carry a precise value: bit i for general register i, bit 32 for HI and bit
// 33 for LO. A register whose bit is clear is plain, whatever its shadow entry holds.
extern u64 g_pgxp_live;

// Pages of RAM (4 KiB each, mirrors folded) and the scratchpad (one page) that may hold a precise
// word: a load from any other page gives a plain register without a look-up.
constexpr u32 PGXP_PAGE_SHIFT = 12;
constexpr u32 PGXP_SCRATCH_PAGE = 512;
constexpr u32 PGXP_NO_PAGE = 513;  // I/O, ROM and the rest: never live
extern u8 g_pgxp_page_live[PGXP_NO_PAGE + 1];
inline u32 pgxp_page_of(u32 address) {
  if ((address & 0x1F800000u) == 0) return (address >> PGXP_PAGE_SHIFT) & 0x1FF;
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return PGXP_SCRATCH_PAGE;
  return PGXP_NO_PAGE;
}

// The interpreter's single call after an instruction ran while g_pgxp_active was set. The
// interpreter has taken the word apart already and passes its fields: regs points at the
// instruction's rs, rt and rd numbers (three bytes in that order), imm is the immediate as its
// decoder extends it (sign-extended for loads, stores and ADDI/ADDIU; either extension for the
// others); rs_value and rt_value are the operands as the instruction found them.
// Most instructions touch no precise value at all: the note settles those here by what the opcode
// reads and writes (a live bit cleared, or nothing), and calls the opcode's own handler (by primary
// opcode, and by function for opcode 0, each with its opcode a constant) for the rest.
using PgxpNoteFn = void (*)(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32 imm, u32 rs_value, u32 rt_value);
enum : u8 {
  PGXP_NOTE_CALL,           // the handler decides
  PGXP_NOTE_NONE,           // the shadow does not change
  PGXP_NOTE_RS_RT_TO_RD,    // rd is plain unless rs or rt is live
  PGXP_NOTE_RS_TO_RT,       // rt is plain unless rs is live
  PGXP_NOTE_ORI,            // as RS_TO_RT, but an immediate into a zero low half is an exact x
  PGXP_NOTE_OR,             // as RS_RT_TO_RD, but disjoint halves keep their zero halves exact
  PGXP_NOTE_PLAIN_RD,       // rd becomes plain
  PGXP_NOTE_HI_TO_RD,       // rd is plain unless HI is live
  PGXP_NOTE_LO_TO_RD,       // rd is plain unless LO is live
  PGXP_NOTE_PLAIN_HI_LO,    // HI and LO become plain
  PGXP_NOTE_PLAIN_RT,       // rt becomes plain
  PGXP_NOTE_IMM_OR_RS_TO_RT,  // rt is plain unless the immediate is 0 and rs is live
  PGXP_NOTE_LUI,            // rt is an exact integer
  PGXP_NOTE_LOAD,           // rt is plain unless the word's page is live
  PGXP_NOTE_LOAD_HALF,      // rt's y is exact (the sign or zero extension); x needs a live page
  PGXP_NOTE_STORE,          // nothing changes unless rt or the word's page is live
  PGXP_NOTE_STORE_HALF,     // nothing changes unless rt's x or the word's page is live
  PGXP_NOTE_STORE_PART,     // nothing changes unless the word's page is live
  PGXP_NOTE_SPECIAL,        // opcode 0: the kind is the function's
};
// Both indexed by the primary opcode, or by 64 + the function for opcode 0 (whose own entry's
// kind is PGXP_NOTE_SPECIAL).
struct PgxpNoteTables {
  PgxpNoteFn fn[128];
  u8 kind[128];
};
// One set without and one with CPU-mode arithmetic, and one that notes nothing; g_pgxp_notes is the
// one in force (the last while the shadow is not active).
extern const PgxpNoteTables g_pgxp_note_tables[3];
extern const PgxpNoteTables *g_pgxp_notes;

// 16.16 positions add and subtract as the 32-bit registers they shadow do: wrapping.
inline i32 pgxp_fixed_add(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
inline i32 pgxp_fixed_sub(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }

// The shadow a LUI gives its register: the value is an exact integer in both halves.
inline PGXPValue pgxp_exact_integer(u32 value) {
  return PGXPValue{0, static_cast<i32>(value), 0, PGXP_X_VALID | PGXP_Y_VALID, value, g_pgxp_generation};
}

// The shadow a halfword load from a page without precise words gives its register: the high half
// (the sign or zero extension) is an exact y, x is unknown.
inline PGXPValue pgxp_half_loaded(u32 value) {
  return PGXPValue{0, static_cast<i32>(value & 0xFFFF0000u), 0, PGXP_Y_VALID, value, g_pgxp_generation};
}

// ADDI/ADDIU rt, rs, k with CPU-mode arithmetic, where rs's shadow is current with both halves
// valid for the value added to, k is not 0 and the sum stays inside the low half: x moves by
// exactly k pixels and y stays. The opcode's handler gives the same; this is the common pointer
// step without the call. False: any other case, left to the handler.
inline bool pgxp_step_in_low_half(const PsxCpuContext *ctx, const u8 *regs, u32 imm, u32 rs_value) {
  const u32 rs = regs[0], rt = regs[1];
  const PGXPValue &src = g_pgxp_regs[rs];
  const i32 k = static_cast<i16>(imm & 0xFFFF);
  const i32 lo = static_cast<i32>(rs_value & 0xFFFF) + k;
  const u32 result = ctx->gpr[rt];
  if (k == 0 || rs == 0 || rt == 0 || src.generation != g_pgxp_generation ||
      (src.flags & (PGXP_X_VALID | PGXP_Y_VALID)) != (PGXP_X_VALID | PGXP_Y_VALID) || src.raw != rs_value || lo < 0 ||
      lo > 0xFFFF || result != rs_value + static_cast<u32>(k))
    return false;
  g_pgxp_regs[rt] = PGXPValue{pgxp_fixed_add(src.x, static_cast<i32>(static_cast<u32>(k) << 16)), src.y, 0,
                              PGXP_X_VALID | PGXP_Y_VALID, result, g_pgxp_generation};
  g_pgxp_live |= u64{1} << rt;
  return true;
}

inline __attribute__((always_inline)) void pgxp_interp_note(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32 imm, u32 rs_value, u32 rt_value) {
  const PgxpNoteTables *t = g_pgxp_notes;
  u32 key = insn >> 26;
  u8 kind = t->kind[key];
  if (kind == PGXP_NOTE_SPECIAL) {
    key = 64 + (insn & 0x3F);
    kind = t->kind[key];
  }
  const u64 live = g_pgxp_live;
  switch (kind) {
    case PGXP_NOTE_NONE:
      return;
    case PGXP_NOTE_RS_RT_TO_RD:
      if (((live >> regs[0]) | (live >> regs[1])) & 1) break;
      g_pgxp_live = live & ~(u64{1} << regs[2]);
      return;
    case PGXP_NOTE_RS_TO_RT:
      if ((live >> regs[0]) & 1) {
        if (pgxp_step_in_low_half(ctx, regs, imm, rs_value)) return;
        break;
      }
      g_pgxp_live = live & ~(u64{1} << regs[1]);
      return;
    case PGXP_NOTE_ORI:
      if (((live >> regs[0]) & 1) || ((imm & 0xFFFF) != 0 && (rs_value & 0xFFFF) == 0)) break;
      g_pgxp_live = live & ~(u64{1} << regs[1]);
      return;
    case PGXP_NOTE_OR: {
      if (((live >> regs[0]) | (live >> regs[1])) & 1) break;
      const u32 v = rs_value | rt_value;
      if (regs[0] != 0 && regs[1] != 0 && (rs_value & rt_value) == 0 && ((v & 0xFFFF) == 0 || (v >> 16) == 0)) break;
      g_pgxp_live = live & ~(u64{1} << regs[2]);
      return;
    }
    case PGXP_NOTE_PLAIN_RD:
      g_pgxp_live = live & ~(u64{1} << regs[2]);
      return;
    case PGXP_NOTE_HI_TO_RD:
      if ((live >> 32) & 1) break;
      g_pgxp_live = live & ~(u64{1} << regs[2]);
      return;
    case PGXP_NOTE_LO_TO_RD:
      if ((live >> 33) & 1) break;
      g_pgxp_live = live & ~(u64{1} << regs[2]);
      return;
    case PGXP_NOTE_PLAIN_HI_LO:
      g_pgxp_live = live & ~(u64{3} << 32);
      return;
    case PGXP_NOTE_PLAIN_RT:
      g_pgxp_live = live & ~(u64{1} << regs[1]);
      return;
    case PGXP_NOTE_IMM_OR_RS_TO_RT:
      if ((imm & 0xFFFF) == 0 && ((live >> regs[0]) & 1)) break;
      g_pgxp_live = live & ~(u64{1} << regs[1]);
      return;
    case PGXP_NOTE_LUI: {
      const u32 rt = regs[1];
      if (rt == 0) return;
      g_pgxp_regs[rt] = pgxp_exact_integer(ctx->gpr[rt]);
      g_pgxp_live = live | (u64{1} << rt);
      return;
    }
    case PGXP_NOTE_LOAD:
      if (g_pgxp_page_live[pgxp_page_of(rs_value + imm)]) break;
      g_pgxp_live = live & ~(u64{1} << regs[1]);
      return;
    case PGXP_NOTE_LOAD_HALF: {
      const u32 rt = regs[1];
      if (g_pgxp_page_live[pgxp_page_of(rs_value + imm)] || rt == 0) break;
      g_pgxp_regs[rt] = pgxp_half_loaded(ctx->gpr[rt]);
      g_pgxp_live = live | (u64{1} << rt);
      return;
    }
    case PGXP_NOTE_STORE:
      if (((live >> regs[1]) & 1) || g_pgxp_page_live[pgxp_page_of(rs_value + imm)]) break;
      return;
    case PGXP_NOTE_STORE_HALF:
      if ((((live >> regs[1]) & 1) && (g_pgxp_regs[regs[1]].flags & PGXP_X_VALID)) ||
          g_pgxp_page_live[pgxp_page_of(rs_value + imm)])
        break;
      return;
    case PGXP_NOTE_STORE_PART:
      if (g_pgxp_page_live[pgxp_page_of(rs_value + imm)]) break;
      return;
    case PGXP_NOTE_CALL:
      break;
    default:
      __builtin_unreachable();
  }
  t->fn[key](ctx, insn, regs, imm, rs_value, rt_value);
}

// What the note of one instruction does, told in advance from the instruction alone, for a run of
// instructions the interpreter notes at once: while no register in `reads` is live and, for a load
// or store, the word's page is not live, the note clears the live bits in `clears` and nothing
// else, or (a LUI into lui_rt, not 0) makes that register an exact integer, or (a halfword load
// into half_rt, not 0) gives that register the loaded value's pgxp_half_loaded shadow. A register
// in reads_x (also in reads) is read only for a valid x: one live with no valid x counts as not
// live there. False when the note's effect depends on the values it is given other than a
// halfword load's (or on the opcode's handler): that instruction must be noted one by one.
struct PgxpQuietNote {
  u64 reads;
  u64 reads_x;
  u64 clears;
  u8 lui_rt;
  u8 half_rt;
};
inline bool pgxp_quiet_note(const PgxpNoteTables *t, u32 insn, const u8 *regs, u32 imm, PgxpQuietNote *q) {
  u8 kind = t->kind[insn >> 26];
  if (kind == PGXP_NOTE_SPECIAL) kind = t->kind[64 + (insn & 0x3F)];
  const u64 rs = u64{1} << regs[0], rt = u64{1} << regs[1], rd = u64{1} << regs[2];
  *q = PgxpQuietNote{0, 0, 0, 0, 0};
  switch (kind) {
    case PGXP_NOTE_NONE: return true;
    case PGXP_NOTE_RS_RT_TO_RD: q->reads = rs | rt; q->clears = rd; return true;
    case PGXP_NOTE_RS_TO_RT: q->reads = rs; q->clears = rt; return true;
    case PGXP_NOTE_ORI:
      // An immediate into a zero low half gives an exact x: that depends on rs's value.
      if ((imm & 0xFFFF) != 0) return false;
      q->reads = rs;
      q->clears = rt;
      return true;
    case PGXP_NOTE_OR:
      // Two registers with disjoint halves keep their zero halves exact: that depends on the values.
      if (regs[0] != 0 && regs[1] != 0) return false;
      q->reads = rs | rt;
      q->clears = rd;
      return true;
    case PGXP_NOTE_PLAIN_RD: q->clears = rd; return true;
    case PGXP_NOTE_HI_TO_RD: q->reads = u64{1} << 32; q->clears = rd; return true;
    case PGXP_NOTE_LO_TO_RD: q->reads = u64{1} << 33; q->clears = rd; return true;
    case PGXP_NOTE_PLAIN_HI_LO: q->clears = u64{3} << 32; return true;
    case PGXP_NOTE_PLAIN_RT: q->clears = rt; return true;
    case PGXP_NOTE_IMM_OR_RS_TO_RT:
      if ((imm & 0xFFFF) == 0) q->reads = rs;
      q->clears = rt;
      return true;
    case PGXP_NOTE_LUI: q->lui_rt = regs[1]; return true;
    case PGXP_NOTE_LOAD: q->clears = rt; return true;
    case PGXP_NOTE_LOAD_HALF:
      if (regs[1] == 0) return false;
      q->half_rt = regs[1];
      return true;
    case PGXP_NOTE_STORE: q->reads = rt; return true;
    case PGXP_NOTE_STORE_HALF: q->reads = q->reads_x = rt; return true;
    case PGXP_NOTE_STORE_PART: return true;
    default: return false;  // the handler decides
  }
}
