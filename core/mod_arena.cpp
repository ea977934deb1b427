// Mod memory arenas and the kernel-body bless verdicts.
#include "core/mod_arena.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/env.h"
#include "core/memory.h"

namespace {

// Also a power of two, so the largest alignment arena_alloc accepts is 4096 itself.
constexpr u32 kMaxAlign = 4096;
// The GPU-DMA arena answers wherever an address outside RAM has bits 20-23 all set.
constexpr u32 kGpuDmaArenaLow24 = 0xF00000u;
constexpr u32 kLow24Mask = 0xFFFFFFu;
constexpr u32 kModMemoryPhys = 0x1F000000u;
constexpr u32 kMaxKernelBodies = 4096;

}  // namespace

// Each arena is a byte array with a used mark. Lookups answer only below the mark, so bytes not
// yet handed out stay invisible to the guest.
static u8 mod_memory[PSX_MOD_ARENA_SIZE];
static u32 mod_memory_used;
static u8 mod_gpu_dma_memory[PSX_MOD_ARENA_SIZE];
static u32 mod_gpu_dma_memory_used;

// Rounds the used mark up to the alignment and takes the block there: with 5 bytes used, a request
// for 20 bytes at alignment 16 gets offset 16 and moves the mark to 36. An alignment of 0 counts
// as 1. A refused request leaves the mark where it was.
static u32 arena_alloc(u8 *bytes, u32 *used, u32 base, u32 len, u32 align) {
  if (len == 0 || align > kMaxAlign || (align & (align - 1)) != 0) return 0;
  if (align == 0) align = 1;
  const u64 off = (u64(*used) + align - 1) / align * align;
  // The first test keeps the subtraction in the second from wrapping.
  if (off > PSX_MOD_ARENA_SIZE || PSX_MOD_ARENA_SIZE - off < len) return 0;
  std::memset(bytes + off, 0, len);
  *used = u32(off + len);
  return base + u32(off);
}

u32 psx_mod_memory_alloc(u32 len, u32 align) {
  return arena_alloc(mod_memory, &mod_memory_used, PSX_MOD_MEMORY_BASE, len, align);
}

u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align) {
  return arena_alloc(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_MEMORY_BASE, len, align);
}

// The whole aligned word must lie in the allocated part. With 0x100 bytes allocated, 0x80F000FC
// gives 0xF000FC, while 0x80F00100 is past the end and gives RAM offset 0x100100.
u32 psx_mod_gpu_dma_resolve_address(u32 addr) {
  const u32 low = addr & kLow24Mask;
  if (low >= kGpuDmaArenaLow24 && (low & ~3u) + 4 <= kGpuDmaArenaLow24 + mod_gpu_dma_memory_used)
    return addr & 0xFFFFFCu;
  return addr & 0x1FFFFCu;
}

u8 *mod_arena_gpu_dma_lookup(u32 addr, u32 width) {
  const u32 low = addr & kLow24Mask;
  if (low < kGpuDmaArenaLow24) return nullptr;
  // At most 0xFFFFF, the last byte of the 1 MiB arena.
  const u32 off = low - kGpuDmaArenaLow24;
  if (off + width > mod_gpu_dma_memory_used) return nullptr;
  return mod_gpu_dma_memory + off;
}

// Takes the physical form of the address: a block allocated at 0x9F000000 is looked up at
// 0x1F000000.
u8 *mod_arena_memory_lookup(u32 phys, u32 width) {
  if (phys < kModMemoryPhys) return nullptr;
  const u32 off = phys - kModMemoryPhys;
  if (u64(off) + width > mod_memory_used) return nullptr;
  return mod_memory + off;
}

// ---------------------------------------------------------------------------------------------
// Kernel-body bless: a translated kernel routine is only right while its RAM copy is what the
// ROM holds, so any write into a body forgets the verdict.

namespace {

// Must stay 0: clear_all_states makes every body unverified by zeroing the array.
constexpr u8 kBodyUnverified = 0;
constexpr u8 kBodyVerified = 1;
constexpr u8 kBodyMismatch = 2;
// Stores into the kernel area find the bodies that hold a verdict through 256-byte blocks.
constexpr u32 kLiveBlockShift = 8;
constexpr u32 kKernelAreaEnd = 0x10000u;
constexpr u32 kLiveBlockWords = (kKernelAreaEnd >> kLiveBlockShift) / 32;
constexpr u32 kRamSize = 0x200000u;
constexpr u32 kRomSize = 524288u;

}  // namespace

