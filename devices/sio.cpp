// Serial port 0: the register file, byte pacing on the guest clock, the choice of device each
// byte goes to, and interrupt line 7.
#include "devices/sio.h"

#include <climits>

#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/debug_state.h"
#include "core/machine_hooks.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "devices/sio_internal.h"

// Turns register accesses and elapsed guest cycles into byte exchanges with the pad or the card,
// and their acknowledges into line-7 interrupts. A data write starts a shift or waits in a
// one-byte buffer; pace_walk counts the shift down, shift_complete gives the byte to a device
// through dispatch_byte, and an acknowledged answer starts a second countdown that ends in
// ack_arrive. Pad bytes can instead be answered within the write itself by tx_write_sync. The
// state is shared by all these steps, and g_sio_timing_active must be set while a shift or an
// acknowledge is in flight, because sio_advance does nothing without it.
u8 sio_tx_data = 0;
u8 sio_rx_data = 0xFF;
u16 sio_stat = SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
u16 sio_mode = 0;
u16 sio_ctrl = 0;
u16 sio_baud = 0;
u32 active_device = SIO_DEV_NONE;
u32 selected_slot = 0;
u32 sio_bus_owner = 0;
u32 sio_bus_byte_index = 0;
u32 sio_shift_active = 0;
u8 sio_shift_byte = 0;
i32 sio_shift_remaining = 0;
// Whether the acknowledge interrupt was enabled when the byte was written. The buffered byte has
// its own copy, since CTRL may change between two writes.
u32 sio_shift_ack_irq_en = 0;
u32 sio_tx_buffered = 0;
u8 sio_tx_buffer = 0;
u32 sio_tx_buffer_ack_irq_en = 0;
u32 sio_pending_ack = 0;
i32 sio_ack_remaining = 0;
u32 sio_pending_ack_irq_en = 0;
// How many more reads of STAT still show the acknowledge bit before it drops.
u32 sio_ack_visible_reads = 0;
u32 g_sio_timing_active = 0;
u32 sio_irq_pending = 0;
i32 sio_irq_countdown = 0;
u8 sio_irq_pending_source = 0;
u8 sio_irq_pending_slot = 0;
u8 sio_irq_pending_delay = 0;
u8 sio_irq_pending_mc_state = 0;
u32 sio_irq_pending_byte_seq = 0;
u32 sio_trace_seq = 0;
int sio_device_acked = 0;

static u32 sio_debug_poll_counter = 0;
// Guest cycle before which thread switches are put off, even once the card command itself is over.
static u64 s_card_ct_defer_until_cyc = 0;
static u32 s_hold_armed = 0;
// The byte sequence number last seen by sio_hold_present_for_card and the cycle it was first seen
// at: together they show whether the transfer still moves.
static u32 s_hold_seq = 0;
static u64 s_hold_cycle = 0;
static int s_sync_rx_env = -1;

// Ten NTSC frames: a card transfer that has not moved for this long no longer holds presents.
constexpr u64 HOLD_PRESENT_LIMIT_CYCLES = 5644800;

// Owner of a selection, from its first byte.
enum : u32 { OWNER_NONE = 0, OWNER_CARD = 1, OWNER_PAD = 2, OWNER_OTHER = 3 };

enum : u32 {
  STEP_TX_WRITE = 1,
  STEP_RX_READ = 2,
  STEP_STAT_CHANGED = 3,
  STEP_CTRL_WRITE = 4,
  STEP_MODE_WRITE = 5,
  STEP_BAUD_WRITE = 6,
  STEP_SHIFT_START = 7,
  STEP_BYTE_BUFFERED = 8,
  STEP_BYTE_DROPPED = 9,
  STEP_SHIFT_DONE = 10,
  STEP_ACK_ARRIVED = 11,
  STEP_SELECT = 12,
  STEP_DESELECT = 13,
  STEP_RESET = 14,
};

// CTRL, STAT and the shift flag are recorded as they stand at the call, so where a call sits among
// the updates decides what the ring shows.
static void step(u32 code, u8 a, u8 b) {
  g_psx_host_hooks.starvation_ring_record(code, a, b, sio_ctrl, sio_stat, static_cast<int>(sio_shift_active));
}

