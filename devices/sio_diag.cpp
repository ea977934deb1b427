// The serial port's record of itself for the debug server: byte trace and interrupt rings,
// pacing counters and the synchronous-mode audit. The rings are fixed static arrays so that
// recording never allocates; they run for the whole process.
#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/debug_state.h"
#include "devices/sio_internal.h"

// Keeps the serial port's diagnostic record and hands it out through getters. The counters are
// defined here, but no function in this file changes them; other code reaches them through the
// extern declarations in sio_internal.h. The two record functions copy the port's shared state
// into rings, overwriting the oldest entry once a ring is full, while the audit function updates
// one tally per device kind. Ring getters expose the live arrays, whereas the pacing and audit
// getters copy values out.
u32 sio_tx_writes = 0;
u32 sio_tx_gated = 0;
u16 sio_last_ctrl_on_tx = 0;
u64 s_sio_advance_called = 0;
u64 s_sio_advance_with_work = 0;
u64 s_pace_tx_writes_buffered = 0;
u64 s_pace_tx_writes_dropped_busy = 0;
u64 s_pace_tx_buffer_promoted = 0;
u64 s_pace_tx_buffer_promoted_during_card = 0;
u64 s_pace_shift_completes = 0;
u64 s_pace_ack_fires = 0;
u64 s_pace_pad_byte_processed_in_card_data = 0;

static SioTraceEntry sio_trace_buf[SIO_TRACE_RING_SIZE];
// Slot the next record goes into, so the newest entry sits one behind it, modulo the ring size.
static u32 sio_trace_idx = 0;
static SioIrqEntry sio_irq_buf[SIO_IRQ_RING_SIZE];
static u32 sio_irq_idx = 0;
static u32 sio_irq_seq = 0;

static SioCardArmAudit s_card_arm_audit_card;
static SioCardArmAudit s_card_arm_audit_pad;
static SioCardArmAudit s_card_arm_audit_none;

// A byte the BIOS card driver keeps in its work area; traced to follow its progress.
constexpr u32 GUEST_TRACE_BYTE_ADDR = 0x00007514u;

static u8 guest_trace_byte() { return memory_get_ram_ptr()[GUEST_TRACE_BYTE_ADDR]; }

// Must run after the byte was processed: the "before" values come in as arguments, while the
// "after" values are read from the port's globals at the time of the call. sio_trace_seq is only
// read here, never advanced.
void sio_trace_record(u8 tx, u32 mc_before, u32 dev_before, int card_abort) {
  SioTraceEntry &e = sio_trace_buf[sio_trace_idx];
  e.seq = sio_trace_seq;
  e.tx = tx;
  e.rx = sio_rx_data;
  e.mc_state_before = u8(mc_before);
  e.mc_state_after = u8(mc_state);
  e.device_before = u8(dev_before);
  e.device_after = u8(active_device);
  e.ctrl = sio_ctrl;
  e.func = g_debug_current_func_addr;
  e.card_abort = card_abort ? 1 : 0;
  // Clamped to fit a byte: -5 is stored as 0 and 300 as 255, so 255 means "255 or more".
  e.countdown = sio_irq_countdown >= 255 ? 255 : u8(sio_irq_countdown < 0 ? 0 : sio_irq_countdown);
  e.in_exception = psx_get_in_exception() ? 1 : 0;
  e.guest_7514 = guest_trace_byte();
  e.sr = memory_get_sr();
  e.mc_saved_state[0] = u8(mc_slots[0].state);
  e.mc_saved_state[1] = u8(mc_slots[1].state);
  sio_trace_idx = (sio_trace_idx + 1) % SIO_TRACE_RING_SIZE;
}

