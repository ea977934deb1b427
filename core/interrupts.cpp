// The interrupt controller, the vblank scheduler and the SPU sample events.
#include "core/interrupts.h"

#include "core/clock.h"
#include "core/clock_devices.h"
#include "core/env.h"
#include "core/exceptions.h"
#include "core/machine_hooks.h"

u32 i_stat = 0;
u32 i_mask = 0;
u64 g_vblank_raise_count = 0;

// Points at the guest's CAUSE register, which its owner keeps alive; while null, refreshes do
// nothing.
static u32 *s_cause = nullptr;
// Can exceed a whole frame while a vblank is held back by a card transaction or a running
// exception handler.
static u32 s_cycles_since_vblank = 0;
static u32 s_sio_last_seq = 0;
static u64 s_sio_progress_cycle = 0;
static void (*s_midframe_audio_pump)() = nullptr;
static PsxSpuSampleEventStats s_spu_ev = {};

constexpr u32 IRQ_LINES_MASK = 0x7FF;
constexpr u32 CAUSE_IP2 = 1u << 10;
// A card transaction that has moved within this many frames holds the vblank back.
constexpr u64 CARD_STALL_FRAMES = 10;
// SPUCNT bit that lets the sample events pump audio.
constexpr u16 SPUCNT_SAMPLE_EVENTS_BIT = 1u << 6;

// Bit 10 follows the level of the enabled pending lines, both up and down. Code that changes
// i_stat or i_mask must call this afterwards, or the guest sees a stale bit.
void psx_irq_refresh_cause_ip2() {
  if (!s_cause) return;
  if (i_stat & i_mask & IRQ_LINES_MASK) *s_cause |= CAUSE_IP2;
  else *s_cause &= ~CAUSE_IP2;
}

