#pragma once
// The machine the save-state benchmarks save: a blank ROM (written into dir) powered on, its RAM
// and VRAM holding a mix of repeated and varied data, as a game's do, so that compression has
// realistic work.
#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "tests/guest/console_power_on.h"

inline void bench_state_machine_power_on(const std::string &dir, PsxCpuContext *ctx) {
  const std::string rom = dir + "/blank.rom";
  std::vector<u8> zero(PSX_BIOS_SIZE, 0);
  if (FILE *f = std::fopen(rom.c_str(), "wb")) {
    std::fwrite(zero.data(), 1, zero.size(), f);
    std::fclose(f);
  }
  console_power_on(rom.c_str(), ctx);
  gr_set_backend(0);
  u32 x = 12345;
  u8 *ram = memory_get_ram_ptr();
  for (u32 i = 0; i < PSX_RAM_SIZE; ++i) {
    x = x * 1103515245u + 12345u;
    ram[i] = (i & 0x3000) ? static_cast<u8>(x >> 24) : static_cast<u8>(i >> 6);
  }
  u16 *vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<u16>((i / 1024) * 3 + (i % 1024) / 8);
  ctx->gpr[29] = 0x801FFF00u;
  ctx->pc = 0x80010000u;
}
