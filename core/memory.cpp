// Guest address decoding, the load and store accessors and the BIOS image load.
#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/code_coherency.h"
#include "core/crc32.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/mod_arena.h"
#include "debug/bus_hooks.h"
#include "debug/core_services.h"
#include "devices/dma.h"
#include "overlay/bus_hooks.h"
#include "overlay/core_services.h"

#define PSX_LIKELY(x) __builtin_expect(!!(x), 1)
#define PSX_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

constexpr u32 kRamMask = PSX_RAM_SIZE - 1;
// Address bits that select something other than RAM in KUSEG, KSEG0 and KSEG1.
constexpr u32 kNotRamBits = 0x1F800000u;
constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kKseg2Start = 0xC0000000u;
constexpr u32 kCacheCtrlAddr = 0xFFFE0130u;
constexpr u32 kExpansion1Base = 0x1F000000u;
constexpr u32 kExpansion1End = 0x1F7FFFFFu;
constexpr u32 kScratchpadBase = 0x1F800000u;
constexpr u32 kIoBase = 0x1F801000u;
constexpr u32 kIoEnd = 0x1F803FFFu;
constexpr u32 kBiosBase = 0x1FC00000u;
constexpr u32 kSrIsolateCache = 1u << 16;
constexpr u32 kRetailBiosCrc32 = 0x37157331u;

// Multi-byte accesses are never split; an access that starts in the last bytes of a backing
// store runs into this padding instead of past the array.
constexpr u32 kTailPad = 4;

}  // namespace

static u8 ram[PSX_RAM_SIZE + kTailPad];
static u8 scratchpad[PSX_SCRATCHPAD_SIZE + kTailPad];
static u8 bios_rom[PSX_BIOS_SIZE + kTailPad];
static u32 cache_ctrl;
static u32 s_sr_none;
static u32 *sr_ptr = &s_sr_none;
static u32 s_bios_checksum;
static u32 s_bios_crc32;
static int s_ls_op_active;
static int s_brel_card_evcb_protect = -1;

u8 *g_psx_ram = ram;

u64 g_guest_store_count;
u64 g_mmio_access_count;
u64 g_shadow_mmio_hits;
u64 g_io_openbus_reads;
u64 g_io_openbus_writes;
u64 g_kseg2_ignored_reads;
u64 g_kseg2_ignored_writes;
u64 g_vblank_ack_count;

PsxD44Entry g_d44_ring[PSX_D44_RING_SIZE];
u64 g_d44_seq;

// ---------------------------------------------------------------------------------------------
// Little-endian access to the backing stores (the host is little-endian).

static inline u32 load32(const u8 *p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
static inline u16 load16(const u8 *p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
static inline void store32(u8 *p, u32 v) { std::memcpy(p, &v, 4); }
static inline void store16(u8 *p, u16 v) { std::memcpy(p, &v, 2); }

// Nonzero unless the address is RAM: KSEG2 is the only segment with bits 31 and 30 both set.
static inline u32 not_ram(u32 a) { return (a & kNotRamBits) | (a & (a << 1) & 0x80000000u); }

static inline bool sr_isolated() { return (*sr_ptr & kSrIsolateCache) != 0; }

// ---------------------------------------------------------------------------------------------
// Public registers and views.

u8 *memory_get_ram_ptr() { return ram; }
u8 *memory_get_scratchpad_ptr() { return scratchpad; }
const u8 *memory_get_bios_ptr() { return bios_rom; }
u32 memory_get_bios_checksum() { return s_bios_checksum; }
u32 memory_get_bios_crc32() { return s_bios_crc32; }

void memory_set_sr_ptr(u32 *sr) { sr_ptr = sr ? sr : &s_sr_none; }
u32 memory_get_sr() { return *sr_ptr; }

void memory_clear_low_boot_scratch() { std::memset(ram, 0, 16); }

// ---------------------------------------------------------------------------------------------
// BIOS load.

void memory_init(const char *path) {
  std::memset(ram, 0, sizeof ram);
  std::memset(scratchpad, 0, sizeof scratchpad);
  memory_io_reset();
  i_stat = 0;
  i_mask = 0;
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  std::FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path ? path : "(none)");
    std::exit(1);
  }
  const std::size_t got = std::fread(bios_rom, 1, PSX_BIOS_SIZE, f);
  std::fclose(f);
  if (got < PSX_BIOS_SIZE) {
    std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got,
                 int(PSX_BIOS_SIZE));
    std::exit(1);
  }
  std::memset(bios_rom + PSX_BIOS_SIZE, 0, kTailPad);

  u32 sum = 0;
  for (u32 off = 0; off < PSX_BIOS_SIZE; off += 4) sum += load32(bios_rom + off);
  s_bios_checksum = sum;
  s_bios_crc32 = crc32_compute(bios_rom, PSX_BIOS_SIZE);
}

