// Mod memory arenas and the kernel-body bless.
#include "core/mod_arena.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "coherency_support.h"
#include "core/bios_backend.h"
#include "core/code_coherency.h"
#include "core/memory.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Arenas: they never shrink, so every allocation sequence runs in a fresh copy of the program.

[[noreturn]] void mod_memory_sequence() {
  ChildChecks c;
  c.check(psx_mod_memory_alloc(16, 3) == 0, "alignment 3");
  c.check(psx_mod_memory_alloc(16, 8192) == 0, "alignment 8192");
  c.check(psx_mod_memory_alloc(0, 4) == 0, "length 0");
  c.check(psx_mod_memory_alloc(16, 0) == 0x9F000000u, "first");
  c.check(psx_mod_memory_alloc(16, 64) == 0x9F000040u, "aligned");
  // The 48 skipped bytes are inside the used part: the bus reads them as arena bytes.
  c.check(psx_read_word(0x1F000020u) == 0, "gap decoded");
  c.check(psx_read_word(0x1F000050u) == 0xFFFFFFFFu, "past the used part");
  c.check(psx_mod_memory_alloc(PSX_MOD_ARENA_SIZE, 1) == 0, "too large");
  c.check(psx_mod_memory_alloc(1, 4096) == 0x9F001000u, "page aligned");
  c.finish();
}

[[noreturn]] void mod_memory_fill() {
  ChildChecks c;
  c.check(psx_mod_memory_alloc(PSX_MOD_ARENA_SIZE, 1) == 0x9F000000u, "whole arena");
  c.check(psx_mod_memory_alloc(1, 1) == 0, "nothing left");
  c.check(psx_mod_memory_alloc(1, 0) == 0, "nothing left, alignment 0");
  c.check(psx_mod_gpu_dma_memory_alloc(PSX_MOD_ARENA_SIZE - 4, 0) == 0x80F00000u, "GPU arena");
  c.check(psx_mod_gpu_dma_memory_alloc(4, 8) == 0, "aligned past the end");
  c.check(psx_mod_gpu_dma_memory_alloc(4, 4) == 0x80FFFFFCu, "last word");
  c.finish();
}

[[noreturn]] void gpu_dma_resolve() {
  ChildChecks c;
  c.check(psx_mod_gpu_dma_resolve_address(0x80F00000u) == 0x100000u, "empty arena");
  c.check(psx_mod_gpu_dma_memory_alloc(8, 4) == 0x80F00000u, "alloc");
  struct Case {
    u32 addr, want;
  };
  const Case cases[] = {
      {0x80F00004u, 0xF00004u}, {0x80F00008u, 0x100008u}, {0x80F00006u, 0xF00004u},
      {0x00F00000u, 0xF00000u}, {0xA0F00000u, 0xF00000u}, {0x80100004u, 0x100004u},
      {0xFFFFFFFFu, 0x1FFFFCu}, {0x80EFFFFCu, 0x0FFFFCu},
  };
  for (const Case &k : cases) c.check(psx_mod_gpu_dma_resolve_address(k.addr) == k.want, "resolve");
  c.finish();
}

