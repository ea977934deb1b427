// The memory card's byte protocol behind serial port 0: sector read, sector write and
// identification, on either console port, with a record of every transaction.
#include <cstring>

#include "core/debug_state.h"
#include "core/machine_hooks.h"
#include "devices/memcard.h"
#include "devices/sio_internal.h"

// The position in the byte protocol, advanced by mc_process_byte: 0 is idle, 1 takes the command,
// 2 and 3 answer the card's ID bytes, 4 and 5 take the sector number, 6 to 12 run a read, 13 to 18
// a write and 19 to 22 an identification.
u32 mc_state = 0;
u32 mc_slot = 0;
u8 mc_cmd = 0;
u8 mc_sector_msb = 0;
u8 mc_sector_lsb = 0;
u16 mc_sector = 0;
u8 mc_data[128] = {};
u32 mc_data_idx = 0;
u8 mc_checksum = 0;
u8 mc_flag = 0x08;
McSavedState mc_slots[2] = {};

u32 sio_mc_probe_count = 0;
u32 sio_mc_ack_count = 0;
static u32 sio_mc_cmd_count = 0;
static u32 sio_mc_read_count = 0;
static u32 sio_mc_read_done = 0;
u32 sio_mc_last_caller = 0;
static u32 sio_mc_abort_count = 0;
static u32 sio_mc_abort_state = 0;
static u16 sio_mc_abort_ctrl = 0;
static u32 sio_mc_max_state = 0;

static SioCardTxn sio_txn_buf[SIO_TXN_RING_SIZE];
static u32 sio_txn_idx = 0;
static u32 sio_txn_seq = 0;
static SioCardTxn sio_txn_cur;
u32 sio_txn_open = 0;

// FLAG before the card has completed a write command, and after.
constexpr u8 MC_FLAG_FRESH = 0x08;
constexpr u8 MC_FLAG_WRITTEN = 0x00;
constexpr u16 MC_SECTORS = 1024;

enum : u8 { MC_CMD_READ = 0x52, MC_CMD_IDENTIFY = 0x53, MC_CMD_WRITE = 0x57 };
enum : u8 { MC_END_GOOD = 0x47, MC_END_BAD_CHECKSUM = 0x4E, MC_END_BAD_SECTOR = 0xFF };

// XOR of both sector-number bytes and the 128 data bytes. Sector 0x0102 with a data block of zeros
// gives 0x01 ^ 0x02 = 0x03.
static u8 sector_checksum() {
  u8 c = u8(mc_sector_msb ^ mc_sector_lsb);
  for (u8 v : mc_data) c ^= v;
  return c;
}

// Resets the protocol and both ports' saved copies, putting the flag back to fresh. The counters
// and the transaction ring keep their contents.
void mc_reset() {
  mc_state = 0;
  mc_slot = 0;
  mc_cmd = 0;
  mc_sector_msb = 0;
  mc_sector_lsb = 0;
  mc_sector = 0;
  std::memset(mc_data, 0, sizeof mc_data);
  mc_data_idx = 0;
  mc_checksum = 0;
  mc_flag = MC_FLAG_FRESH;
  for (McSavedState &s : mc_slots) {
    s = McSavedState{};
    s.flag = MC_FLAG_FRESH;
  }
}

// Copies the live protocol state into the port's slot; mc_load_from_port is its mirror, so a field
// added to one belongs in the other. mc_slot is not copied: state 0 takes it from selected_slot.
void mc_save_to_port(u32 port) {
  McSavedState &s = mc_slots[port & 1];
  s.state = mc_state;
  s.cmd = mc_cmd;
  s.sector = mc_sector;
  s.sector_msb = mc_sector_msb;
  s.sector_lsb = mc_sector_lsb;
  std::memcpy(s.data, mc_data, sizeof mc_data);
  s.data_idx = mc_data_idx;
  s.checksum = mc_checksum;
  s.flag = mc_flag;
}