// ---------------------------------------------------------------------------------------------
// RAM store path.

// The store filters below were written against the code of one retail BIOS; with any other
// image the same ROM PCs hold other code, so those filters must stay off.
static bool retail_bios_active() {
  const u32 crc = psx_bios_active ? psx_bios_image.crc32 : s_bios_crc32;
  return crc == kRetailBiosCrc32;
}

static bool is_bios_rom_pc(u32 pc) { return (pc & kPhysMask) >= kBiosBase && (pc & kPhysMask) < kBiosBase + PSX_BIOS_SIZE; }

static bool brel_card_evcb_protected(u32 r, u32 v) {
  if (v != 0x2000 || r < 4 || r > 0x1FFFF7) return false;
  if (!psx_env_flag("PSX_BREL_CARD_EVCB_PROTECT", &s_brel_card_evcb_protect, PsxEnvRule::OnlyOne))
    return false;
  // A BIOS event control block of class 0xF0000011: class, status, spec, mode words. The BIOS
  // routine at this PC would set its status back to 0x2000 while the card event is pending.
  if (load32(ram + r) != 0x4000 || load32(ram + r - 4) != 0xF0000011u || load32(ram + r + 8) != 0x2000)
    return false;
  const u32 spec = load32(ram + r + 4);
  return spec == 4 || spec == 0x100 || spec == 0x200 || spec == 0x2000 || spec == 0x8000;
}

// Game-specific word-store filters; true drops the store.
static bool word_store_filtered(u32 r, u32 v) {
  if (!fntrace_is_game_started()) return false;
  const u32 pc = g_debug_last_store_pc;
  if (is_bios_rom_pc(pc) && !retail_bios_active()) return false;
  if (r <= 0xF && pc == 0xBFC10A00u) return true;
  if (r == 0) {
    switch (pc) {
      case 0x80012434u: case 0x800125ACu: case 0xBFC04E90u: case 0xBFC04EF0u:
      case 0xBFC05164u: case 0xBFC0D634u: case 0xBFC3EEB4u: case 0xBFC405E4u:
      case 0xBFC40788u: case 0xBFC41C50u:
        return true;
      default:
        break;
    }
  }
  if (pc == 0xBFC117E4u) return brel_card_evcb_protected(r, v);
  return false;
}

static void d44_record(u32 v) {
  PsxD44Entry &e = g_d44_ring[g_d44_seq % PSX_D44_RING_SIZE];
  e.seq = g_d44_seq;
  e.value = v;
  e.prev = load32(ram + PSX_D44_RAM_OFFSET);
  e.pc = g_debug_last_store_pc;
  e.dma_depth = g_dma_exec_depth;
  e.dma_ch = g_dma_cur_ch;
  e.dma_madr = g_dma_cur_madr;
  e.dma_bcr = g_dma_cur_bcr;
  e.frame = u32(s_frame_count);
  ++g_d44_seq;
}

static inline u32 store_writer_pc() {
  return (g_dma_exec_depth >= 1 && g_dma_initiator_pc != 0) ? g_dma_initiator_pc : g_debug_last_store_pc;
}

static inline void ram_store_word(u32 r, u32 v) {
  if (PSX_UNLIKELY(r <= 0xF || g_debug_last_store_pc == 0xBFC117E4u) && word_store_filtered(r, v)) return;
  if (PSX_UNLIKELY(r == PSX_D44_RAM_OFFSET)) d44_record(v);
  debug_server_trace_write_check(r, load32(ram + r), v, 4);
  parity_trace_note_write(r, 4, store_writer_pc());
  card_data_writes_check(r, v, 4);
  code_coherency_store_hook(r, v, 4);
  store32(ram + r, v);
}