TEST(ModArena, BumpAllocation) {
  FreshProcessDeathTests style;
  EXPECT_EXIT(mod_memory_sequence(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(mod_memory_fill(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(gpu_dma_resolve(), testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Kernel-body bless

constexpr u32 kWinLo = 0x500u;
constexpr u32 kWinHi = 0x9000u;
constexpr u32 kRomOff = 0x10000u;

// Sorted by entry. Bodies 0-2 hold the ROM's bytes, body 3 differs, bodies 4 and 5 do not
// describe a copy of the window at all.
const PsxKernelBody kBodies[] = {
    {0x1000u, 0x1000u, 0x1100u}, {0x2000u, 0x2000u, 0x2040u}, {0x2800u, 0x2780u, 0x2900u},
    {0x3000u, 0x3000u, 0x3010u}, {0x4000u, 0x300u, 0x4010u},  {0x5000u, 0x5000u, 0x4000u},
};
constexpr u32 kBodyCount = sizeof kBodies / sizeof kBodies[0];

// Boots the bus with the bless window and bodies above; RAM holds the BIOS's copy of its kernel.
void boot_with_kernel_copy() {
  psx_bios_image.kbless_ram_lo = kWinLo;
  psx_bios_image.kbless_ram_hi = kWinHi;
  psx_bios_image.kbless_rom_off = kRomOff;
  psx_bios_kernel_bodies = kBodies;
  psx_bios_kernel_body_count = kBodyCount;
  memory_init(coherency_rom_path().c_str());
  u8 *ram = memory_get_ram_ptr();
  for (u32 a = kWinLo; a < kWinHi; ++a) ram[a] = coherency_rom_byte(kRomOff + (a - kWinLo));
}

class KernelBless : public testing::Test {
 protected:
  void SetUp() override {
    saved_image_ = psx_bios_image;
    saved_bodies_ = psx_bios_kernel_bodies;
    saved_count_ = psx_bios_kernel_body_count;
    psx_bios_image = PsxBiosImage{};
    boot_with_kernel_copy();
    memory_set_sr_ptr(&sr_);
    // One byte of body 3 differs from the ROM.
    memory_get_ram_ptr()[0x3008] ^= 0x40;
    psx_kernel_bless_stats(&base_);
  }
  void TearDown() override {
    psx_bios_image = saved_image_;
    psx_bios_kernel_bodies = saved_bodies_;
    psx_bios_kernel_body_count = saved_count_;
    psx_kernel_bless_reset_for_boot();
    memory_set_sr_ptr(nullptr);
  }

  // Counters since SetUp (they are never reset).
  PsxKernelBlessStats delta() const {
    PsxKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    s.native_hits -= base_.native_hits;
    s.verifies -= base_.verifies;
    s.invalidations -= base_.invalidations;
    return s;
  }
  static u8 rom_at(u32 ram_off) { return coherency_rom_byte(kRomOff + (ram_off - kWinLo)); }

  u32 sr_ = 0;
  PsxKernelBlessStats base_{};
  PsxBiosImage saved_image_{};
  const PsxKernelBody *saved_bodies_ = nullptr;
  u32 saved_count_ = 0;
};

TEST_F(KernelBless, DispatchableVerifiesEachBodyOnce) {
  struct Case {
    u32 addr;
    int want;
  };
  const Case cases[] = {
      {0x1000u, 1}, {0x1000u, 1},  // verified, then a plain hit
      {0x2800u, 1},                // entry inside its body
      {0x3000u, 0}, {0x3000u, 0},  // mismatch, remembered
      {0x4000u, 0}, {0x5000u, 0},  // bodies that cannot be a copy of the window
      {0x1004u, 0}, {0x2780u, 0},  // no body is entered there
      {0x4FFu, 0},  {kWinHi, 0},   // outside the window
  };
  for (const Case &c : cases) EXPECT_EQ(psx_kernel_bless_dispatchable(c.addr), c.want) << std::hex << c.addr;
  const PsxKernelBlessStats s = delta();
  EXPECT_EQ(s.body_count, kBodyCount);
  EXPECT_EQ(s.verified, 2u);
  EXPECT_EQ(s.mismatched, 3u);
  EXPECT_EQ(s.native_hits, 3u);
  EXPECT_EQ(s.verifies, 5u);
  EXPECT_EQ(s.invalidations, 0u);
  psx_kernel_bless_stats(nullptr);
}

TEST_F(KernelBless, StoresIntoABodyForgetItsVerdict) {
  ASSERT_EQ(psx_kernel_bless_dispatchable(0x1000u), 1);
  psx_write_byte(0x80000FFFu, 0x11);  // just below the body
  psx_write_word(0x80001100u, 0x22);  // just past it
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 1);
  EXPECT_EQ(delta().verifies, 1u);

  // Even a store of the same byte forgets; the next dispatch verifies again.
  psx_write_byte(0x800010FFu, rom_at(0x10FF));
  EXPECT_EQ(delta().invalidations, 1u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 1);
  EXPECT_EQ(delta().verifies, 2u);

  psx_write_half(0xA0001050u, u16((rom_at(0x1050) ^ 1) | rom_at(0x1051) << 8));
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 0);
  EXPECT_EQ(delta().verifies, 3u);
  // A mismatch is forgotten the same way, and bodies without a verdict count nothing.
  psx_write_byte(0x80001050u, rom_at(0x1050));
  psx_write_byte(0x80002000u, rom_at(0x2000));
  EXPECT_EQ(delta().invalidations, 3u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 1);
}

TEST_F(KernelBless, RangeWritesOverTheWindowResetTheWholeTable) {
  for (u32 e : {0x1000u, 0x2000u, 0x3000u}) psx_kernel_bless_dispatchable(e);
  psx_kernel_bless_note_range(kWinHi, 0x100);            // ends outside the window
  psx_kernel_bless_note_range(0xFFFFFF00u, 0x200);       // end saturates, still above it
  psx_kernel_bless_note_range(0x600u, 0);
  dirty_ram_mark_executable_range(0x100000u, 4);
  EXPECT_EQ(delta().invalidations, 0u);

  psx_kernel_bless_note_range(kWinHi - 1, 1);
  EXPECT_EQ(delta().invalidations, 3u);
  EXPECT_EQ(delta().verified, 0u);
  EXPECT_EQ(delta().mismatched, 0u);
  psx_kernel_bless_dispatchable(0x2000u);
  // A store the CD-ROM DMA marks as code reaches the bless through the dirty-page bookkeeping.
  dirty_ram_mark_executable_range(0x400u, 0x200u);
  EXPECT_EQ(delta().invalidations, 4u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000u), 1);
  EXPECT_EQ(delta().verifies, 5u);
}

TEST_F(KernelBless, StateLoadsAndRebootForgetVerdicts) {
  psx_kernel_bless_dispatchable(0x1000u);
  psx_kernel_bless_dispatchable(0x3000u);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(delta().verified + delta().mismatched, 0u);
  psx_kernel_bless_dispatchable(0x1000u);
  psx_kernel_bless_resync_after_restore();
  EXPECT_EQ(delta().verified, 0u);
  EXPECT_EQ(delta().verifies, 3u);

  // A reboot reads the descriptor again.
  psx_kernel_bless_dispatchable(0x1000u);
  psx_bios_image.kbless_ram_hi = 0x1800u;
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000u), 1);
  psx_kernel_bless_reset_for_boot();
  EXPECT_EQ(delta().verified, 0u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000u), 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 1);
}