void sio_irq_ring_record(u32 istat_before, u8 source) {
  SioIrqEntry &e = sio_irq_buf[sio_irq_idx];
  e.seq = sio_irq_seq;
  // Same counter as seq in the byte trace, which lets the two rings be lined up.
  e.byte_seq = sio_trace_seq;
  e.istat_before = istat_before;
  // Read live, so the caller must change i_stat before recording and pass in the earlier value.
  e.istat_after = i_stat;
  e.mc_state = mc_state;
  e.device = active_device;
  e.ctrl = sio_ctrl;
  e.func = g_debug_current_func_addr;
  e.guest_7514 = guest_trace_byte();
  e.source = source;
  e.slot = sio_irq_pending_slot;
  e.delay = sio_irq_pending_delay;
  sio_irq_idx = (sio_irq_idx + 1) % SIO_IRQ_RING_SIZE;
  sio_irq_seq++;
}

// Returns the running byte sequence, not the number of valid entries. The pointer refers to the
// live ring, so later records show through it.
u32 sio_get_trace(const SioTraceEntry **ring, u32 *index) {
  if (ring) *ring = sio_trace_buf;
  if (index) *index = sio_trace_idx;
  return sio_trace_seq;
}

u32 sio_get_irq_ring(const SioIrqEntry **ring, u32 *index) {
  if (ring) *ring = sio_irq_buf;
  if (index) *index = sio_irq_idx;
  return sio_irq_seq;
}

void sio_get_pace_state(SioPaceState *out) {
  if (!out) return;
  // Readers depend on position, so the order must stay. The signed cycle counts are widened
  // through i64, so -1 arrives as all ones and casts back to -1.
  const u64 v[16] = {1,
                     64,
                     sio_shift_active,
                     u64(i64(sio_shift_remaining)),
                     sio_tx_buffered,
                     sio_pending_ack,
                     u64(i64(sio_ack_remaining)),
                     sio_bus_owner,
                     sio_bus_byte_index,
                     s_pace_tx_writes_buffered,
                     s_pace_tx_writes_dropped_busy,
                     0,
                     s_pace_tx_buffer_promoted,
                     s_pace_tx_buffer_promoted_during_card,
                     s_pace_pad_byte_processed_in_card_data,
                     0};
  std::memcpy(out->v, v, sizeof v);
}

void sio_get_burst_stats(SioBurstStats *out) {
  if (out) std::memset(out, 0, sizeof *out);
}

void sio_card_arm_audit_record(u32 kind, u16 ctrl, u16 stat_before, u16 stat_after, int armed, u32 countdown) {
  SioCardArmAudit &a = kind == SIO_DEV_CARD ? s_card_arm_audit_card
                       : kind == SIO_DEV_PAD ? s_card_arm_audit_pad
                                             : s_card_arm_audit_none;
  a.arms++;
  // The first matching reason wins. With armed 0, stat_after 0x0080 and ctrl 0, irq_disabled
  // rises; with ctrl 0x1000 only arms does, so arms can exceed the sum of the other three.
  if (armed) a.irq_armed++;
  else if (!(stat_after & SIO_STAT_ACK)) a.no_ack++;
  else if (!(ctrl & SIO_CTRL_ACK_IRQ)) a.irq_disabled++;
  a.ctrl = ctrl;
  a.stat_before = stat_before;
  a.stat_after = stat_after;
  a.countdown = countdown;
}

void sio_get_card_arm_audit(SioCardArmAudit *card, SioCardArmAudit *pad, SioCardArmAudit *none) {
  if (card) *card = s_card_arm_audit_card;
  if (pad) *pad = s_card_arm_audit_pad;
  if (none) *none = s_card_arm_audit_none;
}

u32 sio_get_card_arm_countdown_after() { return s_card_arm_audit_card.countdown; }
u32 sio_get_tx_writes() { return sio_tx_writes; }
u32 sio_get_tx_gated() { return sio_tx_gated; }
u16 sio_get_last_ctrl_on_tx() { return sio_last_ctrl_on_tx; }
u64 sio_get_advance_called() { return s_sio_advance_called; }
u64 sio_get_advance_with_work() { return s_sio_advance_with_work; }
