#pragma once
// The geometry transformation engine (coprocessor 2). Its 32 data and 32 control registers live
// as words in the CPU context; every command unpacks them into a GTEState, computes with the
// console's 44-bit accumulators, saturation flags and reciprocal-table division, and packs the
// result back.
#include "core/cpu_context.h"

namespace Vantrel::GTE {

struct GTEState {
  i16 V[3][3];     // V0..V2: x, y, z
  u32 SXY[3];      // screen FIFO: x s16 in bits 0-15, y s16 in bits 16-31
  u32 SXYP;        // mirrors SXY[2]
  u16 SZ[4];       // depth FIFO SZ0..SZ3
  u32 RGBC;        // R, G, B, CODE bytes
  u32 RGB[3];      // colour FIFO
  u32 RES1;
  i16 RT[3][3];    // rotation matrix, row-major
  i32 TR[3];
  i16 LLM[3][3];   // light direction matrix
  i32 BK[3];       // background colour
  i16 LCM[3][3];   // light colour matrix
  i32 FC[3];       // far colour
  i32 OFX, OFY;    // screen offset, 16.16
  u16 H;           // projection plane distance
  i16 DQA;
  i32 DQB;
  i16 ZSF3, ZSF4;
  i16 IR[4];       // IR0..IR3
  i32 MAC[4];      // MAC0..MAC3
  u16 OTZ;
  i32 LZCS;
  u32 LZCR;
  u32 FLAG;
};

// Register-level accessors on a decoded state (the same rules as the context accessors).
void gte_mtc2(GTEState *s, u32 reg, u32 value);
u32 gte_mfc2(const GTEState *s, u32 reg);
void gte_ctc2(GTEState *s, u32 reg, u32 value);
u32 gte_cfc2(const GTEState *s, u32 reg);

// Unpacks the context's coprocessor-2 words and packs a state back into them.
void gte_unpack(const PsxCpuContext *ctx, GTEState *s);
void gte_pack(const GTEState *s, PsxCpuContext *ctx);
// The part a command can change: the data words and FLAG.
void gte_pack_data_and_flag(const GTEState *s, PsxCpuContext *ctx);

// One function per command: clears FLAG, runs, sets the summary bit. No latency is charged.
void gte_rtps(GTEState *s, u32 cmd);
void gte_rtpt(GTEState *s, u32 cmd);
void gte_nclip(GTEState *s, u32 cmd);
void gte_op(GTEState *s, u32 cmd);
void gte_dpcs(GTEState *s, u32 cmd);
void gte_intpl(GTEState *s, u32 cmd);
void gte_mvmva(GTEState *s, u32 cmd);
void gte_ncds(GTEState *s, u32 cmd);
void gte_cdp(GTEState *s, u32 cmd);
void gte_ncdt(GTEState *s, u32 cmd);
void gte_nccs(GTEState *s, u32 cmd);
void gte_cc(GTEState *s, u32 cmd);
void gte_ncs(GTEState *s, u32 cmd);
void gte_nct(GTEState *s, u32 cmd);
void gte_sqr(GTEState *s, u32 cmd);
void gte_dpcl(GTEState *s, u32 cmd);
void gte_dpct(GTEState *s, u32 cmd);
void gte_avsz3(GTEState *s, u32 cmd);
void gte_avsz4(GTEState *s, u32 cmd);
void gte_gpf(GTEState *s, u32 cmd);
void gte_gpl(GTEState *s, u32 cmd);
void gte_ncct(GTEState *s, u32 cmd);

// The reciprocal division of H by SZ3 (both 16-bit), limited to 0x1FFFF; the caller has checked
// H < 2 * SZ3.
u32 gte_divide(u32 h, u32 sz3);
// Entry i (0..256) of the division's reciprocal table.
u8 gte_division_table(int i);
// The leading count of a LZCS word.
u32 gte_leading_count(u32 lzcs);

}  // namespace Vantrel::GTE

// --- The engine as the CPU reaches it -----------------------------------------------------------

// Runs one command word on the context's registers and charges its latency.
void gte_execute(PsxCpuContext *ctx, u32 command);
u32 gte_read_data(PsxCpuContext *ctx, u32 reg);   // MFC2, SWC2
u32 gte_read_ctrl(PsxCpuContext *ctx, u32 reg);   // CFC2
void gte_write_data(PsxCpuContext *ctx, u32 reg, u32 value);  // MTC2, LWC2
void gte_write_ctrl(PsxCpuContext *ctx, u32 reg, u32 value);  // CTC2
// Rewrites the context's words into the form the hardware holds (after a state load) and makes
// every precise value stale.
void gte_canonicalize_cpu_state(PsxCpuContext *ctx);

// Opcodes without a command: the console executes nothing and the command still takes its
// cycles. Each is counted, and the first of each opcode is reported on standard error.
u64 gte_unknown_command_count();
u32 gte_unknown_command_last();  // the last such command word

// Hands the engine and the precise-vertex hooks to the interpreter.
void gte_connect_interpreter();