void mc_load_from_port(u32 port) {
  const McSavedState &s = mc_slots[port & 1];
  mc_state = s.state;
  mc_cmd = s.cmd;
  mc_sector = s.sector;
  mc_sector_msb = s.sector_msb;
  mc_sector_lsb = s.sector_lsb;
  std::memcpy(mc_data, s.data, sizeof mc_data);
  mc_data_idx = s.data_idx;
  mc_checksum = s.checksum;
  mc_flag = s.flag;
}

// Unlike mc_reset, this leaves the flag, so a card that has been written still answers as written
// afterwards. The data buffers and mc_slot stay too.
void mc_clear_protocol_fields() {
  mc_state = 0;
  mc_cmd = 0;
  mc_sector = 0;
  mc_sector_msb = 0;
  mc_sector_lsb = 0;
  mc_data_idx = 0;
  mc_checksum = 0;
  for (McSavedState &s : mc_slots) {
    s.state = 0;
    s.cmd = 0;
    s.sector = 0;
    s.sector_msb = 0;
    s.sector_lsb = 0;
    s.data_idx = 0;
    s.checksum = 0;
  }
}

// Has to run before the protocol fields are cleared, since it records the state the transaction
// had reached.
void mc_count_abort() {
  sio_mc_abort_count++;
  sio_mc_abort_state = mc_state;
  sio_mc_abort_ctrl = sio_ctrl;
}

// An out-of-range sector still gets a full transfer, of 0xFF bytes, and is refused only by the end
// byte in state 12. The 128 equal bytes cancel out in the XOR, so sector 1024 (0x0400) has
// checksum 0x04.
static void load_sector_for_read() {
  if (mc_sector >= MC_SECTORS) {
    std::memset(mc_data, 0xFF, sizeof mc_data);
  } else {
    // An absent image leaves the buffer as it was.
    memcard_read_sector(int(mc_slot), int(mc_sector), mc_data);
  }
  mc_checksum = sector_checksum();
  mc_data_idx = 0;
}

// Returns the write's end byte. An out-of-range sector reports as a bad sector even when its
// checksum is wrong too.
static u8 verify_and_write(u8 guest_checksum) {
  const bool in_range = mc_sector < MC_SECTORS;
  if (sector_checksum() != guest_checksum) return in_range ? MC_END_BAD_CHECKSUM : MC_END_BAD_SECTOR;
  if (!in_range) return MC_END_BAD_SECTOR;
  // The whole image file is rewritten by the card writer thread; a failed write keeps the card
  // dirty for a retry. A write-protected card refuses the sector as a bad one.
  if (memcard_write_sector(int(mc_slot), int(mc_sector), mc_data) != 0) return MC_END_BAD_SECTOR;
  // Returns at once, so a good end byte means the card image took the sector, not that the file
  // has it yet.
  memcard_write_later(int(mc_slot));
  return MC_END_GOOD;
}