TEST_F(KernelBless, SwitchedOffByTheTableOrTheWindow) {
  static PsxKernelBody many[4097];
  for (u32 i = 0; i < 4097; ++i) many[i] = PsxKernelBody{0x1000u + i * 4, 0x1000u + i * 4, 0x1004u + i * 4};
  psx_bios_kernel_bodies = many;
  psx_bios_kernel_body_count = 4097;
  psx_kernel_bless_reset_for_boot();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 0);

  psx_bios_kernel_bodies = kBodies;
  psx_bios_kernel_body_count = kBodyCount;
  for (u32 hi : {kWinLo, kWinLo - 1}) {  // empty or inverted window
    psx_bios_image.kbless_ram_hi = hi;
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 0);
  }
  EXPECT_EQ(delta().verifies, 0u);
}

TEST_F(KernelBless, WindowBeyondTheRomIsFatal) {
  psx_bios_image.kbless_rom_off = 0x7FF00u;
  psx_bios_image.kbless_ram_hi = kWinLo + 0x200u;
  EXPECT_EXIT(psx_kernel_bless_dispatchable(0x1000u), testing::ExitedWithCode(1),
              "FATAL: psx_bios_image kbless window \\[0x7FF00,\\+0x200\\) exceeds the 524288-byte ROM");
}

[[noreturn]] void bless_switched_off() {
  setenv("PSX_KERNEL_BLESS", "0", 1);
  boot_with_kernel_copy();
  ChildChecks c;
  c.check(psx_kernel_bless_dispatchable(0x1000u) == 0, "refused");
  psx_kernel_bless_note_range(0, 0x200000u);
  PsxKernelBlessStats s{};
  psx_kernel_bless_stats(&s);
  c.check(s.native_hits == 0 && s.verifies == 0 && s.invalidations == 0 && s.verified == 0, "no counter moves");
  c.finish();
}

TEST(KernelBlessFresh, EnvironmentSwitchOff) {
  FreshProcessDeathTests style;
  EXPECT_EXIT(bless_switched_off(), testing::ExitedWithCode(0), "");
}

}  // namespace