// Splits a register value over the two bytes: 0x1003 is recorded as 0x03, then 0x10.
static void step_value(u32 code, u32 value) { step(code, u8(value), u8(value >> 8)); }

static bool card_in_data_phase() { return mc_state >= 10 && mc_state <= 12; }

void sio_device_answer(u8 value, int ack) {
  sio_rx_data = value;
  sio_stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_IDLE;
  if (ack) sio_stat |= SIO_STAT_ACK;
  // Kept apart from the STAT bit because shift_complete removes that bit until the acknowledge is
  // due, yet still has to know that the device acknowledged.
  sio_device_acked = ack ? 1 : 0;
}

void sio_answer_nothing() {
  sio_rx_data = 0xFF;
  // RX_READY is not raised here. On the paced path shift_complete raises it after every byte, so
  // the guest still reads 0xFF.
  sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
  sio_device_acked = 0;
}

void sio_card_defer_thread_switch() {
  const u64 until = psx_cycle_count + SIO_CARD_CT_DEFER_CYCLES;
  // The window is only ever extended, so a later call cannot cut short one already granted.
  if (until > s_card_ct_defer_until_cyc) s_card_ct_defer_until_cyc = until;
}

// Drops the shift, the buffered byte and the acknowledge together, so the timing flag can go too.
// STAT and the bus owner are left to the caller.
static void clear_pacing() {
  sio_shift_active = 0;
  sio_shift_byte = 0;
  sio_shift_remaining = 0;
  sio_shift_ack_irq_en = 0;
  sio_tx_buffered = 0;
  sio_tx_buffer = 0;
  sio_tx_buffer_ack_irq_en = 0;
  sio_pending_ack = 0;
  sio_ack_remaining = 0;
  sio_pending_ack_irq_en = 0;
  g_sio_timing_active = 0;
}

static void set_pending_description(u8 source) {
  // More than a trace note: ack_arrive takes the card's path when this is 1, even after the card
  // has been deselected.
  sio_irq_pending_source = source;
  sio_irq_pending_slot = u8(selected_slot);
  sio_irq_pending_delay = u8(SIO_ACK_DELAY_CYCLES);
  sio_irq_pending_mc_state = u8(mc_state);
  sio_irq_pending_byte_seq = sio_trace_seq;
}

// ---------------------------------------------------------------------------------------------
// Byte dispatch: one byte handed to whichever device the selection talks to.

static void dispatch_to_card(u8 b, int *card_byte, u32 *prev_state) {
  *card_byte = 1;
  *prev_state = mc_state;
  // The state is saved before this call because the byte may change mc_state, and txn_after_byte
  // is given the state from before it.
  mc_process_byte(b);
}