// Takes one byte from the game and gives one answer. The second argument of sio_device_answer is 1
// while the transaction goes on and 0 on each step that leaves the state at 0.
void mc_process_byte(u8 b) {
  if (mc_state > sio_mc_max_state) sio_mc_max_state = mc_state;
  switch (mc_state) {
    case 0:
      // The port is fixed here for the whole transaction; later states use mc_slot, not
      // selected_slot.
      mc_slot = selected_slot;
      if (memcard_is_present(int(mc_slot))) {
        sio_mc_ack_count++;
        mc_state = 1;
        sio_device_answer(0xFF, 1);
      } else {
        sio_device_answer(0xFF, 0);
      }
      return;
    case 1:
      sio_mc_cmd_count++;
      mc_cmd = b;
      if (b == MC_CMD_READ || b == MC_CMD_IDENTIFY || b == MC_CMD_WRITE) {
        if (b == MC_CMD_READ) sio_mc_read_count++;
        mc_state = 2;
        sio_device_answer(mc_flag, 1);
      } else {
        mc_state = 0;
        sio_device_answer(0xFF, 0);
      }
      return;
    case 2: mc_state = 3; sio_device_answer(0x5A, 1); return;
    case 3:
      mc_state = mc_cmd == MC_CMD_IDENTIFY ? 19 : 4;
      sio_device_answer(0x5D, 1);
      return;
    case 4:
      mc_sector_msb = b;
      mc_state = 5;
      sio_device_answer(0x00, 1);
      return;
    case 5: {
      // A write echoes the previous byte, a read answers zero. With bytes 0x01 and 0x02 a write
      // answers 0x01 here, and the sector is 1 * 256 + 2 = 258.
      const u8 answer = mc_cmd == MC_CMD_READ ? 0x00 : mc_sector_msb;
      mc_sector_lsb = b;
      mc_sector = u16(mc_sector_msb * 256 + mc_sector_lsb);
      if (mc_cmd == MC_CMD_READ) {
        // The whole sector is fetched before its first byte goes out, so the data and the checksum
        // sent after it come from the same copy.
        load_sector_for_read();
        mc_state = 6;
      } else {
        mc_data_idx = 0;
        mc_state = 13;
      }
      sio_device_answer(answer, 1);
      return;
    }
    case 6: mc_state = 7; sio_device_answer(0x5C, 1); return;
    case 7: mc_state = 8; sio_device_answer(0x5D, 1); return;
    case 8: mc_state = 9; sio_device_answer(mc_sector_msb, 1); return;
    case 9:
      mc_data_idx = 0;
      mc_state = 10;
      sio_device_answer(mc_sector_lsb, 1);
      return;
    case 10: {
      const u8 v = mc_data[mc_data_idx & 127];
      if (++mc_data_idx >= 128) mc_state = 11;
      sio_device_answer(v, 1);
      return;
    }
    case 11: mc_state = 12; sio_device_answer(mc_checksum, 1); return;
    case 12:
      mc_state = 0;
      sio_device_answer(mc_sector >= MC_SECTORS ? MC_END_BAD_SECTOR : MC_END_GOOD, 0);
      sio_mc_read_done++;
      g_psx_debug_hooks.card_read_summary_record(mc_slot, mc_cmd, mc_sector, mc_checksum, mc_data_idx, mc_data);
      return;
    case 13:
      // The first data byte arrives while the low sector byte is echoed, which leaves 127 bytes
      // for state 14.
      mc_data[0] = b;
      mc_data_idx = 1;
      mc_state = 14;
      sio_device_answer(mc_sector_lsb, 1);
      return;
    case 14:
      mc_data[mc_data_idx & 127] = b;
      if (++mc_data_idx >= 128) mc_state = 15;
      sio_device_answer(0x00, 1);
      return;
    case 15:
      // From here mc_checksum carries the end byte, held until state 18 sends it.
      mc_checksum = verify_and_write(b);
      mc_state = 16;
      sio_device_answer(0x00, 1);
      return;
    case 16: mc_state = 17; sio_device_answer(0x5C, 1); return;
    case 17: mc_state = 18; sio_device_answer(0x5D, 1); return;
    case 18:
      mc_flag = MC_FLAG_WRITTEN;
      mc_state = 0;
      sio_device_answer(mc_checksum, 0);
      return;
    // The four answers of states 19 to 22 read as 0x0400 = 1024 sectors and 0x0080 = 128 bytes per
    // sector.
    case 19: mc_state = 20; sio_device_answer(0x04, 1); return;
    case 20: mc_state = 21; sio_device_answer(0x00, 1); return;
    case 21: mc_state = 22; sio_device_answer(0x00, 1); return;
    case 22: mc_state = 0; sio_device_answer(0x80, 0); return;
    default: mc_state = 0; sio_device_answer(0xFF, 0); return;
  }
}

// ---------------------------------------------------------------------------------------------
// Transaction records.