// Verdicts by index into psx_bios_kernel_bodies.
static u8 kbless_state[kMaxKernelBodies];
// -1 until the first dispatch query decides, then 0 for off or 1 for on.
static int kbless_enabled = -1;
static int s_kbless_env = -1;
static u32 s_kb_lo;
static u32 s_kb_span;
static u32 s_kb_rom_off;
// Blocks of the kernel area that hold part of a body with a verdict (a set bit may be stale;
// a clear one never is).
static u32 s_kb_live_blocks[kLiveBlockWords];
static u64 kbless_native_hits;
static u64 kbless_verifies;
static u64 kbless_mismatches;
static u64 kbless_invalidations;

static void clear_all_states() {
  std::memset(kbless_state, 0, sizeof kbless_state);
  std::memset(s_kb_live_blocks, 0, sizeof s_kb_live_blocks);
}

// Returns the switch to undecided, so the next dispatch query reads the BIOS window afresh. The
// statistics counters run on across boots.
void psx_kernel_bless_reset_for_boot() {
  kbless_enabled = -1;
  clear_all_states();
  s_kb_lo = 0;
  s_kb_span = 0;
  s_kb_rom_off = 0;
}

// RAM may now differ from what the verdicts were reached on, so each body is compared again at its
// next dispatch. The window and the switch stay.
void psx_kernel_bless_resync_after_restore() { clear_all_states(); }

static u32 body_count_in_table() {
  if (!psx_bios_kernel_bodies) return 0;
  return psx_bios_kernel_body_count < kMaxKernelBodies ? psx_bios_kernel_body_count : kMaxKernelBodies;
}

// Does not decide the switch itself: before the first dispatch query no body has a verdict to
// forget.
static bool kbless_table_usable() {
  return kbless_enabled == 1 && psx_bios_kernel_bodies && psx_bios_kernel_body_count >= 1 &&
         psx_bios_kernel_body_count <= kMaxKernelBodies;
}

static void kbless_decide() {
  // Set first, so each early return below leaves the bless off until the next boot reset.
  kbless_enabled = 0;
  if (!psx_env_flag("PSX_KERNEL_BLESS", &s_kbless_env, PsxEnvRule::OnUnlessZero)) return;
  if (psx_bios_kernel_body_count > kMaxKernelBodies) return;
  const u32 lo = psx_bios_image.kbless_ram_lo;
  const u32 hi = psx_bios_image.kbless_ram_hi;
  // An inverted window holds no bodies either.
  if (hi <= lo) return;
  const u32 span = hi - lo;
  const u32 rom_off = psx_bios_image.kbless_rom_off;
  // Summed in 64 bits so that a large offset cannot wrap past the test. An offset of 0x7F000 with
  // a span of 0x2000 ends at 0x81000, beyond the 0x80000-byte ROM, and stops the program.
  if (u64(rom_off) + span > kRomSize) {
    std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", rom_off,
                 span, kRomSize);
    std::exit(1);
  }
  s_kb_lo = lo;
  s_kb_span = span;
  s_kb_rom_off = rom_off;
  kbless_enabled = 1;
}

// Marks each 256-byte block the body touches: one from 0x5F0 up to 0x710 marks blocks 5, 6 and 7.
// The part above the kernel area is left out, since stores there are not filtered by blocks.
static void note_live_body(const PsxKernelBody &b) {
  if (b.body_start >= kKernelAreaEnd || b.body_end <= b.body_start) return;
  const u32 last = (b.body_end < kKernelAreaEnd ? b.body_end : kKernelAreaEnd) - 1;
  for (u32 k = b.body_start >> kLiveBlockShift; k <= last >> kLiveBlockShift; ++k)
    s_kb_live_blocks[k >> 5] |= 1u << (k & 31);
}

// The body's RAM bytes against the ROM bytes the BIOS copied them from. A body that reaches
// outside RAM, below the window or past the ROM cannot be the ROM's copy.
static bool body_matches_rom(const PsxKernelBody &b) {
  if (b.body_end < b.body_start || b.body_start < s_kb_lo || b.body_end > kRamSize) return false;
  // With the window at RAM 0x500 and ROM offset 0x10000, a body at 0x600 is compared with ROM
  // offset 0x10100.
  const u64 rom_start = u64(s_kb_rom_off) + (b.body_start - s_kb_lo);
  const u32 len = b.body_end - b.body_start;
  if (rom_start + len > kRomSize) return false;
  return std::memcmp(memory_get_ram_ptr() + b.body_start, memory_get_bios_ptr() + rom_start, len) == 0;
}

