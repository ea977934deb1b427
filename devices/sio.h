#pragma once
// Serial port 0: controllers and memory cards at 0x1F801040-0x1F80104F.
#include "core/cpu_context.h"

// Register addresses the port decodes (physical).
constexpr u32 SIO_REG_DATA = 0x1F801040u;
constexpr u32 SIO_REG_STAT = 0x1F801044u;
constexpr u32 SIO_REG_MODE = 0x1F801048u;
constexpr u32 SIO_REG_CTRL = 0x1F80104Au;
constexpr u32 SIO_REG_BAUD = 0x1F80104Eu;

// STAT bits.
constexpr u16 SIO_STAT_TX_READY = 1u << 0;
constexpr u16 SIO_STAT_RX_READY = 1u << 1;
constexpr u16 SIO_STAT_TX_IDLE = 1u << 2;
constexpr u16 SIO_STAT_ACK = 1u << 7;
constexpr u16 SIO_STAT_IRQ = 1u << 9;
// CTRL bits.
constexpr u16 SIO_CTRL_TX_ENABLE = 1u << 0;
constexpr u16 SIO_CTRL_SELECT = 1u << 1;
constexpr u16 SIO_CTRL_ACK = 1u << 4;
constexpr u16 SIO_CTRL_RESET = 1u << 6;
constexpr u16 SIO_CTRL_ACK_IRQ = 1u << 12;
constexpr u16 SIO_CTRL_PORT2 = 1u << 13;

// Pacing: eight bits of 136 cycles per byte; the device acknowledges 170 cycles after its byte.
constexpr i32 SIO_BYTE_CYCLES = 1088;
constexpr i32 SIO_ACK_DELAY_CYCLES = 170;
constexpr i32 SIO_SYNC_ACK_CYCLES = 1258;
constexpr i32 SIO_CARD_ACK_RETRY_CYCLES = 16;

// ---- Device operations ---------------------------------------------------------------------
void sio_init();
u32 sio_read(u32 addr);
void sio_write(u32 addr, u32 value);
void sio_tick(int cycles);
// 1 while no byte, acknowledge, interrupt countdown or card check is in flight: a tick at a port
// access then changes nothing.
extern u32 sio_shift_active, sio_pending_ack, sio_irq_pending, sio_wix_unstick_pending;
inline int sio_port_idle() { return !sio_shift_active && !sio_pending_ack && !sio_irq_pending && !sio_wix_unstick_pending; }
void sio_advance(u32 cycles);
u32 sio_cycles_to_irq(u32 mask);
u32 sio_tick_quantum();

// ---- Queries -------------------------------------------------------------------------------
u16 sio_peek_stat();
u16 sio_peek_ctrl();
u8 sio_peek_rx_data();
// The byte sequence: the port's progress counter.
u32 sio_get_seq();
void sio_get_freeze_diag(int *pending, int *countdown, u16 *stat, u16 *ctrl, int *card_active);
int sio_card_protocol_active();
int sio_hold_present_for_card();
int sio_should_defer_thread_switch();
// Nonzero while a byte is shifting, buffered or an acknowledge is pending.
extern u32 g_sio_timing_active;

// ---- Card-protocol decisions on I_MASK writes and the card unstick ---------------------------
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);

struct SioCardHandoff {
  u8 kind;
  u8 byte;
  u16 imask;
  u32 store_pc;
  u32 func;
  u32 w1, w2, w3;
  u64 cycle;
};
constexpr u32 SIO_CARD_HANDOFF_CAP = 256;
const SioCardHandoff *sio_get_card_handoff(u32 *index, u32 *count);
u32 sio_card_handoff_cap();
u32 sio_card_handoff_armed();

