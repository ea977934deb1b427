// The sections of a state snapshot and the device functions behind them.
//
// Adding a device's section is one line: fill its bytes/write/read entries below.
#include "state/state_sections.h"

#include <cstring>

#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "devices/gte/gte.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom_media.h"
#include "disc/cdrom_snapshot.h"
#include "disc/cdrom_speed.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "state/boot_state.h"

static u32 get32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
static void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
static u16 get16(const u8 *p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
static void put16(u8 *p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

// CPU: the 131 architectural words, then the timing the pipeline still owes: the cycles at which
// the multiply/divide unit and the geometry engine deliver their results (a save right after a
// DIV must still make the MFLO wait) and the load-delay credits. Older writers stored the words
// alone; their loads resume with every unit idle and no load in flight.
constexpr u32 CPU_TIMING_AT = PSX_CPU_ARCH_BYTES;
constexpr u32 CPU_SECTION_BYTES = CPU_TIMING_AT + 16 + 32 + 8;
static u32 cpu_bytes() { return CPU_SECTION_BYTES; }
static void put64(u8 *p, u64 v) {
  put32(p, static_cast<u32>(v));
  put32(p + 4, static_cast<u32>(v >> 32));
}
static u64 get64(const u8 *p) { return get32(p) | (static_cast<u64>(get32(p + 4)) << 32); }
static void cpu_write(u8 *b, const PsxCpuContext *ctx) {
  const u32 *w = ctx->gpr;
  for (u32 i = 0; i < PSX_CPU_ARCH_BYTES / 4; ++i) put32(b + 4 * i, w[i]);
  u8 *t = b + CPU_TIMING_AT;
  put64(t, ctx->muldiv_ready_cycle);
  put64(t + 8, ctx->gte_ready_cycle);
  std::memcpy(t + 16, ctx->reg_delay, 32);
  t[48] = ctx->delay_reg;
  t[49] = ctx->last_load_reg;
  t[50] = ctx->pending_load_reg;
  t[51] = 0;
  put32(t + 52, ctx->pending_load_cycles);
}
// A register number of the load-delay state, or "none" for anything else.
static u8 load_reg_or_none(u8 r) { return r < 32 ? r : PSX_NO_REG; }
static int cpu_read(const u8 *b, u32 n, PsxCpuContext *ctx) {
  u32 *w = ctx->gpr;
  for (u32 i = 0; i < PSX_CPU_ARCH_BYTES / 4; ++i) w[i] = get32(b + 4 * i);
  if (n >= CPU_SECTION_BYTES) {
    // Absolute cycles of the saved clock, which the clock section brings back with them.
    const u8 *t = b + CPU_TIMING_AT;
    ctx->muldiv_ready_cycle = get64(t);
    ctx->gte_ready_cycle = get64(t + 8);
    std::memcpy(ctx->reg_delay, t + 16, 32);
    ctx->delay_reg = t[48] < 32 ? t[48] : 0;
    ctx->last_load_reg = load_reg_or_none(t[49]);
    ctx->pending_load_reg = load_reg_or_none(t[50]);
    ctx->pending_load_cycles = get32(t + 52) <= PSX_UNIT_LATENCY_MAX ? get32(t + 52) : 0;
  } else {
    ctx->muldiv_ready_cycle = 0;
    ctx->gte_ready_cycle = 0;
    std::memset(ctx->reg_delay, 0, sizeof ctx->reg_delay);
    ctx->delay_reg = 0;
    ctx->last_load_reg = PSX_NO_REG;
    ctx->pending_load_reg = PSX_NO_REG;
    ctx->pending_load_cycles = 0;
  }
  // The geometry engine's internal state follows from its registers.
  gte_canonicalize_cpu_state(ctx);
  return 1;
}
static int cpu_size(u64 n) { return n == PSX_CPU_ARCH_BYTES || n == CPU_SECTION_BYTES; }

static u32 ram_bytes() { return PSX_RAM_SIZE; }
static void ram_write(u8 *b, const PsxCpuContext *) { std::memcpy(b, memory_get_ram_ptr(), PSX_RAM_SIZE); }
static int ram_read(const u8 *b, u32, PsxCpuContext *) {
  std::memcpy(memory_get_ram_ptr(), b, PSX_RAM_SIZE);
  // Kernel bodies verified against the old RAM are no longer known to match.
  psx_kernel_bless_note_range(0, PSX_RAM_SIZE);
  return 1;
}
static int ram_size(u64 n) { return n == PSX_RAM_SIZE; }

static u32 sched_bytes() { return PSX_SCHEDULER_SNAPSHOT_BYTES; }
static void sched_write(u8 *b, const PsxCpuContext *) { psx_scheduler_snapshot_write(b, PSX_SCHEDULER_SNAPSHOT_BYTES); }
static int sched_read(const u8 *b, u32 n, PsxCpuContext *ctx) { return psx_scheduler_snapshot_read(b, n, ctx); }

static u32 spad_bytes() { return PSX_SCRATCHPAD_SIZE; }
static void spad_write(u8 *b, const PsxCpuContext *) { std::memcpy(b, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE); }
static int spad_read(const u8 *b, u32, PsxCpuContext *) {
  std::memcpy(memory_get_scratchpad_ptr(), b, PSX_SCRATCHPAD_SIZE);
  return 1;
}
static int spad_size(u64 n) { return n == PSX_SCRATCHPAD_SIZE; }

static u32 irq_bytes() { return PSX_INTERRUPTS_SNAPSHOT_BYTES; }
static void irq_write(u8 *b, const PsxCpuContext *) { interrupts_snapshot_write(b); }
static int irq_read(const u8 *b, u32 n, PsxCpuContext *) { return interrupts_snapshot_read(b, n); }
// Older writers stored only the two registers.
static int irq_size(u64 n) { return n == 8 || n == PSX_INTERRUPTS_SNAPSHOT_BYTES; }

// Root counters, packed: counts (u16) at 0, modes at 6, targets (u16) at 18, toggles at 24,
// divider remainders at 36.
static u32 timers_bytes() { return TIMERS_SNAPSHOT_BYTES; }
static void timers_write(u8 *b, const PsxCpuContext *) {
  u16 counts[3], targets[3];
  u32 modes[3], toggles[3], rem[3];
  timers_get_snapshot(counts, modes, targets, toggles, rem);
  for (int i = 0; i < 3; ++i) {
    put16(b + 2 * i, counts[i]);
    put32(b + 6 + 4 * i, modes[i]);
    put16(b + 18 + 2 * i, targets[i]);
    put32(b + 24 + 4 * i, toggles[i]);
    put32(b + 36 + 4 * i, rem[i]);
  }
}
static int timers_read(const u8 *b, u32, PsxCpuContext *) {
  u16 counts[3], targets[3];
  u32 modes[3], toggles[3], rem[3];
  for (int i = 0; i < 3; ++i) {
    counts[i] = get16(b + 2 * i);
    modes[i] = get32(b + 6 + 4 * i);
    targets[i] = get16(b + 18 + 2 * i);
    toggles[i] = get32(b + 24 + 4 * i);
    rem[i] = get32(b + 36 + 4 * i);
  }
  return timers_set_snapshot(counts, modes, targets, toggles, rem);
}
static int timers_size(u64 n) { return n == TIMERS_SNAPSHOT_BYTES; }

static u32 clock_bytes() { return PSX_CLOCK_SNAPSHOT_BYTES; }
static void clock_write(u8 *b, const PsxCpuContext *) { psx_clock_snapshot_write(b); }
static int clock_read(const u8 *b, u32 n, PsxCpuContext *) { return psx_clock_snapshot_read(b, n); }
static int clock_size(u64 n) { return n == PSX_CLOCK_SNAPSHOT_BYTES; }

static void gpu_write(u8 *b, const PsxCpuContext *) { gpu_snapshot_write(b); }
static int gpu_read(const u8 *b, u32 n, PsxCpuContext *) { return gpu_snapshot_read(b, n); }

constexpr u32 VRAM_BYTES = GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2;
static u32 vram_bytes() { return VRAM_BYTES; }
static int vram_read(const u8 *b, u32, PsxCpuContext *) {
  // Through the active renderer, so that a hardware back end gets the restored picture too.
  gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, reinterpret_cast<const u16 *>(b));
  return 1;
}
static int vram_size(u64 n) { return n == VRAM_BYTES; }

static void spu_write(u8 *b, const PsxCpuContext *) { spu_snapshot_write(b); }
static int spu_read(const u8 *b, u32 n, PsxCpuContext *) { return spu_snapshot_read(b, n); }
static void spu_ram_write(u8 *b, const PsxCpuContext *) { spu_ram_snapshot_write(b); }
static int spu_ram_read(const u8 *b, u32 n, PsxCpuContext *) { return spu_ram_snapshot_read(b, n); }
static int spu_ram_size(u64 n) { return n == spu_get_ram_bytes(); }

static void dma_write(u8 *b, const PsxCpuContext *) { dma_snapshot_write(b); }
static int dma_read(const u8 *b, u32 n, PsxCpuContext *) { return dma_snapshot_read(b, n); }
static void sio_write(u8 *b, const PsxCpuContext *) { sio_snapshot_write(b); }
static int sio_read(const u8 *b, u32 n, PsxCpuContext *) { return sio_snapshot_read(b, n); }
static void mdec_write(u8 *b, const PsxCpuContext *) { mdec_snapshot_write(b); }
static int mdec_read(const u8 *b, u32 n, PsxCpuContext *) { return mdec_snapshot_read(b, n); }

static void cdrom_write(u8 *b, const PsxCpuContext *) { cdrom_snapshot_write(b); }
static int cdrom_read(const u8 *b, u32 n, PsxCpuContext *) { return cdrom_snapshot_read(b, n); }
static int cdrom_size(u64 n) { return n == cdrom_snapshot_bytes(); }

static u32 icache_bytes() { return PSX_ICACHE_WORDS * 4; }
static void icache_write(u8 *b, const PsxCpuContext *) {
  for (u32 i = 0; i < PSX_ICACHE_WORDS; ++i) put32(b + 4 * i, g_psx_icache_tv[i]);
}
static int icache_read(const u8 *b, u32, PsxCpuContext *) {
  for (u32 i = 0; i < PSX_ICACHE_WORDS; ++i) g_psx_icache_tv[i] = get32(b + 4 * i);
  return 1;
}
static int icache_size(u64 n) { return n == PSX_ICACHE_WORDS * 4; }

// Dirty-code page bitmap: any whole number of words is accepted; the core takes at most 16.
static u32 dirty_bytes() { return 4 * dirty_ram_get_bitmap_word_count(); }
static void dirty_write(u8 *b, const PsxCpuContext *) {
  for (u32 i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) put32(b + 4 * i, dirty_ram_get_bitmap_word(i));
}
static int dirty_read(const u8 *b, u32 n, PsxCpuContext *) {
  u32 words[64] = {};
  const u32 count = n / 4 > 64 ? 64 : n / 4;
  for (u32 i = 0; i < count; ++i) words[i] = get32(b + 4 * i);
  dirty_ram_set_bitmap_words(words, count);
  return 1;
}
static int dirty_size(u64 n) { return n % 4 == 0; }

// The game's progress: whether the game proper had started (its entry reached) in the session that
// saved the state. The start is seen only as it happens, so a session resumed past it, or sent
// back to before it, learns it here. Readers take the first word and leave any that follow.
constexpr u32 PROGRESS_GAME_STARTED = 1u;
static u32 progress_bytes() { return 4; }
static void progress_write(u8 *b, const PsxCpuContext *) {
  put32(b, g_psx_debug_hooks.fntrace_is_game_started() ? PROGRESS_GAME_STARTED : 0);
}
static int progress_read(const u8 *b, u32, PsxCpuContext *) {
  g_psx_debug_hooks.fntrace_set_game_started((get32(b) & PROGRESS_GAME_STARTED) ? 1 : 0);
  return 1;
}
static int progress_size(u64 n) { return n >= 4 && n % 4 == 0; }
// Containers written before this section say nothing of the start; the drive's section does when
// the game reads its disc at a speed of its own: the live divisor is native until the start and the
// game's from then on. Where the game's speed is native too the state counts as one of a started
// game: such files are slot saves a player made, nearly always in play, and a started game taken
// for one still booting would lose its paced speed, its store filters and its multitap.
static void progress_absent(PsxCpuContext *) {
  const int game = cdrom_get_game_speed();
  g_psx_debug_hooks.fntrace_set_game_started(game == 1 || cdrom_get_speed() == game ? 1 : 0);
}

// The disc in the drive and its lid. Written last, so that it is read after the controller's
// section, whose lid it settles exactly; states written before it keep the disc that is in the
// drive and take the lid from the controller's status.
static void media_write(u8 *b, const PsxCpuContext *) { cdrom_media_snapshot_write(b); }
static int media_read(const u8 *b, u32 n, PsxCpuContext *) { return cdrom_media_snapshot_read(b, n); }

static const BootStateSectionDef kSections[] = {
    {1, "cpu", cpu_bytes, cpu_write, cpu_read, cpu_size, nullptr},
    {2, "ram", ram_bytes, ram_write, ram_read, ram_size, nullptr},
    {17, "scheduler", sched_bytes, sched_write, sched_read, nullptr, nullptr},
    {3, "scratchpad", spad_bytes, spad_write, spad_read, spad_size, nullptr},
    {4, "interrupts", irq_bytes, irq_write, irq_read, irq_size, nullptr},
    {5, "timers", timers_bytes, timers_write, timers_read, timers_size, nullptr},
    {6, "clock", clock_bytes, clock_write, clock_read, clock_size, nullptr},
    {7, "gpu", gpu_snapshot_bytes, gpu_write, gpu_read, nullptr, nullptr},
    {8, "vram", vram_bytes, nullptr, vram_read, vram_size, nullptr},
    {9, "spu", spu_snapshot_bytes, spu_write, spu_read, nullptr, nullptr},
    {10, "spu_ram", spu_get_ram_bytes, spu_ram_write, spu_ram_read, spu_ram_size, nullptr},
    {11, "cdrom", cdrom_snapshot_bytes, cdrom_write, cdrom_read, cdrom_size, nullptr},
    {12, "dma", dma_snapshot_bytes, dma_write, dma_read, nullptr, nullptr},
    {13, "sio", sio_snapshot_bytes, sio_write, sio_read, nullptr, nullptr},
    {15, "mdec", mdec_snapshot_bytes, mdec_write, mdec_read, nullptr, nullptr},
    {16, "icache", icache_bytes, icache_write, icache_read, icache_size, nullptr},
    {14, "dirty_pages", dirty_bytes, dirty_write, dirty_read, dirty_size, nullptr},
    {18, "game_progress", progress_bytes, progress_write, progress_read, progress_size, nullptr},
    {19, "media", cdrom_media_snapshot_bytes, media_write, media_read, cdrom_media_snapshot_size_ok,
     cdrom_media_snapshot_stage},
};
static_assert(sizeof kSections / sizeof kSections[0] == 19);

const BootStateSectionDef *boot_state_sections(u32 *count) {
  if (count) *count = sizeof kSections / sizeof kSections[0];
  return kSections;
}

void boot_state_settle_absent_sections(u32 present, PsxCpuContext *ctx) {
  if (!((present >> BSS_GAME_PROGRESS) & 1)) progress_absent(ctx);
}

const BootStateSectionDef *boot_state_section_by_id(u32 id) {
  for (const auto &s : kSections)
    if (s.id == id) return &s;
  return nullptr;
}