// Binary search, so the table must be sorted by ascending entry. The first query for a body
// compares it with the ROM; later ones use the stored verdict until something forgets it.
int psx_kernel_bless_dispatchable(u32 addr) {
  if (kbless_enabled < 0) kbless_decide();
  // An address below the window wraps to a large unsigned value, so one comparison rejects both
  // sides.
  if (kbless_enabled != 1 || addr - s_kb_lo >= s_kb_span) return 0;
  const PsxKernelBody *bodies = psx_bios_kernel_bodies;
  u32 lo = 0, hi = body_count_in_table();
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (bodies[mid].entry > addr) {
      hi = mid;
    } else if (bodies[mid].entry < addr) {
      lo = mid + 1;
    } else {
      switch (kbless_state[mid]) {
        case kBodyVerified:
          ++kbless_native_hits;
          return 1;
        // A mismatch is remembered too, which spares repeating the comparison on each dispatch.
        case kBodyMismatch:
          return 0;
        default:
          break;
      }
      ++kbless_verifies;
      // Marked whatever the outcome: a later store must be able to find and forget a mismatch as
      // well.
      note_live_body(bodies[mid]);
      if (body_matches_rom(bodies[mid])) {
        kbless_state[mid] = kBodyVerified;
        ++kbless_native_hits;
        return 1;
      }
      kbless_state[mid] = kBodyMismatch;
      ++kbless_mismatches;
      return 0;
    }
  }
  return 0;
}

// Counts only verdicts really dropped, not bodies that had none.
static void forget_verdict(u32 i) {
  if (kbless_state[i] != kBodyUnverified) {
    kbless_state[i] = kBodyUnverified;
    ++kbless_invalidations;
  }
}

void psx_kernel_bless_store_check(u32 ram_off) {
  if (!kbless_table_usable() || ram_off - s_kb_lo >= s_kb_span) return;
  if (ram_off < kKernelAreaEnd) {
    const u32 k = ram_off >> kLiveBlockShift;
    // A clear bit proves that no body with a verdict touches this block, so most of the cost of a
    // store, the table scan, is skipped.
    if (!((s_kb_live_blocks[k >> 5] >> (k & 31)) & 1u)) return;
  }
  // Goes through the whole table, so bodies that share the byte all lose their verdicts. The
  // block's bit stays set because another body there may still hold one.
  for (u32 i = 0; i < psx_bios_kernel_body_count; ++i) {
    const PsxKernelBody &b = psx_bios_kernel_bodies[i];
    if (b.body_start <= ram_off && ram_off < b.body_end) forget_verdict(i);
  }
}

// Drops every verdict once the range touches the window, without asking which bodies it covers.
void psx_kernel_bless_note_range(u32 addr, u32 len) {
  if (!kbless_table_usable() || len == 0) return;
  // A range that wraps is cut at the top of the address space: 0xFFFFFF00 with length 0x200 ends
  // at 0xFFFFFFFF, not 0x100.
  const u64 end = (addr + len < addr) ? 0xFFFFFFFFull : u64(addr) + len;
  if (end <= s_kb_lo || u64(addr) >= u64(s_kb_lo) + s_kb_span) return;
  for (u32 i = 0; i < psx_bios_kernel_body_count; ++i) forget_verdict(i);
  // No verdict is left, so the stale bits can go as well.
  std::memset(s_kb_live_blocks, 0, sizeof s_kb_live_blocks);
}

void psx_kernel_bless_stats(PsxKernelBlessStats *out) {
  if (!out) return;
  PsxKernelBlessStats st{};
  st.body_count = psx_bios_kernel_body_count;
  const u32 n = body_count_in_table();
  // These two counts describe the verdicts held now and fall when verdicts are forgotten; the
  // hits, verifies and invalidations below only accumulate.
  for (u32 i = 0; i < n; ++i) {
    if (kbless_state[i] == kBodyVerified) ++st.verified;
    if (kbless_state[i] == kBodyMismatch) ++st.mismatched;
  }
  st.native_hits = kbless_native_hits;
  st.verifies = kbless_verifies;
  st.invalidations = kbless_invalidations;
  *out = st;
}