static inline void ram_store_half(u32 r, u16 v) {
  debug_server_trace_write_check(r, load16(ram + r), v, 2);
  parity_trace_note_write(r, 2, store_writer_pc());
  card_data_writes_check(r, v, 2);
  code_coherency_store_hook(r, v, 2);
  store16(ram + r, v);
}

static inline void ram_store_byte(u32 r, u8 v) {
  debug_server_trace_write_check(r, ram[r], v, 1);
  parity_trace_note_write(r, 1, store_writer_pc());
  card_data_writes_check(r, v, 1);
  code_coherency_store_hook(r, v, 1);
  ram[r] = v;
}

// ---------------------------------------------------------------------------------------------
// Decoders, one per width: they run after the accessor's lockstep and data-shard preamble.

static inline bool in_scratchpad(u32 p) { return p >= kScratchpadBase && p < kScratchpadBase + PSX_SCRATCHPAD_SIZE; }
static inline bool in_io(u32 p) { return p >= kIoBase && p <= kIoEnd; }
static inline bool in_bios(u32 p) { return p >= kBiosBase && p < kBiosBase + PSX_BIOS_SIZE; }

static u32 decode_read_word(u32 a) {
  if (a == kCacheCtrlAddr) return cache_ctrl;
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_reads;
    return 0;
  }
  if ((a & kNotRamBits) == 0) {
    const u32 r = a & kRamMask;
    const u32 v = load32(ram + r);
    if (g_ram_read_watch_active) debug_server_trace_ram_read_watch(r, v);
    return v;
  }
  const u32 p = a & kPhysMask;
  if (const u8 *m = mod_arena_gpu_dma_lookup(a, 4)) return load32(m);
  if (const u8 *m = mod_arena_memory_lookup(p, 4)) return load32(m);
  if (p >= kExpansion1Base && p <= kExpansion1End) return 0xFFFFFFFFu;
  if (in_scratchpad(p)) return load32(scratchpad + (p - kScratchpadBase));
  if (in_io(p)) return memory_io_read_word(p);
  if (in_bios(p)) return load32(bios_rom + (p - kBiosBase));
  return 0;
}

static u16 decode_read_half(u32 a) {
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_reads;
    return 0;
  }
  if ((a & kNotRamBits) == 0) return load16(ram + (a & kRamMask));
  const u32 p = a & kPhysMask;
  if (const u8 *m = mod_arena_gpu_dma_lookup(a, 2)) return load16(m);
  if (const u8 *m = mod_arena_memory_lookup(p, 2)) return load16(m);
  if (p >= kExpansion1Base && p <= kExpansion1End) return 0xFFFF;
  if (in_scratchpad(p)) return load16(scratchpad + (p - kScratchpadBase));
  if (in_io(p)) return memory_io_read_half(a, p);
  if (in_bios(p)) return load16(bios_rom + (p - kBiosBase));
  return 0;
}

static u8 decode_read_byte(u32 a) {
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_reads;
    return 0;
  }
  if ((a & kNotRamBits) == 0) return ram[a & kRamMask];
  const u32 p = a & kPhysMask;
  if (const u8 *m = mod_arena_gpu_dma_lookup(a, 1)) return *m;
  if (const u8 *m = mod_arena_memory_lookup(p, 1)) return *m;
  if (p >= kExpansion1Base && p <= kExpansion1End) return 0xFF;
  if (in_scratchpad(p)) return scratchpad[p - kScratchpadBase];
  if (in_io(p)) return memory_io_read_byte(a, p);
  if (in_bios(p)) return bios_rom[p - kBiosBase];
  return 0;
}