// An active pad gets every byte, and so does a card in the middle of a command. Otherwise the byte
// itself chooses: 0x01 the pad, 0x81 a new card command, and any other value can only resume a
// command parked on the selected port.
static void dispatch_byte(u8 b) {
  const u32 mc_before = mc_state;
  const u32 dev_before = active_device;
  const u32 aborts_before = sio_get_mc_abort_count();
  const u32 acks_before = sio_mc_ack_count;
  int card_byte = 0;
  u32 prev_state = mc_state;
  // Cleared first, so that a byte no device answers counts as not acknowledged.
  sio_device_acked = 0;

  if (active_device == SIO_DEV_PAD) {
    pad_process_byte(b);
  } else if (active_device == SIO_DEV_CARD && mc_state != 0) {
    dispatch_to_card(b, &card_byte, &prev_state);
  } else if (active_device == SIO_DEV_CARD) {
    // The card finished its command; 0x81 starts another on the same port.
    if (b == 0x81) {
      txn_open_if_closed();
      dispatch_to_card(b, &card_byte, &prev_state);
    } else {
      // Any other byte ends the card's turn, and 0x01 goes straight to the pad without a new
      // selection.
      active_device = SIO_DEV_NONE;
      selected_slot = (sio_ctrl & SIO_CTRL_PORT2) ? 1 : 0;
      if (b == 0x01) {
        active_device = SIO_DEV_PAD;
        pad_process_byte(b);
      } else {
        sio_answer_nothing();
      }
    }
  } else {
    selected_slot = (sio_ctrl & SIO_CTRL_PORT2) ? 1 : 0;
    if (b == 0x01) {
      // A controller transfer in the middle of a card command: park the card's state on its port.
      if (mc_state != 0) {
        mc_save_to_port(mc_slot);
        // With the state parked, mc_state must read as idle, or the pad's bytes would look like
        // part of a card command. The load below brings it back.
        mc_state = 0;
      }
      active_device = SIO_DEV_PAD;
      pad_process_byte(b);
    } else {
      // Read before the load, which may change mc_slot. It decides below whether a parked command
      // belongs to the port now selected.
      const u32 last_port = mc_slot;
      mc_load_from_port(selected_slot);
      if (b == 0x81) {
        // 0x81 starts afresh, so a parked command is counted as aborted and its record closed with
        // the old state before that state is cleared.
        if (mc_state != 0) {
          mc_count_abort();
          if (sio_txn_open) txn_close(SIO_TXN_ABORT_RESELECT, mc_state);
          mc_state = 0;
        }
        active_device = SIO_DEV_CARD;
        sio_mc_probe_count++;
        sio_mc_last_caller = g_debug_current_func_addr;
        txn_open_if_closed();
        dispatch_to_card(b, &card_byte, &prev_state);
      } else if (mc_state != 0 && selected_slot == last_port) {
        // A parked command goes on after a controller transfer, but only on the port it was
        // running on.
        active_device = SIO_DEV_CARD;
        txn_open_if_closed();
        dispatch_to_card(b, &card_byte, &prev_state);
      } else {
        if (mc_state != 0 && sio_txn_open) txn_close(SIO_TXN_ABORT_SLOT_SWITCH, mc_state);
        mc_state = 0;
        sio_answer_nothing();
      }
    }
  }

  if (card_byte) txn_after_byte(b, prev_state, acks_before);
  sio_trace_record(b, mc_before, dev_before, sio_get_mc_abort_count() != aborts_before);
  // Counts each dispatched byte. sio_hold_present_for_card takes a change in it as progress.
  sio_trace_seq++;
}

// ---------------------------------------------------------------------------------------------
// Pacing events.

static void record_deq(u32 aux) { g_psx_debug_hooks.event_ring_record_aux(EVR_DEQ, SIO_EVR_SRC, aux); }

static void shift_complete() {
  const u8 b = sio_shift_byte;
  // Looked at before the dispatch, which may change the card's state.
  if (b == 0x01 && card_in_data_phase()) s_pace_pad_byte_processed_in_card_data++;
  sio_shift_active = 0;
  sio_shift_remaining = 0;
  dispatch_byte(b);
  s_pace_shift_completes++;
  step(STEP_SHIFT_DONE, b, sio_rx_data);

  // Judged after the dispatch, because the byte may have just made the card or the pad active.
  set_pending_description(active_device == SIO_DEV_CARD ? 1 : 2);
  if (sio_device_acked) {
    sio_pending_ack = 1;
    sio_ack_remaining = SIO_ACK_DELAY_CYCLES;
    sio_pending_ack_irq_en = sio_shift_ack_irq_en;
  }
  // The acknowledge line is seen only when it arrives.
  sio_stat &= u16(~SIO_STAT_ACK);

  // The buffered byte starts shifting at once, so its countdown can run alongside the acknowledge
  // of the byte just finished.
  if (sio_tx_buffered) {
    sio_shift_active = 1;
    sio_shift_byte = sio_tx_buffer;
    sio_shift_remaining = SIO_BYTE_CYCLES;
    sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
    sio_tx_buffered = 0;
    sio_tx_buffer_ack_irq_en = 0;
    sio_bus_byte_index++;
    sio_stat |= SIO_STAT_RX_READY | SIO_STAT_TX_IDLE;
    s_pace_tx_buffer_promoted++;
    if (sio_bus_owner == OWNER_CARD) s_pace_tx_buffer_promoted_during_card++;
  } else {
    sio_stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_IDLE;
    // The clock must keep running while an acknowledge is still on its way.
    if (!sio_pending_ack) g_sio_timing_active = 0;
  }
}

