// Guest address decoding, the load and store accessors and the BIOS image load.
#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/code_coherency.h"
#include "core/crc32.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/mod_arena.h"
#include "core/debug_state.h"
#include "core/overlay_state.h"
#include "core/plain_store.h"
#include "core/dma_tags.h"
#include "core/machine_hooks.h"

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

template <class T>
static inline T load_le(const u8 *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
static inline void store_le(u8 *p, T v) {
  std::memcpy(p, &v, sizeof v);
}
static inline u32 load32(const u8 *p) { return load_le<u32>(p); }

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

bool memory_read_bios_image(const char *path, std::vector<u8> *image, std::string *why) {
  image->assign(PSX_BIOS_SIZE, 0);
  char text[4352];
  std::FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    std::snprintf(text, sizeof text, "FATAL: cannot open BIOS file: %s\n", path ? path : "(none)");
    *why = text;
    return false;
  }
  const std::size_t got = std::fread(image->data(), 1, PSX_BIOS_SIZE, f);
  std::fclose(f);
  if (got < PSX_BIOS_SIZE) {
    std::snprintf(text, sizeof text, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got, int(PSX_BIOS_SIZE));
    *why = text;
    return false;
  }
  return true;
}

void memory_init_from_image(const u8 *image) {
  std::memset(ram, 0, sizeof ram);
  std::memset(scratchpad, 0, sizeof scratchpad);
  memory_io_reset();
  i_stat = 0;
  i_mask = 0;
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  std::memcpy(bios_rom, image, PSX_BIOS_SIZE);
  std::memset(bios_rom + PSX_BIOS_SIZE, 0, kTailPad);

  u32 sum = 0;
  for (u32 off = 0; off < PSX_BIOS_SIZE; off += 4) sum += load32(bios_rom + off);
  s_bios_checksum = sum;
  s_bios_crc32 = crc32_compute(bios_rom, PSX_BIOS_SIZE);
}