static void perform_store_word(u32 a, u32 v) {
  ++g_guest_store_count;
  // The cache-control register answers even while the cache is isolated.
  if (a == kCacheCtrlAddr) {
    cache_ctrl = v;
    return;
  }
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_writes;
    return;
  }
  // With the cache isolated, stores go to the (unmodelled) cache and never reach memory.
  if (sr_isolated()) return;
  if ((a & kNotRamBits) == 0) {
    ram_store_word(a & kRamMask, v);
    return;
  }
  const u32 p = a & kPhysMask;
  if (u8 *m = mod_arena_gpu_dma_lookup(a, 4)) {
    store32(m, v);
  } else if (u8 *m2 = mod_arena_memory_lookup(p, 4)) {
    store32(m2, v);
  } else if (p >= kExpansion1Base && p <= kExpansion1End) {
    // Expansion region 1 holds no writable memory.
  } else if (in_scratchpad(p)) {
    u8 *s = scratchpad + (p - kScratchpadBase);
    debug_server_trace_write_check(p, load32(s), v, 4);
    store32(s, v);
  } else if (in_io(p)) {
    memory_io_write_word(p, v);
  }
}

static void perform_store_half(u32 a, u16 v) {
  ++g_guest_store_count;
  if (sr_isolated()) return;
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_writes;
    return;
  }
  if ((a & kNotRamBits) == 0) {
    ram_store_half(a & kRamMask, v);
    return;
  }
  const u32 p = a & kPhysMask;
  if (u8 *m = mod_arena_gpu_dma_lookup(a, 2)) {
    store16(m, v);
  } else if (u8 *m2 = mod_arena_memory_lookup(p, 2)) {
    store16(m2, v);
  } else if (p >= kExpansion1Base && p <= kExpansion1End) {
  } else if (in_scratchpad(p)) {
    u8 *s = scratchpad + (p - kScratchpadBase);
    debug_server_trace_write_check(p, load16(s), v, 2);
    store16(s, v);
  } else if (in_io(p)) {
    memory_io_write_half(a, p, v);
  }
}

static void perform_store_byte(u32 a, u8 v) {
  ++g_guest_store_count;
  if (sr_isolated()) return;
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_writes;
    return;
  }
  if ((a & kNotRamBits) == 0) {
    ram_store_byte(a & kRamMask, v);
    return;
  }
  const u32 p = a & kPhysMask;
  if (u8 *m = mod_arena_gpu_dma_lookup(a, 1)) {
    *m = v;
  } else if (u8 *m2 = mod_arena_memory_lookup(p, 1)) {
    *m2 = v;
  } else if (p >= kExpansion1Base && p <= kExpansion1End) {
  } else if (in_scratchpad(p)) {
    u8 *s = scratchpad + (p - kScratchpadBase);
    debug_server_trace_write_check(p, *s, v, 1);
    *s = v;
  } else if (in_io(p)) {
    memory_io_write_byte(a, p, v);
  }
}

// ---------------------------------------------------------------------------------------------
// Accessor preambles: lockstep replay and record, data-shard notes.

static inline bool ls_recording_now() {
  return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
}

static void ds_note_load(u32 a, u32 w) {
  if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) ds_note_read(a, w);
}

static void ds_note_store(u32 a, u32 w) {
  if (!g_ds_recording) return;
  if (g_dma_exec_depth > 0)
    ds_note_dma_write();
  else if (!psx_get_in_exception())
    ds_note_write(a, w);
}