// ---- Memory-card protocol counters and transactions -----------------------------------------
u32 sio_get_mc_probe_count();
u32 sio_get_mc_ack_count();
u32 sio_get_mc_cmd_count();
u32 sio_get_mc_read_count();
u32 sio_get_mc_read_done();
u32 sio_get_mc_last_caller();
u32 sio_get_mc_abort_count();
u32 sio_get_mc_abort_state();
u16 sio_get_mc_abort_ctrl();
u32 sio_get_mc_max_state();

enum : u8 {
  SIO_TXN_COMPLETE = 1,
  SIO_TXN_ABORT_RESELECT = 2,
  SIO_TXN_ABORT_RESET = 3,
  SIO_TXN_ABORT_SLOT_SWITCH = 4,
  SIO_TXN_BAD_COMMAND = 5,
  SIO_TXN_ABORT_OTHER = 6,
};

struct SioCardTxn {
  u32 seq;
  u32 byte_seq_open;
  u32 byte_seq_last;
  u32 func_open;
  u32 func_close;
  u8 port;
  u8 cmd;
  i16 sector;
  u16 addr_acks;
  u8 end_state;
  u8 close_kind;
  u16 nbytes;
  u8 sent[256];
  u8 answers[256];
};
constexpr u32 SIO_TXN_RING_SIZE = 65536;
u32 sio_get_card_txns(const SioCardTxn **ring, u32 *index, int *open);
const SioCardTxn *sio_get_card_txn_live();

// ---- Diagnostics ---------------------------------------------------------------------------
struct SioTraceEntry {
  u32 seq;
  u8 tx;
  u8 rx;
  u8 mc_state_before;
  u8 mc_state_after;
  u8 device_before;
  u8 device_after;
  u16 ctrl;
  u32 func;
  u8 card_abort;
  u8 countdown;
  u8 in_exception;
  u8 guest_7514;
  u32 sr;
  u8 mc_saved_state[2];
};
struct SioIrqEntry {
  u32 seq;
  u32 byte_seq;
  u32 istat_before;
  u32 istat_after;
  u32 mc_state;
  u32 device;
  u32 ctrl;
  u32 func;
  u32 guest_7514;
  u8 source;
  u8 slot;
  u8 delay;
};
constexpr u32 SIO_TRACE_RING_SIZE = 1u << 20;
constexpr u32 SIO_IRQ_RING_SIZE = 1u << 20;
u32 sio_get_trace(const SioTraceEntry **ring, u32 *index);
u32 sio_get_irq_ring(const SioIrqEntry **ring, u32 *index);

struct SioPaceState {
  u64 v[16];
};
void sio_get_pace_state(SioPaceState *out);
struct SioBurstStats {
  u64 v[10];
};
void sio_get_burst_stats(SioBurstStats *out);

struct SioCardArmAudit {
  u32 arms;
  u32 irq_armed;
  u32 no_ack;
  u32 irq_disabled;
  u16 ctrl;
  u16 stat_before;
  u16 stat_after;
  u32 countdown;
};
// kind: the active device after the byte (2 memory card, 1 controller, anything else none).
void sio_card_arm_audit_record(u32 kind, u16 ctrl, u16 stat_before, u16 stat_after, int armed, u32 countdown);
void sio_get_card_arm_audit(SioCardArmAudit *card, SioCardArmAudit *pad, SioCardArmAudit *none);
u32 sio_get_card_arm_countdown_after();
u32 sio_get_tx_writes();
u32 sio_get_tx_gated();
u16 sio_get_last_ctrl_on_tx();
u64 sio_get_advance_called();
u64 sio_get_advance_with_work();

// ---- Snapshot section (id 13) --------------------------------------------------------------
constexpr u32 SIO_SNAPSHOT_BYTES = 545;
constexpr u32 SIO_SNAPSHOT_BYTES_OLD = 537;
u32 sio_snapshot_bytes();
void sio_snapshot_write(u8 *buffer);
int sio_snapshot_read(const u8 *buffer, u32 length);
void sio_snapshot_section_ends(u32 ends[5]);