static void ack_arrive() {
  sio_pending_ack = 0;
  sio_ack_remaining = 0;
  sio_stat |= SIO_STAT_ACK;
  sio_ack_visible_reads = 2;
  step(STEP_ACK_ARRIVED, sio_tx_data, sio_rx_data);

  // The interrupt is wanted if it was enabled when the byte was written or is enabled now.
  // Otherwise the guest sees only the STAT bit.
  if (!sio_pending_ack_irq_en && !(sio_ctrl & SIO_CTRL_ACK_IRQ)) {
    sio_pending_ack_irq_en = 0;
    return;
  }
  const u32 istat_before = i_stat;
  // The recorded source counts as well because deselect clears active_device while an acknowledge
  // it could not deliver is still waiting.
  if (sio_irq_pending_source == 1 || active_device == SIO_DEV_CARD) {
    // The card's driver expects one acknowledge per line-7 edge: while the guest has not yet
    // acknowledged the previous one, the next is held back.
    if (i_stat & (1u << PSX_IRQ_SIO0)) {
      // Scheduled again rather than dropped: a lost acknowledge would leave the card's driver
      // waiting. This repeats until the guest clears the bit in I_STAT.
      sio_pending_ack = 1;
      sio_ack_remaining = SIO_CARD_ACK_RETRY_CYCLES;
      sio_pending_ack_irq_en = 1;
      g_sio_timing_active = 1;
      sio_card_handoff_log(HANDOFF_ACK_PUT_OFF, sio_tx_data);
      return;
    }
    sio_stat |= SIO_STAT_IRQ;
    sio_pending_ack_irq_en = 0;
    psx_irq_raise(PSX_IRQ_SIO0, 0);
    record_deq(0);
    sio_card_defer_thread_switch();
    sio_card_handoff_log(HANDOFF_CARD_ACK_IRQ, sio_tx_data);
  } else {
    sio_stat |= SIO_STAT_IRQ;
    sio_pending_ack_irq_en = 0;
    psx_irq_raise(PSX_IRQ_SIO0, 0);
    record_deq(0);
  }
  sio_irq_ring_record(istat_before, sio_irq_pending_source);
  s_pace_ack_fires++;
  // The timing stops only when nothing is in flight; a next byte already shifting keeps it going.
  if (!sio_shift_active && !sio_tx_buffered && !sio_pending_ack) g_sio_timing_active = 0;
}

// At most one event per call; the catch-up never steps past the next event, so nothing is lost.
static void pace_walk(i32 n) {
  // Events already due run first and use up none of n, so a call with n = 0 still delivers them.
  if (sio_shift_active && sio_shift_remaining <= 0) {
    shift_complete();
    return;
  }
  if (sio_pending_ack && sio_ack_remaining <= 0) {
    ack_arrive();
    return;
  }
  if (n <= 0 || (!sio_shift_active && !sio_pending_ack)) return;
  i32 dist = INT32_MAX;
  bool shift_next = false;
  if (sio_shift_active) {
    dist = sio_shift_remaining;
    shift_next = true;
  }
  // On a tie the shift goes first. With the shift at 1000, the acknowledge at 170 and n = 50, both
  // drop by 50 and nothing happens; with n = 170 the shift drops to 830 and the acknowledge
  // arrives.
  if (sio_pending_ack && sio_ack_remaining < dist) {
    dist = sio_ack_remaining;
    shift_next = false;
  }
  const i32 d = n < dist ? n : dist;
  if (sio_shift_active) sio_shift_remaining -= d;
  if (sio_pending_ack) sio_ack_remaining -= d;
  if (n < dist) return;
  if (shift_next) shift_complete();
  else ack_arrive();
}