void memory_init(const char *path) {
  std::vector<u8> image;
  std::string why;
  if (!memory_read_bios_image(path, &image, &why)) {
    std::fputs(why.c_str(), stderr);
    std::exit(1);
  }
  memory_init_from_image(image.data());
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

static u32 s_game_filter_pcs[PSX_GAME_STORE_FILTER_MAX];
static u32 s_game_filter_pc_count = 0;

void memory_set_game_store_filter_pcs(const u32 *pcs, u32 count) {
  if (!pcs) count = 0;
  if (count > PSX_GAME_STORE_FILTER_MAX) count = PSX_GAME_STORE_FILTER_MAX;
  for (u32 i = 0; i < count; ++i) s_game_filter_pcs[i] = pcs[i];
  s_game_filter_pc_count = count;
}

// Game-specific word-store filters; true drops the store.
static bool word_store_filtered(u32 r, u32 v) {
  if (!g_psx_debug_hooks.fntrace_is_game_started()) return false;
  const u32 pc = g_debug_last_store_pc;
  if (is_bios_rom_pc(pc) && !retail_bios_active()) return false;
  if (r <= 0xF && pc == 0xBFC10A00u) return true;
  if (r == 0) {
    switch (pc) {
      case 0xBFC04E90u: case 0xBFC04EF0u:
      case 0xBFC05164u: case 0xBFC0D634u: case 0xBFC3EEB4u: case 0xBFC405E4u:
      case 0xBFC40788u: case 0xBFC41C50u:
        return true;
      default:
        break;
    }
    // RAM PCs hold the code of one game: only the game whose configuration names them gets them.
    for (u32 i = 0; i < s_game_filter_pc_count; ++i)
      if (s_game_filter_pcs[i] == pc) return true;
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

// One store into RAM, with the watches every width runs; the game filters see words only. Forced
// inline: it is the body of every bus store, and its cold watch calls must not push it out of line.
template <class T>
[[gnu::always_inline]] static inline void ram_store(u32 r, T v) {
  if constexpr (sizeof(T) == 4) {
    if (PSX_UNLIKELY(r <= 0xF || g_debug_last_store_pc == 0xBFC117E4u) && word_store_filtered(r, v)) return;
    if (PSX_UNLIKELY(r == PSX_D44_RAM_OFFSET)) d44_record(v);
  }
  if (PSX_UNLIKELY(g_ram_store_watches_armed)) {
    g_psx_debug_hooks.debug_server_trace_write_check(r, load_le<T>(ram + r), v, sizeof(T));
    g_psx_debug_hooks.parity_trace_note_write(r, sizeof(T), store_writer_pc());
    g_psx_debug_hooks.card_data_writes_check(r, v, sizeof(T));
  }
  code_coherency_store_hook(r, v, sizeof(T));
  store_le<T>(ram + r, v);
}

// ---------------------------------------------------------------------------------------------
// Decoders, one template over the access width (u32, u16, u8): they run after the accessor's
// lockstep and data-shard preamble.

template <class T>
constexpr u32 kWidth = sizeof(T);

static inline bool in_scratchpad(u32 p) { return p >= kScratchpadBase && p < kScratchpadBase + PSX_SCRATCHPAD_SIZE; }
static inline bool in_io(u32 p) { return p >= kIoBase && p <= kIoEnd; }
static inline bool in_bios(u32 p) { return p >= kBiosBase && p < kBiosBase + PSX_BIOS_SIZE; }

// Narrow port accesses also need the virtual address: it selects the lane within the register.
template <class T>
static inline T io_read(u32 a, u32 p) {
  if constexpr (kWidth<T> == 4) return memory_io_read_word(p);
  else if constexpr (kWidth<T> == 2) return memory_io_read_half(a, p);
  else return memory_io_read_byte(a, p);
}

template <class T>
static inline void io_write(u32 a, u32 p, T v) {
  if constexpr (kWidth<T> == 4) memory_io_write_word(p, v);
  else if constexpr (kWidth<T> == 2) memory_io_write_half(a, p, v);
  else memory_io_write_byte(a, p, v);
}

// The mod memory arena starts at the bottom of expansion region 1 and the GPU-DMA arena answers
// only where bits 20-23 of an address are all set: both end well below the scratchpad, ports and
// BIOS, whose low 24 bits are 0x800000-0xC7FFFF.
static_assert(PSX_MOD_ARENA_SIZE <= kScratchpadBase - kExpansion1Base, "mod memory stays below the scratchpad");
static_assert((kBiosBase + PSX_BIOS_SIZE - 1) % 0x1000000u < 0xF00000u, "the GPU-DMA arena misses the BIOS");

template <class T>
static T decode_read(u32 a) {
  if constexpr (kWidth<T> == 4) {
    if (a == kCacheCtrlAddr) return cache_ctrl;
  }
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_reads;
    return 0;
  }
  if ((a & kNotRamBits) == 0) {
    const u32 r = a & kRamMask;
    const T v = load_le<T>(ram + r);
    // The read watch looks at word loads only.
    if constexpr (kWidth<T> == 4) {
      if (g_ram_read_watch_active) g_psx_debug_hooks.debug_server_trace_ram_read_watch(r, v);
    }
    return v;
  }
  const u32 p = a & kPhysMask;
  // Neither mod arena reaches the ports, the scratchpad or the BIOS (the static_asserts above),
  // so device polls skip the arena lookups.
  if (in_io(p)) return io_read<T>(a, p);
  if (in_scratchpad(p)) return load_le<T>(scratchpad + (p - kScratchpadBase));
  if (in_bios(p)) return load_le<T>(bios_rom + (p - kBiosBase));
  if (const u8 *m = mod_arena_gpu_dma_lookup(a, kWidth<T>)) return load_le<T>(m);
  if (const u8 *m = mod_arena_memory_lookup(p, kWidth<T>)) return load_le<T>(m);
  if (p >= kExpansion1Base && p <= kExpansion1End) return static_cast<T>(~0u);
  return 0;
}

template <class T>
static void perform_store(u32 a, T v) {
  ++g_guest_store_count;
  if constexpr (kWidth<T> == 4) {
    // The cache-control register answers even while the cache is isolated.
    if (a == kCacheCtrlAddr) {
      cache_ctrl = v;
      return;
    }
  }
  // With the cache isolated, stores go to the (unmodelled) cache and never reach memory. A word
  // store into KSEG2 is counted as ignored before isolation is looked at.
  if (kWidth<T> != 4 && sr_isolated()) return;
  if (a >= kKseg2Start) {
    ++g_kseg2_ignored_writes;
    return;
  }
  if (kWidth<T> == 4 && sr_isolated()) return;
  if ((a & kNotRamBits) == 0) {
    ram_store<T>(a & kRamMask, v);
    return;
  }
  const u32 p = a & kPhysMask;
  if (u8 *m = mod_arena_gpu_dma_lookup(a, kWidth<T>)) {
    store_le<T>(m, v);
  } else if (u8 *m2 = mod_arena_memory_lookup(p, kWidth<T>)) {
    store_le<T>(m2, v);
  } else if (p >= kExpansion1Base && p <= kExpansion1End) {
    // Expansion region 1 holds no writable memory.
  } else if (in_scratchpad(p)) {
    u8 *s = scratchpad + (p - kScratchpadBase);
    g_psx_debug_hooks.debug_server_trace_write_check(p, load_le<T>(s), v, kWidth<T>);
    store_le<T>(s, v);
  } else if (in_io(p)) {
    io_write<T>(a, p, v);
  }
}

// ---------------------------------------------------------------------------------------------
// Accessor preambles: lockstep replay and record, data-shard notes.

static inline bool ls_recording_now() {
  return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
}

static void ds_note_load(u32 a, u32 w) {
  if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) g_psx_overlay_hooks.ds_note_read(a, w);
}

static void ds_note_store(u32 a, u32 w) {
  if (!g_ds_recording) return;
  if (g_dma_exec_depth > 0)
    g_psx_overlay_hooks.ds_note_dma_write();
  else if (!psx_get_in_exception())
    g_psx_overlay_hooks.ds_note_write(a, w);
}

// Byte accesses are not data-shard notes: the fast paths below leave g_ds_recording out for them.
template <class T>
[[gnu::noinline, gnu::cold]] static T read_slow(u32 a) {
  if (g_ls_mode == 2) return static_cast<T>(g_psx_overlay_hooks.ls_read_hook(a, kWidth<T>, 0));
  if constexpr (kWidth<T> > 1) ds_note_load(a, kWidth<T>);
  if (ls_recording_now()) {
    s_ls_op_active = 1;
    const T v = decode_read<T>(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) g_psx_overlay_hooks.ls_read_hook(a, kWidth<T>, v);
    return v;
  }
  return decode_read<T>(a);
}

template <class T>
[[gnu::noinline, gnu::cold]] static void write_slow(u32 a, T v) {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_ls_mode == 2) {
    g_psx_overlay_hooks.ls_write_hook(a, kWidth<T>, v);
    return;
  }
  if constexpr (kWidth<T> > 1) ds_note_store(a, kWidth<T>);
  if (ls_recording_now()) {
    if (!psx_get_in_exception()) g_psx_overlay_hooks.ls_write_hook(a, kWidth<T>, v);
    s_ls_op_active = 1;
    perform_store<T>(a, v);
    s_ls_op_active = 0;
    return;
  }
  perform_store<T>(a, v);
}

