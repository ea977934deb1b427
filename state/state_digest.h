#pragma once
// CRC-32 digests of the machine, one per part, so that two runs can be compared cheaply and a
// difference pinned to a part. Every digest only reads the machine.
#include "core/cpu_context.h"

struct NetplayCoreDigestParts {
  u32 cpu, clock, timers, ram, dirty, core;
};
struct NetplaySioDigestParts {
  u32 regs, pads, cards, pacing, meta;
};

void netplay_core_digest_parts(const PsxCpuContext *ctx, NetplayCoreDigestParts *out);
u32 netplay_core_digest(const PsxCpuContext *ctx);
u32 netplay_master_digest(const PsxCpuContext *ctx);
u32 netplay_cdrom_digest();
u32 netplay_av_digest();
u32 netplay_spu_regs_digest();
u32 netplay_spu_digest();
u32 netplay_mdec_digest();
u32 netplay_aux_digest();
u32 netplay_spad_digest();
u32 netplay_dma_digest();
u32 netplay_sio_digest();
void netplay_sio_digest_parts(NetplaySioDigestParts *out);
u32 netplay_baseline_ext_digest();