void txn_open_if_closed() {
  if (sio_txn_open) return;
  std::memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
  // The number is only taken here; txn_close advances it, so it equals the count of records closed
  // before this one.
  sio_txn_cur.seq = sio_txn_seq;
  sio_txn_cur.byte_seq_open = sio_trace_seq;
  sio_txn_cur.func_open = g_debug_current_func_addr;
  sio_txn_cur.port = u8(selected_slot);
  sio_txn_cur.sector = -1;
  sio_txn_open = 1;
}

// prev_state is passed in because mc_state may already be back at 0 when the record closes.
void txn_close(u8 kind, u32 prev_state) {
  sio_txn_cur.close_kind = kind;
  sio_txn_cur.end_state = u8(prev_state);
  sio_txn_cur.func_close = g_debug_current_func_addr;
  SioCardTxn *stored = &sio_txn_buf[sio_txn_idx];
  *stored = sio_txn_cur;
  sio_txn_idx = (sio_txn_idx + 1) % SIO_TXN_RING_SIZE;
  sio_txn_seq++;
  sio_txn_open = 0;
  // Called last, when the ring, the sequence number and the open mark are already up to date. The
  // pointer is to the ring entry, which is overwritten once the ring wraps.
  sio_card_unstick_on_txn_close(stored);
}

void txn_after_byte(u8 sent, u32 prev_state, u32 acks_before) {
  if (!sio_txn_open) return;
  SioCardTxn &t = sio_txn_cur;
  // A full read takes 140 bytes and a full write 138, so both fit. Beyond 256 bytes only the count
  // goes on, and it stops at 0xFFFF.
  if (t.nbytes < 256) {
    t.sent[t.nbytes] = sent;
    t.answers[t.nbytes] = sio_rx_data;
  }
  if (t.nbytes < 0xFFFF) t.nbytes++;
  t.byte_seq_last = sio_trace_seq;
  // On the first byte mc_cmd still holds the previous transaction's command, hence the check on
  // prev_state.
  if (!t.cmd && prev_state != 0) t.cmd = mc_cmd;
  if (mc_state > 5) t.sector = i16(mc_sector);
  if (sio_mc_ack_count != acks_before) t.addr_acks++;
  // A byte to a port without a card goes from state 0 to state 0 and does not close the record
  // here.
  if (mc_state == 0 && prev_state != 0) {
    u8 kind = SIO_TXN_ABORT_OTHER;
    // These are the last states of read, write and identification. Complete means the protocol ran
    // to its end, a refused write included.
    if (prev_state == 12 || prev_state == 18 || prev_state == 22) kind = SIO_TXN_COMPLETE;
    else if (prev_state == 1) kind = SIO_TXN_BAD_COMMAND;
    txn_close(kind, prev_state);
  }
}

// Null arguments are skipped. The index is the entry to be written next, so the newest closed
// record is the one before it, wrapping at 0; the result is the number of records closed so far.
u32 sio_get_card_txns(const SioCardTxn **ring, u32 *index, int *open) {
  if (ring) *ring = sio_txn_buf;
  if (index) *index = sio_txn_idx;
  if (open) *open = static_cast<int>(sio_txn_open);
  return sio_txn_seq;
}

const SioCardTxn *sio_get_card_txn_live() { return sio_txn_open ? &sio_txn_cur : nullptr; }

u32 sio_get_mc_probe_count() { return sio_mc_probe_count; }
u32 sio_get_mc_ack_count() { return sio_mc_ack_count; }
u32 sio_get_mc_cmd_count() { return sio_mc_cmd_count; }
u32 sio_get_mc_read_count() { return sio_mc_read_count; }
u32 sio_get_mc_read_done() { return sio_mc_read_done; }
u32 sio_get_mc_last_caller() { return sio_mc_last_caller; }
u32 sio_get_mc_abort_count() { return sio_mc_abort_count; }
u32 sio_get_mc_abort_state() { return sio_mc_abort_state; }
u16 sio_get_mc_abort_ctrl() { return sio_mc_abort_ctrl; }
u32 sio_get_mc_max_state() { return sio_mc_max_state; }