// ---------------------------------------------------------------------------------------------
// Public accessors. The RAM fast path folds the address test and every flag that would need
// the preamble into one test, then makes one array access.

u32 psx_read_word(u32 a) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode) | u32(g_ds_recording) | u32(g_ram_read_watch_active)) == 0))
    return load32(ram + (a & kRamMask));
  // A device register read with no lockstep or data-shard note to make goes straight to the port.
  if ((u32(g_ls_mode) | u32(g_ds_recording)) == 0 && a < kKseg2Start && in_io(a & kPhysMask))
    return memory_io_read_word(a & kPhysMask);
  return read_slow<u32>(a);
}

u16 psx_read_half(u32 a) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode) | u32(g_ds_recording)) == 0)) return load_le<u16>(ram + (a & kRamMask));
  if ((u32(g_ls_mode) | u32(g_ds_recording)) == 0 && a < kKseg2Start && in_io(a & kPhysMask))
    return memory_io_read_half(a, a & kPhysMask);
  return read_slow<u16>(a);
}

u8 psx_read_byte(u32 a) {
  if (PSX_LIKELY((not_ram(a) | u32(g_ls_mode)) == 0)) return ram[a & kRamMask];
  if (g_ls_mode == 0 && a < kKseg2Start && in_io(a & kPhysMask)) return memory_io_read_byte(a, a & kPhysMask);
  return read_slow<u8>(a);
}

