// State digests over the same parts of the machine that a state snapshot restores.
#include "state/state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/crc32.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "state/state_sections.h"

namespace {

// Reduces the machine to CRC-32 values, either from live registers and memory or from bytes that
// the snapshot writers serialise into scratch buffers. Combined digests hash the finished digests
// of their parts, so the order of the parts is part of the result and two runs must use the same
// one. The scratch buffers are shared at file level and reused between calls, so these functions
// must not run on two threads at once.
u32 crc_u32(u32 crc, u32 v) {
  // Low byte first whatever the host's byte order: 0x11223344 is fed as 44 33 22 11.
  u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
  return crc32_update(crc, b, 4);
}
// A running CRC starts at all ones and is inverted once at the end; with nothing fed in between,
// the result is 0.
u32 crc_start() { return 0xFFFFFFFFu; }
u32 crc_end(u32 c) { return c ^ 0xFFFFFFFFu; }

// CRC-32 of a section payload produced through the section table; 0 when the device has no
// payload in this build or it is empty.
u32 section_digest(u32 id, std::vector<u8> *scratch) {
  const BootStateSectionDef *d = boot_state_section_by_id(id);
  if (!d || !d->bytes || !d->write) return 0;
  const u32 n = d->bytes();
  if (n == 0) return 0;
  // The buffer only grows, so it may hold older bytes past n; the CRC must cover n bytes, not the
  // buffer's size.
  if (scratch->size() < n) scratch->resize(n);
  // The writer gets no CPU context, so this suits only sections whose writer ignores it; the cpu
  // section's would dereference null.
  d->write(scratch->data(), nullptr);
  return crc32_compute(scratch->data(), n);
}

// s_shared serves several devices in turn, which works because each CRC is finished before the
// next payload overwrites the buffer.
std::vector<u8> s_shared, s_cdrom, s_gpu, s_sio_parts, s_sio;

int spu_regs_only() {
  // -1 means not yet read; the environment is consulted once, so later changes to it have no
  // effect.
  static int decided = -1;
  if (decided < 0) {
    const char *v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
    decided = v && std::strcmp(v, "1") == 0;
    if (decided)
      std::fprintf(stderr, "vantrel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
  }
  return decided;
}

}  // namespace

void netplay_core_digest_parts(const PsxCpuContext *ctx, NetplayCoreDigestParts *out) {
  if (!out) return;
  *out = NetplayCoreDigestParts{};
  if (!ctx) return;
  u32 c = crc_start();
  c = crc32_update(c, ctx->gpr, sizeof ctx->gpr);
  // cop0 12, 13 and 14 are the status, cause and exception PC registers.
  for (u32 v : {ctx->pc, ctx->hi, ctx->lo, ctx->cop0[12], ctx->cop0[13], ctx->cop0[14]}) c = crc_u32(c, v);
  c = crc32_update(c, ctx->cop2_data, sizeof ctx->cop2_data);
  c = crc32_update(c, ctx->cop2_ctrl, sizeof ctx->cop2_ctrl);
  out->cpu = crc_end(c);

  c = crc_start();
  c = crc_u32(c, static_cast<u32>(psx_cycle_count));
  c = crc_u32(c, static_cast<u32>(psx_cycle_count >> 32));
  for (u32 v : {i_stat, i_mask, interrupts_get_cycles_since_vblank()}) c = crc_u32(c, v);
  c = crc32_update(c, g_psx_icache_tv, sizeof g_psx_icache_tv);
  out->clock = crc_end(c);

  // The packed counters end at 48: the third remainder starts at 36 + 4 * 2 = 44 and takes four
  // bytes.
  u8 t[48];
  const BootStateSectionDef *timers = boot_state_section_by_id(5);
  timers->write(t, ctx);
  out->timers = crc32_compute(t, sizeof t);

  const u8 *ram = memory_get_ram_ptr();
  out->ram = ram ? crc32_compute(ram, PSX_RAM_SIZE) : 0;

  const u32 words = dirty_ram_get_bitmap_word_count();
  // Without bitmap words the part stays 0, and that 0 still enters the core digest.
  if (words) {
    c = crc_start();
    for (u32 i = 0; i < words; ++i) c = crc_u32(c, dirty_ram_get_bitmap_word(i));
    out->dirty = crc_end(c);
  }
  c = crc_start();
  for (u32 v : {out->cpu, out->clock, out->timers, out->ram, out->dirty}) c = crc_u32(c, v);
  out->core = crc_end(c);
}

u32 netplay_core_digest(const PsxCpuContext *ctx) {
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(ctx, &p);
  return p.core;
}

u32 netplay_master_digest(const PsxCpuContext *ctx) {
  if (!ctx) return 0;
  u32 c = crc_start();
  c = crc_u32(c, netplay_core_digest(ctx));
  c = crc_u32(c, netplay_cdrom_digest());
  return crc_end(c);
}

u32 netplay_cdrom_digest() { return section_digest(11, &s_cdrom); }

u32 netplay_av_digest() {
  u32 c = crc_start();
  const u32 n = gpu_snapshot_bytes();
  if (n) {
    if (s_gpu.size() < n) s_gpu.resize(n);
    gpu_snapshot_write(s_gpu.data());
    c = crc32_update(c, s_gpu.data(), n);
  }
  // VRAM is read directly because its section has no write function, so section_digest would give
  // 0 for it.
  if (const u16 *vram = gpu_get_vram()) c = crc32_update(c, vram, GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2);
  return crc_end(c);
}

u32 netplay_spu_regs_digest() { return section_digest(9, &s_shared); }

u32 netplay_spu_digest() {
  u32 c = crc_start();
  c = crc_u32(c, netplay_spu_regs_digest());
  // The register digest is already folded in, so sound RAM may overwrite s_shared here.
  if (!spu_regs_only()) {
    // Sound RAM joins through its section once the SPU provides one.
    const BootStateSectionDef *d = boot_state_section_by_id(10);
    if (d && d->bytes && d->write && d->bytes()) {
      const u32 n = d->bytes();
      if (s_shared.size() < n) s_shared.resize(n);
      d->write(s_shared.data(), nullptr);
      c = crc32_update(c, s_shared.data(), n);
    }
  }
  return crc_end(c);
}

u32 netplay_mdec_digest() { return section_digest(15, &s_shared); }

u32 netplay_aux_digest() {
  u32 c = crc_start();
  c = crc_u32(c, netplay_spu_digest());
  c = crc_u32(c, netplay_mdec_digest());
  return crc_end(c);
}

u32 netplay_spad_digest() {
  const u8 *p = memory_get_scratchpad_ptr();
  return p ? crc32_compute(p, PSX_SCRATCHPAD_SIZE) : 0;
}

u32 netplay_dma_digest() { return section_digest(12, &s_shared); }

void netplay_sio_digest_parts(NetplaySioDigestParts *out) {
  if (!out) return;
  *out = NetplaySioDigestParts{};
  const u32 n = sio_snapshot_bytes();
  if (n == 0) return;
  if (s_sio_parts.size() < n) s_sio_parts.resize(n);
  sio_snapshot_write(s_sio_parts.data());
  u32 ends[5];
  sio_snapshot_section_ends(ends);
  // Ends are running offsets: ends of 10 and 30 would give regs bytes 0 to 9 and pads bytes 10 to
  // 29. The last must equal the payload size, or every part stays 0.
  if (ends[4] != n) return;
  u32 begin = 0;
  u32 *fields[5] = {&out->regs, &out->pads, &out->cards, &out->pacing, &out->meta};
  for (int i = 0; i < 5; ++i) {
    // An end that runs backwards or past the payload clears the parts already filled, so a caller
    // gets all five or none.
    if (ends[i] < begin || ends[i] > n) {
      *out = NetplaySioDigestParts{};
      return;
    }
    *fields[i] = crc32_compute(s_sio_parts.data() + begin, ends[i] - begin);
    begin = ends[i];
  }
}

u32 netplay_sio_digest() {
  const u32 n = sio_snapshot_bytes();
  if (n == 0) return 0;
  if (s_sio.size() < n) s_sio.resize(n);
  sio_snapshot_write(s_sio.data());
  u32 ends[5];
  sio_snapshot_section_ends(ends);
  bool ok = ends[4] == n;
  // Ends that never decrease and finish at n keep ends[3] within the payload; otherwise the whole
  // payload is hashed.
  for (int i = 1; i < 5 && ok; ++i) ok = ends[i] >= ends[i - 1];
  // The metadata part says nothing about how the guest sees the port.
  return crc32_compute(s_sio.data(), ok ? ends[3] : n);
}

u32 netplay_baseline_ext_digest() {
  u32 c = crc_start();
  for (u32 v : {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                netplay_sio_digest()})
    c = crc_u32(c, v);
  return crc_end(c);
}