static void countdown_fire() {
  sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_IDLE | SIO_STAT_ACK | SIO_STAT_IRQ;
  sio_irq_pending = 0;
  sio_ack_visible_reads = 2;
  const u32 istat_before = i_stat;
  psx_irq_raise(PSX_IRQ_SIO0, 1);
  record_deq(1);
  sio_irq_ring_record(istat_before, sio_irq_pending_source);
}

static void countdown_access() {
  // This countdown goes down by one for each register read or tick that reaches it, not by guest
  // cycles.
  if (sio_irq_pending && sio_irq_countdown > 0 && --sio_irq_countdown == 0) countdown_fire();
}

static void debug_poll_access() {
  // Polled once in 1024 register accesses, so the debug server is still served while the guest
  // spins on the port, at little cost for each access.
  if (++sio_debug_poll_counter % 1024 == 0) g_psx_debug_hooks.debug_server_poll();
}

// ---------------------------------------------------------------------------------------------
// Register writes.

static int sync_rx_mode() { return psx_env_flag("PSX_SIO_PAD_SYNC_RX", &s_sync_rx_env, PsxEnvRule::OnlyOne); }

static void audit_sync_byte(u16 stat_before, int acked, int armed) {
  // The audit takes the device's own acknowledge, not a bit 7 left over from the last byte.
  const u16 stat_after = sio_stat;
  const u16 seen = acked ? u16(stat_after | SIO_STAT_ACK) : u16(stat_after & ~SIO_STAT_ACK);
  sio_card_arm_audit_record(active_device, sio_ctrl, stat_before, armed ? stat_after : seen, armed,
                            u32(sio_irq_countdown));
}

// Gives the byte to the device inside the register write, so the answer can be read at once and
// only the acknowledge interrupt is delayed. Whatever was still in flight is dropped first.
static void tx_write_sync(u8 b) {
  sio_bus_byte_index++;
  clear_pacing();
  sio_bus_owner = OWNER_PAD;
  const u16 stat_before = sio_stat;
  dispatch_byte(b);
  const int acked = sio_device_acked;
  int armed = 0;
  if (acked && (sio_ctrl & SIO_CTRL_ACK_IRQ)) {
    // The device has already raised the acknowledge bit; it is taken back here so that it shows
    // only when ack_arrive delivers it with the interrupt.
    sio_stat &= u16(~(SIO_STAT_TX_READY | SIO_STAT_TX_IDLE | SIO_STAT_ACK));
    sio_pending_ack = 1;
    sio_ack_remaining = SIO_SYNC_ACK_CYCLES;
    sio_pending_ack_irq_en = 1;
    g_sio_timing_active = 1;
    set_pending_description(2);
    g_psx_debug_hooks.event_ring_record_aux(EVR_ENQ, SIO_EVR_SRC, u32(SIO_SYNC_ACK_CYCLES));
    armed = 1;
  } else {
    // With no interrupt asked for, nothing is scheduled and an acknowledge from the device stays
    // visible in STAT straight away.
    sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
  }
  audit_sync_byte(stat_before, acked, armed);
}

