// Bounded random corpus over the GPU section reader: mutated real sections and noise. Whatever the
// reader accepts must then run (a burst of GP0 words and a readout) without a fault; the
// sanitizer run checks the memory accesses.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz_mutate.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu_test_support.h"

namespace {

TEST(GpuSnapshotFuzz, GpuSectionReader) {
  gpu_init();
  const u32 n = gpu_snapshot_bytes();
  std::vector<u8> seed(n);
  gpu_write_gp0(0xA0000000u);  // an upload in progress makes a richer seed
  gpu_write_gp0(0x00100010u);
  gpu_write_gp0(0x00040004u);
  gpu_snapshot_write(seed.data());
  std::mt19937 rng(fuzz_seed(0x6B0));
  int accepted = 0;
  FuzzBudget budget("GpuSnapshotFuzz.GpuSectionReader");
  for (int i = 0; i < 2000 && budget.round(i); ++i) {
    std::vector<u8> b = seed;
    if (i % 4 == 0) {
      for (u8 &x : b) x = static_cast<u8>(rng());
    } else {
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips; ++k) b[rng() % n] = static_cast<u8>(rng() % 3 == 0 ? 0xFF : rng());
    }
    gpu_init();
    if (!gpu_snapshot_read(b.data(), n)) continue;
    ++accepted;
    for (int w = 0; w < 24; ++w) gpu_write_gp0(static_cast<u32>(rng()) & 0x00FFFFFFu);
    gpu_read_gpuread();
    gpu_read_gpustat();
  }
  EXPECT_GT(accepted, 0);
  gpu_init();
}

}  // namespace
