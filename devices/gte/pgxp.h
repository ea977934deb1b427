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

// The interpreter's single call after an instruction ran while g_pgxp_active was set. The
// interpreter has taken the word apart already and passes its fields: regs points at the
// instruction's rs, rt and rd numbers (three bytes in that order), imm is the immediate as its
// decoder extends it (sign-extended for loads, stores and ADDI/ADDIU; either extension for the
// others); rs_value and rt_value are the operands as the instruction found them.
// One handler per opcode (by primary opcode, and by function for opcode 0), each with its opcode a
// constant: a hooked guest load or store pays for its own case only.
using PgxpNoteFn = void (*)(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32 imm, u32 rs_value, u32 rt_value);
struct PgxpNoteTables {
  PgxpNoteFn primary[64];
  PgxpNoteFn special[64];
};
// One set without and one with CPU-mode arithmetic; g_pgxp_notes is the one in force.
extern const PgxpNoteTables g_pgxp_note_tables[2];
extern const PgxpNoteTables *g_pgxp_notes;

inline void pgxp_interp_note(PsxCpuContext *ctx, u32 insn, const u8 *regs, u32 imm, u32 rs_value, u32 rt_value) {
  if (!g_pgxp_active) return;
  const u32 op = insn >> 26;
  const PgxpNoteTables *t = g_pgxp_notes;
  const PgxpNoteFn fn = op != 0 ? t->primary[op] : t->special[insn & 0x3F];
  fn(ctx, insn, regs, imm, rs_value, rt_value);
}