static void tx_write(u8 b) {
  sio_tx_writes++;
  sio_tx_data = b;
  sio_last_ctrl_on_tx = sio_ctrl;
  step(STEP_TX_WRITE, b, 0);
  // Arming and logging come before the transmit-enable check, so the log also shows bytes that are
  // never sent.
  if (b == 0x81 && (sio_ctrl & SIO_CTRL_SELECT)) sio_card_handoff_arm();
  if (sio_card_handoff_armed() && (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57))
    sio_card_handoff_log(HANDOFF_TX_BYTE, b);
  if (!(sio_ctrl & SIO_CTRL_TX_ENABLE)) {
    sio_tx_gated++;
    return;
  }
  if (sync_rx_mode() && active_device != SIO_DEV_CARD &&
      (active_device == SIO_DEV_PAD || sio_bus_owner == OWNER_PAD || b == 0x01)) {
    tx_write_sync(b);
    return;
  }
  // Decided by the first byte of a selection and kept for the rest of it, whatever later bytes
  // hold.
  if (sio_bus_byte_index == 0) sio_bus_owner = b == 0x81 ? OWNER_CARD : b == 0x01 ? OWNER_PAD : OWNER_OTHER;
  sio_bus_byte_index++;
  const u32 irq_en = (sio_ctrl & SIO_CTRL_ACK_IRQ) ? 1 : 0;
  if (!sio_shift_active) {
    sio_stat &= u16(~(SIO_STAT_TX_READY | SIO_STAT_TX_IDLE));
    sio_shift_active = 1;
    sio_shift_byte = b;
    sio_shift_remaining = SIO_BYTE_CYCLES;
    sio_shift_ack_irq_en = irq_en;
    g_sio_timing_active = 1;
    step(STEP_SHIFT_START, b, 0);
  } else if (!sio_tx_buffered) {
    sio_stat &= u16(~SIO_STAT_TX_IDLE);
    sio_tx_buffered = 1;
    sio_tx_buffer = b;
    sio_tx_buffer_ack_irq_en = irq_en;
    s_pace_tx_writes_buffered++;
    step(STEP_BYTE_BUFFERED, b, 0);
  } else {
    // One byte shifting and one waiting is all the port holds. A third is counted and lost, and
    // the two in flight are untouched.
    s_pace_tx_writes_dropped_busy++;
    step(STEP_BYTE_DROPPED, b, 0);
  }
}

static void port_reset() {
  if (mc_state != 0) {
    // Counted and closed before the state is cleared, so that the record keeps the state the
    // command was cut off in.
    mc_count_abort();
    if (sio_txn_open) txn_close(SIO_TXN_ABORT_RESET, mc_state);
  }
  sio_stat = SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
  sio_mode = 0;
  sio_ctrl = 0;
  sio_baud = 0;
  pad_protocol_idle();
  mc_state = 0;
  // Commands parked on either port go too, or a later byte could resume one from before the reset.
  mc_slots[0].state = 0;
  mc_slots[1].state = 0;
  active_device = SIO_DEV_NONE;
  sio_irq_pending = 0;
  sio_ack_visible_reads = 0;
  clear_pacing();
  sio_bus_owner = OWNER_NONE;
  sio_bus_byte_index = 0;
  step(STEP_RESET, 0, 0);
}

static void tx_disabled(u16 o, u16 v) {
  // Acts only when transmit enable goes from on to off; other writes to CTRL leave the transfer
  // alone.
  if (!((o & SIO_CTRL_TX_ENABLE) && !(v & SIO_CTRL_TX_ENABLE))) return;
  if (sio_shift_active || sio_tx_buffered || sio_pending_ack) {
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_tx_buffered = 0;
    sio_pending_ack = 0;
    sio_ack_remaining = 0;
    sio_pending_ack_irq_en = 0;
    // While the selection is held, its owner and byte count stay, so bytes sent after enabling
    // again belong to the same selection.
    if (!(v & SIO_CTRL_SELECT)) {
      sio_bus_owner = OWNER_NONE;
      sio_bus_byte_index = 0;
    }
  }
  sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
  g_sio_timing_active = 0;
}

static void deselect() {
  int put_off = 0;
  i32 remembered = 0;
  if (active_device == SIO_DEV_CARD) {
    // A card byte whose time is up, or an acknowledge still on its way, is delivered now instead
    // of being thrown away with the selection.
    if (sio_shift_active && sio_shift_remaining <= 0) shift_complete();
    if (sio_pending_ack) {
      sio_card_handoff_log(HANDOFF_DESELECT_ACK, sio_tx_data);
      ack_arrive();
      // ack_arrive may have put the acknowledge off again because I_STAT still holds the last one.
      // It is remembered here since clear_pacing below wipes it.
      if (sio_pending_ack) {
        put_off = 1;
        remembered = sio_ack_remaining;
      }
    }
    // A command cut off by the deselect closes as SIO_TXN_ABORT_OTHER, the kind the card unstick
    // looks for in a torn read.
    if (mc_state != 0 && sio_txn_open) txn_close(SIO_TXN_ABORT_OTHER, mc_state);
    mc_slots[mc_slot & 1].flag = mc_flag;
  }
  mc_clear_protocol_fields();
  pad_protocol_idle();
  active_device = SIO_DEV_NONE;
  clear_pacing();
  sio_bus_owner = OWNER_NONE;
  sio_bus_byte_index = 0;
  if (put_off) {
    // The card still owes the guest the acknowledge that I_STAT held back.
    sio_pending_ack = 1;
    sio_pending_ack_irq_en = 1;
    // No device is active any more, so this alone sends the later delivery down the card's path in
    // ack_arrive.
    sio_irq_pending_source = 1;
    sio_ack_remaining = remembered <= 0 ? SIO_CARD_ACK_RETRY_CYCLES : remembered;
    g_sio_timing_active = 1;
  }
  sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
  step(STEP_DESELECT, 0, 0);
  sio_wix_card_unstick_pump();
}

