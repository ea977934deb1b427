#pragma once
// Pipeline timing that does not follow from the instruction count: the multiply/divide unit's
// result latency, the GTE's command latency and instruction fetches through the 4 KiB
// instruction cache.
#include "core/cpu_context.h"

// Multiply latency by the number of leading zero bits of the operand.
extern const u8 PSX_MULT_TAB24[24];
// GTE command latency minus one, by the command's 6-bit opcode.
extern const u8 PSX_GTE_LAT_M1[64];
// No unit's result is ever further ahead of the clock than this (a divide takes 37 cycles, the
// longest GTE command 44).
constexpr u32 PSX_UNIT_LATENCY_MAX = 64;

// Tag table: one entry per instruction word of the cache, indexed by (address >> 2) & 0x3FF.
// An entry holds the full guest address of the word it caches; any value that is not a
// word-aligned address (1 after reset, or an address with bit 1 set) is invalid.
constexpr u32 PSX_ICACHE_WORDS = 1024;
extern u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
// PSX_ICACHE switch: -1 undecided, 0 off, 1 on.
extern int g_psx_icache_active;

extern "C" u32 psx_mult_latency_s(i32 operand);
extern "C" u32 psx_mult_latency_u(u32 operand);
extern "C" void psx_muldiv_set(PsxCpuContext *ctx, u32 latency);
extern "C" void psx_muldiv_stall(PsxCpuContext *ctx);

u32 psx_gte_cmd_latency(u32 command);
void psx_gte_set(PsxCpuContext *ctx, u32 latency);
extern "C" void psx_gte_stall(PsxCpuContext *ctx);
extern "C" void psx_gte_read(PsxCpuContext *ctx, u32 reg);

// Decides the switch and invalidates every tag. Called once at start-up.
void psx_icache_reset();
int psx_icache_enabled();
// The fetch step for the instruction at address: the first is called per instruction, the second
// by callers that already compared the tag inline, the third through a function pointer.
void psx_icache_fetch(PsxCpuContext *ctx, u32 address);
void psx_icache_fetch_miss(PsxCpuContext *ctx, u32 address);
extern "C" void psx_icache_fetch_fn(PsxCpuContext *ctx, u32 address);

// Shadow copies of the tag table for the lockstep shadow checker.
int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