u32 psx_guest_read_word(u32 a) { return psx_read_word(a); }
u16 psx_guest_read_half(u32 a) { return psx_read_half(a); }
u8 psx_guest_read_byte(u32 a) { return psx_read_byte(a); }

// The full store: every preamble, filter, watch and bookkeeping step. Out of line so that the
// plain-RAM test below stays a leaf with no stack frame and reaches this by a tail jump.
template <class T>
[[gnu::noinline]] static void write_full(u32 a, T v) {
  u32 gate = not_ram(a) | u32(g_ls_mode) | (*sr_ptr & kSrIsolateCache);
  if constexpr (kWidth<T> > 1) gate |= u32(g_ds_recording);
  if (PSX_LIKELY(gate == 0 && !g_overlay_flush_pending_cycles)) {
    ++g_guest_store_count;
    ram_store<T>(a & kRamMask, v);
    return;
  }
  write_slow<T>(a, v);
}

u32 memory_plain_store_gate() {
  return u32(g_ls_mode) | u32(g_ram_store_watches_armed) | (*sr_ptr & kSrIsolateCache) | u32(g_ds_recording) |
         u32(g_overlay_flush_pending_cycles != nullptr);
}

// True when the store is an ordinary RAM store that the full path would finish with only the
// counter and the bytes: no preamble to run (lockstep, data-shard notes, pending cycle flush,
// isolated cache), no word filter or watched word, no armed watch, and a page on which the
// code-coherency hook has nothing to do. Any doubt sends the store down the full path.
template <class T>
[[gnu::always_inline]] static inline bool plain_ram_store(u32 a) {
  if (a >= kKseg2Start || (a & kNotRamBits) != 0) return false;
  u32 flags = u32(g_ls_mode) | u32(g_ram_store_watches_armed) | (*sr_ptr & kSrIsolateCache);
  if constexpr (kWidth<T> > 1) flags |= u32(g_ds_recording);
  if (flags != 0 || g_overlay_flush_pending_cycles) return false;
  return memory_plain_ram_store_at(a & kRamMask, kWidth<T>);
}

void psx_write_word(u32 a, u32 v) {
  if (PSX_LIKELY(plain_ram_store<u32>(a))) {
    ++g_guest_store_count;
    store_le<u32>(ram + (a & kRamMask), v);
    return;
  }
  write_full<u32>(a, v);
}

void psx_write_half(u32 a, u16 v) {
  if (PSX_LIKELY(plain_ram_store<u16>(a))) {
    ++g_guest_store_count;
    store_le<u16>(ram + (a & kRamMask), v);
    return;
  }
  write_full<u16>(a, v);
}

void psx_write_byte(u32 a, u8 v) {
  if (PSX_LIKELY(plain_ram_store<u8>(a))) {
    ++g_guest_store_count;
    ram[a & kRamMask] = v;
    return;
  }
  write_full<u8>(a, v);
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
  // LZCR counts the leading sign bits of LZCS, which is 0 at reset: it reads 32. Holding the word
  // as the GTE would show it keeps a state saved before the first GTE use equal to its reload.
  ctx->cop2_data[PSX_GTE_LZCR] = 32;
}
