#pragma once
// State shared by the serial port's files: the port itself, the controller protocol, the
// memory-card protocol, the card unstick, diagnostics and the snapshot section. Only
// devices/sio*.cpp, devices/pad*.cpp and devices/memcard*.cpp include this.
#include "devices/sio.h"

// Which device the current selection talks to.
enum : u32 { SIO_DEV_NONE = 0, SIO_DEV_PAD = 1, SIO_DEV_CARD = 2 };
// Event-ring ENQ/DEQ detail naming the serial port as the source.
constexpr u8 SIO_EVR_SRC = 28;
// Two NTSC frames: how long a thread switch is put off after card activity.
constexpr u64 SIO_CARD_CT_DEFER_CYCLES = 1128960;

// ---- Port registers and pacing (sio.cpp) ----
extern u8 sio_tx_data;
extern u8 sio_rx_data;
extern u16 sio_stat;
extern u16 sio_mode;
extern u16 sio_ctrl;
extern u16 sio_baud;
extern u32 active_device;
extern u32 selected_slot;
extern u32 sio_bus_owner;
extern u32 sio_bus_byte_index;
extern u32 sio_shift_active;
extern u8 sio_shift_byte;
extern i32 sio_shift_remaining;
extern u32 sio_shift_ack_irq_en;
extern u32 sio_tx_buffered;
extern u8 sio_tx_buffer;
extern u32 sio_tx_buffer_ack_irq_en;
extern u32 sio_pending_ack;
extern i32 sio_ack_remaining;
extern u32 sio_pending_ack_irq_en;
extern u32 sio_ack_visible_reads;
extern u32 sio_irq_pending;
extern i32 sio_irq_countdown;
extern u8 sio_irq_pending_source;
extern u8 sio_irq_pending_slot;
extern u8 sio_irq_pending_delay;
extern u8 sio_irq_pending_mc_state;
extern u32 sio_irq_pending_byte_seq;
extern u32 sio_trace_seq;
// A card transfer stall waits for the unstick check at the next port access.
extern u32 sio_wix_unstick_pending;

// A device's answer to one byte: the receive register, STAT bits 0-2 and, when acknowledged,
// bit 7. The port reads the acknowledge from sio_device_acked rather than from STAT, where an
// earlier acknowledge may still be visible.
void sio_device_answer(u8 value, int ack);
// 0xFF, STAT bits 0 and 2, no acknowledge: nothing answered.
void sio_answer_nothing();
extern int sio_device_acked;

// Raises the card thread-switch deadline to at least now + two frames.
void sio_card_defer_thread_switch();

// ---- Controller protocol (pad.cpp) ----
extern u8 pad_connected;
extern u8 pad_analog;
extern u8 pad_in_config;
extern i8 pad_type_req;
extern u8 pad_rumble_map[6];
extern u8 pad_rumble_small;
extern u8 pad_rumble_large;
extern u32 pad_state;
extern u32 pad_active_logical;
extern u8 pad_current_cmd;
extern u8 pad_response[8];
extern u8 pad_response_len;
extern u8 pad_response_idx;
// Power-on pad state (sio_init).
void pad_reset();
// Back to waiting for the address byte; the pad state stays.
void pad_protocol_idle();

// ---- Memory-card protocol (memcard_protocol.cpp) ----
struct McSavedState {
  u32 state;
  u8 cmd;
  u16 sector;
  u8 sector_msb;
  u8 sector_lsb;
  u8 data[128];
  u32 data_idx;
  u8 checksum;
  u8 flag;
};
extern u32 mc_state;
extern u32 mc_slot;
extern u8 mc_cmd;
extern u8 mc_sector_msb;
extern u8 mc_sector_lsb;
extern u16 mc_sector;
extern u8 mc_data[128];
extern u32 mc_data_idx;
extern u8 mc_checksum;
extern u8 mc_flag;
extern McSavedState mc_slots[2];
extern u32 sio_mc_probe_count;
extern u32 sio_mc_ack_count;
extern u32 sio_mc_last_caller;
extern u32 sio_txn_open;

void mc_process_byte(u8 byte);
// Power-on protocol state: idle, both ports' saved states cleared with FLAG 0x08.
void mc_reset();
void mc_save_to_port(u32 port);
void mc_load_from_port(u32 port);
// Clears the protocol fields (state, command, sector bytes, data index, checksum) of the
// working state and of both ports' saved states; FLAG bytes and data buffers stay.
void mc_clear_protocol_fields();
void mc_count_abort();
void txn_open_if_closed();
// After a card byte: feed the open record and close it when the protocol returned to idle.
void txn_after_byte(u8 sent, u32 prev_state, u32 acks_before);
void txn_close(u8 kind, u32 prev_state);

// ---- Card unstick and hand-off log (memcard_unstick.cpp) ----
enum : u8 {
  HANDOFF_TORN_READ = 1,
  HANDOFF_IMASK_SET = 2,
  HANDOFF_IMASK_CLEARED = 3,
  HANDOFF_TX_BYTE = 4,
  HANDOFF_CARD_ACK_IRQ = 5,
  HANDOFF_UNSTICK_PULSE = 6,
  HANDOFF_DESELECT_ACK = 7,
  HANDOFF_ACK_PUT_OFF = 8,
  HANDOFF_TORN_PULSE = 9,
  HANDOFF_HOLD_REFUSED = 10,
};
void sio_card_handoff_log(u8 kind, u8 byte);
void sio_card_handoff_arm();
// A transaction record was closed (the torn-read detection and the unstick).
void sio_card_unstick_on_txn_close(const SioCardTxn *rec);
// Card unstick state reset for tests; not part of sio_init (the workaround spans resets).
void sio_card_unstick_reset_for_test();

// ---- Diagnostics (sio_diag.cpp) ----
extern u32 sio_tx_writes;
extern u32 sio_tx_gated;
extern u16 sio_last_ctrl_on_tx;
extern u64 s_sio_advance_called;
extern u64 s_sio_advance_with_work;
extern u64 s_pace_tx_writes_buffered;
extern u64 s_pace_tx_writes_dropped_busy;
extern u64 s_pace_tx_buffer_promoted;
extern u64 s_pace_tx_buffer_promoted_during_card;
extern u64 s_pace_shift_completes;
extern u64 s_pace_ack_fires;
extern u64 s_pace_pad_byte_processed_in_card_data;
void sio_trace_record(u8 tx, u32 mc_before, u32 dev_before, int card_abort);
void sio_irq_ring_record(u32 istat_before, u8 source);