[[gnu::noinline, gnu::cold]] static u32 read_word_slow(u32 a) {
  if (g_ls_mode == 2) return ls_read_hook(a, 4, 0);
  ds_note_load(a, 4);
  if (ls_recording_now()) {
    s_ls_op_active = 1;
    const u32 v = decode_read_word(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(a, 4, v);
    return v;
  }
  return decode_read_word(a);
}

[[gnu::noinline, gnu::cold]] static u16 read_half_slow(u32 a) {
  if (g_ls_mode == 2) return u16(ls_read_hook(a, 2, 0));
  ds_note_load(a, 2);
  if (ls_recording_now()) {
    s_ls_op_active = 1;
    const u16 v = decode_read_half(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(a, 2, v);
    return v;
  }
  return decode_read_half(a);
}

[[gnu::noinline, gnu::cold]] static u8 read_byte_slow(u32 a) {
  if (g_ls_mode == 2) return u8(ls_read_hook(a, 1, 0));
  if (ls_recording_now()) {
    s_ls_op_active = 1;
    const u8 v = decode_read_byte(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(a, 1, v);
    return v;
  }
  return decode_read_byte(a);
}

[[gnu::noinline, gnu::cold]] static void write_word_slow(u32 a, u32 v) {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_ls_mode == 2) {
    ls_write_hook(a, 4, v);
    return;
  }
  ds_note_store(a, 4);
  if (ls_recording_now()) {
    if (!psx_get_in_exception()) ls_write_hook(a, 4, v);
    s_ls_op_active = 1;
    perform_store_word(a, v);
    s_ls_op_active = 0;
    return;
  }
  perform_store_word(a, v);
}

[[gnu::noinline, gnu::cold]] static void write_half_slow(u32 a, u16 v) {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_ls_mode == 2) {
    ls_write_hook(a, 2, v);
    return;
  }
  ds_note_store(a, 2);
  if (ls_recording_now()) {
    if (!psx_get_in_exception()) ls_write_hook(a, 2, v);
    s_ls_op_active = 1;
    perform_store_half(a, v);
    s_ls_op_active = 0;
    return;
  }
  perform_store_half(a, v);
}

[[gnu::noinline, gnu::cold]] static void write_byte_slow(u32 a, u8 v) {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_ls_mode == 2) {
    ls_write_hook(a, 1, v);
    return;
  }
  if (ls_recording_now()) {
    if (!psx_get_in_exception()) ls_write_hook(a, 1, v);
    s_ls_op_active = 1;
    perform_store_byte(a, v);
    s_ls_op_active = 0;
    return;
  }
  perform_store_byte(a, v);
}

// ---------------------------------------------------------------------------------------------
// Public accessors. The RAM fast path folds the address test and every flag that would need
// the preamble into one test, then makes one array access.

u32 psx_read_word(u32 a) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode) | u32(g_ds_recording) | u32(g_ram_read_watch_active)) == 0))
    return load32(ram + (a & kRamMask));
  return read_word_slow(a);
}

u16 psx_read_half(u32 a) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode) | u32(g_ds_recording)) == 0)) return load16(ram + (a & kRamMask));
  return read_half_slow(a);
}

u8 psx_read_byte(u32 a) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode)) == 0)) return ram[a & kRamMask];
  return read_byte_slow(a);
}

u32 psx_guest_read_word(u32 a) { return psx_read_word(a); }
u16 psx_guest_read_half(u32 a) { return psx_read_half(a); }
u8 psx_guest_read_byte(u32 a) { return psx_read_byte(a); }

void psx_write_word(u32 a, u32 v) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode) | u32(g_ds_recording) | (*sr_ptr & kSrIsolateCache)) == 0 &&
                 !g_overlay_flush_pending_cycles)) {
    ++g_guest_store_count;
    ram_store_word(a & kRamMask, v);
    return;
  }
  write_word_slow(a, v);
}

void psx_write_half(u32 a, u16 v) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode) | u32(g_ds_recording) | (*sr_ptr & kSrIsolateCache)) == 0 &&
                 !g_overlay_flush_pending_cycles)) {
    ++g_guest_store_count;
    ram_store_half(a & kRamMask, v);
    return;
  }
  write_half_slow(a, v);
}

void psx_write_byte(u32 a, u8 v) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode) | (*sr_ptr & kSrIsolateCache)) == 0 &&
                 !g_overlay_flush_pending_cycles)) {
    ++g_guest_store_count;
    ram_store_byte(a & kRamMask, v);
    return;
  }
  write_byte_slow(a, v);
}

void psx_cpu_context_reset(PsxCpuContext *ctx) {
  *ctx = PsxCpuContext{};
  ctx->pending_load_reg = PSX_NO_REG;
  ctx->last_load_reg = PSX_NO_REG;
  ctx->read_word = psx_read_word;
  ctx->write_word = psx_write_word;
  ctx->read_half = psx_read_half;
  ctx->write_half = psx_write_half;
  ctx->read_byte = psx_read_byte;
  ctx->write_byte = psx_write_byte;
  ctx->pc = PSX_RESET_VECTOR;
  ctx->cop0[PSX_COP0_SR] = PSX_SR_AT_RESET;
}