void psx_irq_set_cause_ptr(u32 *cause) {
  s_cause = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(int line, u32 detail) {
  i_stat |= 1u << line;
  psx_irq_refresh_cause_ip2();
  g_psx_debug_hooks.device_trace_note(static_cast<u32>(line), detail);
}

void interrupts_note_sio_progress() {
  const u32 seq = g_psx_device_hooks.sio_get_seq();
  if (seq != s_sio_last_seq) {
    s_sio_last_seq = seq;
    s_sio_progress_cycle = psx_cycle_count;
  }
}

// The CAUSE pointer, the audio pump and the sample event counters keep their values across this
// call.
void interrupts_init() {
  i_stat = 0;
  i_mask = 0;
  s_cycles_since_vblank = 0;
  g_vblank_raise_count = 0;
  psx_exceptions_reset();
  s_sio_last_seq = g_psx_device_hooks.sio_get_seq();
  s_sio_progress_cycle = psx_cycle_count;
}

void interrupts_resync_after_restore() {
  psx_exceptions_resync_after_restore();
  s_sio_last_seq = g_psx_device_hooks.sio_get_seq();
  // The snapshot does not hold this mark, and the restored clock may lie before the old one, so
  // the card's stall time starts afresh from now.
  s_sio_progress_cycle = psx_cycle_count;
  g_psx_device_hooks.gpu_vblank_clear_deferred_present();
}

u32 interrupts_frame_cycles() {
  return g_psx_device_hooks.gpu_video_standard_is_pal() ? PSX_FRAME_CYCLES_PAL : PSX_FRAME_CYCLES_NTSC;
}

u32 interrupts_cycles_to_vblank() {
  const u32 frame = interrupts_frame_cycles();
  // An overdue vblank gives 0 rather than wrapping the unsigned difference.
  return s_cycles_since_vblank >= frame ? 0 : frame - s_cycles_since_vblank;
}

u32 interrupts_get_cycles_since_vblank() { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(u32 cycles) { s_cycles_since_vblank = cycles; }

static bool card_transaction_holds_vblank(u32 frame) {
  if (!g_psx_device_hooks.sio_card_protocol_active()) return false;
  // A clock behind the mark would wrap the subtraction below, so it counts as recent progress.
  if (psx_cycle_count < s_sio_progress_cycle) return true;
  return psx_cycle_count - s_sio_progress_cycle < CARD_STALL_FRAMES * frame;
}

static void raise_due_vblanks() {
  for (;;) {
    // Read again on each pass, since the video standard decides the length and may differ by the
    // next frame.
    const u32 frame = interrupts_frame_cycles();
    if (s_cycles_since_vblank < frame) return;
    if (card_transaction_holds_vblank(frame)) return;
    psx_exceptions_new_frame();
    // Subtracting keeps the overshoot, so frames do not drift: 564500 counted NTSC cycles leave
    // 20. It happens before the hooks run, so they already see the new frame's count.
    s_cycles_since_vblank -= frame;
    g_psx_debug_hooks.event_ring_record_aux(EVR_DEQ, EVR_SRC_VBLANK, static_cast<u32>(psx_cycle_count));
    g_psx_debug_hooks.event_ring_record_aux(EVR_ENQ, EVR_SRC_VBLANK, static_cast<u32>(psx_cycle_count + frame));
    i_stat |= 1u << PSX_IRQ_VBLANK;
    psx_irq_refresh_cause_ip2();
    g_psx_debug_hooks.device_trace_note(0, 0);
    ++g_vblank_raise_count;
    g_psx_debug_hooks.event_ring_record(EVR_ISTAT_RAISE, 0);
    g_psx_device_hooks.gpu_vblank_tick();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
  }
}

void interrupts_service_scheduled_events() {
  // Noted even when an exception handler is running, so that card progress made in it still counts
  // for the hold.
  interrupts_note_sio_progress();
  // The guest's handler would see a second vblank arrive inside the first one's handling.
  if (psx_get_in_exception()) return;
  raise_due_vblanks();
}

void interrupts_advance_cycles(u32 n) {
  s_cycles_since_vblank += n;
  interrupts_service_scheduled_events();
}

// The least distance any source reports, or all ones when none has one. A masked vblank is left
// out here; the devices get the mask to judge their own lines.
u32 cycles_to_next_event() {
  const u32 mask = i_mask;
  u32 d = 0xFFFFFFFFu;
  auto take = [&d](u32 v) { if (v < d) d = v; };
  if (mask & 1u) take(interrupts_cycles_to_vblank());
  const PsxClockDeviceOps *dev = psx_clock_device_ops();
  take(dev->timers_cycles_to_irq(mask));
  take(dev->cdrom_cycles_to_irq(mask));
  take(dev->dma_cycles_to_irq(mask));
  take(dev->sio_cycles_to_irq(mask));
  return d;
}

void psx_set_midframe_audio_pump(void (*pump)()) { s_midframe_audio_pump = pump; }

static int sample_events_switch() {
  static int cache = -1;
  return psx_env_flag("PSX_SPU_SAMPLE_EVENTS", &cache, PsxEnvRule::OffOnlyExactZero);
}

u32 psx_spu_sample_event_cycles_to_next() {
  ++s_spu_ev.queries;
  if (!sample_events_switch()) {
    ++s_spu_ev.rejects_mode;
    return 0xFFFFFFFFu;
  }
  if (!s_midframe_audio_pump) {
    ++s_spu_ev.rejects_pump;
    return 0xFFFFFFFFu;
  }
  if (!(g_psx_device_hooks.spu_get_control() & SPUCNT_SAMPLE_EVENTS_BIT)) {
    ++s_spu_ev.rejects_control;
    return 0xFFFFFFFFu;
  }
  ++s_spu_ev.enabled_queries;
  const u32 phase = static_cast<u32>(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
  // Runs from 1 to 768, never 0: at cycle 1000 the phase is 232 and the next boundary 536 away,
  // while exactly on a boundary the answer is a full sample.
  const u32 delta = PSX_SPU_SAMPLE_CYCLES - phase;
  s_spu_ev.last_query_phase = phase;
  s_spu_ev.last_query_delta = delta;
  return delta;
}

void psx_spu_sample_event_service() {
  ++s_spu_ev.services;
  if (!sample_events_switch() || !s_midframe_audio_pump) return;
  ++s_spu_ev.enabled_services;
  const u32 phase = static_cast<u32>(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
  s_spu_ev.last_service_phase = phase;
  // Only a call that lands exactly on a sample boundary pumps, so the caller has to stop the clock
  // where the query above said.
  if (phase != 0) return;
  ++s_spu_ev.raw_boundaries;
  if (!(g_psx_device_hooks.spu_get_control() & SPUCNT_SAMPLE_EVENTS_BIT)) {
    ++s_spu_ev.deferred_mismatches;
    return;
  }
  ++s_spu_ev.pumps;
  s_midframe_audio_pump();
}

void psx_spu_sample_event_stats(PsxSpuSampleEventStats *out) {
  if (out) *out = s_spu_ev;
}

// Mixes byte by byte, exclusive-or then multiply, as FNV-1a does. The fields are laid out low byte
// first by shifts, so the result does not depend on the host's byte order, and the seed lets
// hashes be chained.
u64 interrupts_cosim_hash(u64 seed) {
  constexpr u64 prime = 0x100000001B3ull;
  u8 bytes[13];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<u8>(s_cycles_since_vblank >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<u8>(s_sio_progress_cycle >> (8 * i));
  bytes[12] = static_cast<u8>(psx_get_in_exception());
  u64 h = seed;
  for (u8 b : bytes) {
    h ^= b;
    h *= prime;
  }
  return h;
}

void interrupts_cosim_dump(u32 *cycles_since_vblank, u32 *in_exception) {
  if (cycles_since_vblank) *cycles_since_vblank = s_cycles_since_vblank;
  if (in_exception) *in_exception = static_cast<u32>(psx_get_in_exception());
}

static void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
static u32 get32(const u8 *p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// The buffer must have room for PSX_INTERRUPTS_SNAPSHOT_BYTES; values are stored low byte first.
void interrupts_snapshot_write(u8 *buffer) {
  put32(buffer, i_stat);
  put32(buffer + 4, i_mask);
  put32(buffer + 8, s_cycles_since_vblank);
}

int interrupts_snapshot_read(const u8 *buffer, u32 size) {
  // A refused size leaves the state untouched. The 8-byte form has no vblank count, so the frame
  // then starts at 0.
  if (!buffer || (size != 8 && size != PSX_INTERRUPTS_SNAPSHOT_BYTES)) return 0;
  i_stat = get32(buffer);
  i_mask = get32(buffer + 4);
  s_cycles_since_vblank = size == PSX_INTERRUPTS_SNAPSHOT_BYTES ? get32(buffer + 8) : 0;
  // CAUSE is derived from the two registers just loaded, so it is brought in line here.
  psx_irq_refresh_cause_ip2();
  return 1;
}