static void ctrl_write(u16 v) {
  const u16 o = sio_ctrl;
  sio_ctrl = v;
  step_value(STEP_CTRL_WRITE, v);
  // Clears the port's own bits only. The guest has to acknowledge I_STAT separately.
  if (v & SIO_CTRL_ACK) {
    sio_stat &= u16(~(SIO_STAT_ACK | SIO_STAT_IRQ));
    sio_ack_visible_reads = 0;
  }
  // The reset zeroes sio_ctrl, but the edges below are judged on o and v, so a selection change in
  // the same write still takes effect.
  if (v & SIO_CTRL_RESET) port_reset();
  if (!(o & SIO_CTRL_SELECT)) {
    if (v & SIO_CTRL_SELECT) {
      sio_bus_owner = OWNER_NONE;
      sio_bus_byte_index = 0;
      step(STEP_SELECT, 0, 0);
    }
    tx_disabled(o, v);
  } else {
    // Done before the deselect: a write that clears transmit enable and select together drops what
    // is in flight, and deselect then finds no acknowledge to deliver.
    tx_disabled(o, v);
    if (!(v & SIO_CTRL_SELECT)) deselect();
  }
}

// ---------------------------------------------------------------------------------------------
// Device operations.

void sio_init() {
  sio_ctrl = 0;
  sio_mode = 0;
  sio_baud = 0;
  sio_stat = SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
  sio_tx_data = 0;
  sio_rx_data = 0xFF;
  // Leaves the pad unplugged, so the host has to connect it after this call.
  pad_reset();
  mc_reset();
  active_device = SIO_DEV_NONE;
  selected_slot = 0;
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  sio_ack_visible_reads = 0;
  clear_pacing();
  sio_bus_owner = OWNER_NONE;
  sio_bus_byte_index = 0;
  sio_txn_open = 0;
  s_hold_armed = 0;
}

u32 sio_read(u32 addr) {
  debug_poll_access();
  // Run before the register is looked at, so this read already shows an interrupt it sets off.
  countdown_access();
  sio_wix_card_unstick_pump();
  switch (addr) {
    case SIO_REG_DATA: {
      const u8 v = sio_rx_data;
      // Only the ready flag is used up: reading again returns the same byte until another answer
      // replaces it.
      sio_stat &= u16(~SIO_STAT_RX_READY);
      step(STEP_RX_READ, v, 0);
      if (active_device == SIO_DEV_CARD && card_in_data_phase()) g_psx_debug_hooks.card_data_writes_arm(v, mc_state, mc_data_idx, mc_slot);
      return v;
    }
    case SIO_REG_STAT: {
      const u16 v = sio_stat;
      // The value was taken before the bit is cleared. Starting from 2, the first and second reads
      // both show the acknowledge and the third does not.
      if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0) sio_stat &= u16(~SIO_STAT_ACK);
      return v;
    }
    case SIO_REG_MODE: return sio_mode;
    case SIO_REG_CTRL: return sio_ctrl;
    case SIO_REG_BAUD: return sio_baud;
    default: return 0;
  }
}

void sio_write(u32 addr, u32 value) {
  g_psx_debug_hooks.debug_server_log_sio_write(addr, value, 4);
  debug_poll_access();
  const u16 stat_before = sio_stat;
  switch (addr) {
    case SIO_REG_DATA: tx_write(u8(value)); break;
    case SIO_REG_MODE:
      sio_mode = u16(value);
      step_value(STEP_MODE_WRITE, value);
      break;
    case SIO_REG_CTRL: ctrl_write(u16(value)); break;
    case SIO_REG_BAUD:
      sio_baud = u16(value);
      step_value(STEP_BAUD_WRITE, value);
      break;
    default: break;
  }
  if (sio_stat != stat_before) step_value(STEP_STAT_CHANGED, sio_stat);
  // No time passes, but an event already due is delivered before the guest's next instruction.
  sio_tick(0);
}

void sio_tick(int cycles) {
  // A guest polling I_STAT ticks the port with nothing in flight on nearly every read.
  if (cycles <= 0 && sio_port_idle()) return;
  pace_walk(cycles);
  countdown_access();
  sio_wix_card_unstick_pump();
}

u32 sio_tick_quantum() {
  constexpr i32 QUANTUM = 64;
  pace_walk(QUANTUM);
  countdown_access();
  sio_wix_card_unstick_pump();
  return u32(QUANTUM);
}

void sio_advance(u32 cycles) {
  if (cycles == 0) return;
  s_sio_advance_called++;
  if (!g_sio_timing_active) return;
  s_sio_advance_with_work++;
  // The countdowns are signed: an unclamped 0x90000000 would turn negative and pace_walk would
  // take it for no time at all.
  pace_walk(cycles > u32(INT32_MAX) ? INT32_MAX : i32(cycles));
}

u32 sio_cycles_to_irq(u32 mask) {
  if (!(mask & (1u << PSX_IRQ_SIO0))) return 0xFFFFFFFFu;
  u32 best = 0xFFFFFFFFu;
  if (sio_irq_pending && sio_irq_countdown > 0) best = u32(sio_irq_countdown);
  if (g_sio_timing_active) {
    if (sio_pending_ack && sio_ack_remaining > 0 && u32(sio_ack_remaining) < best) best = u32(sio_ack_remaining);
    if (sio_shift_active && sio_shift_remaining > 0 && u32(sio_shift_remaining) < best)
      best = u32(sio_shift_remaining);
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Queries.

u16 sio_peek_stat() { return sio_stat; }
u16 sio_peek_ctrl() { return sio_ctrl; }
u8 sio_peek_rx_data() { return sio_rx_data; }
u32 sio_get_seq() { return sio_trace_seq; }

// Commands parked on either port count too, not just the one being served.
int sio_card_protocol_active() { return (mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0) ? 1 : 0; }

void sio_get_freeze_diag(int *pending, int *countdown, u16 *stat, u16 *ctrl, int *card_active) {
  if (pending) *pending = static_cast<int>(sio_irq_pending);
  if (countdown) *countdown = sio_irq_countdown;
  if (stat) *stat = sio_stat;
  if (ctrl) *ctrl = sio_ctrl;
  if (card_active) *card_active = sio_card_protocol_active();
}

int sio_hold_present_for_card() {
  if (!sio_card_protocol_active()) {
    s_hold_armed = 0;
    return 0;
  }
  // While the same byte stays the latest, presents are held only up to the limit. Any newly
  // dispatched byte, even after the limit has passed, starts a fresh period.
  if (s_hold_armed && s_hold_seq == sio_trace_seq) return psx_cycle_count - s_hold_cycle < HOLD_PRESENT_LIMIT_CYCLES ? 1 : 0;
  s_hold_armed = 1;
  s_hold_seq = sio_trace_seq;
  s_hold_cycle = psx_cycle_count;
  return 1;
}

int sio_should_defer_thread_switch() {
  if (sio_card_protocol_active() || sio_txn_open) return 1;
  // The window opened by sio_card_defer_thread_switch outlasts the command, so the guest's card
  // code can finish its hand-off before another thread runs.
  return psx_cycle_count < s_card_ct_defer_until_cyc ? 1 : 0;
}
