// The serial port's snapshot section: registers, controller protocol, memory-card protocol,
// pacing and the rest, packed little-endian with no padding. One field list serves counting,
// writing and reading, so the three can never disagree on the layout.
#include <cstring>

#include "devices/sio_internal.h"

namespace {

enum class Mode { Count, Write, Read };

struct Cursor {
  Mode mode;
  u8 *out;
  const u8 *in;
  u32 pos;
  u32 end;
  int ok;
  u32 part_ends[5];
};

bool room(Cursor &c, u32 n) {
  if (c.mode == Mode::Count) {
    c.pos += n;
    return false;
  }
  if (!c.ok || n > c.end - c.pos) {
    c.ok = 0;
    return false;
  }
  return true;
}

void io_u32(Cursor &c, u32 &v) {
  if (!room(c, 4)) return;
  if (c.mode == Mode::Write) {
    for (int i = 0; i < 4; ++i) c.out[c.pos + i] = u8(v >> (8 * i));
  } else {
    v = u32(c.in[c.pos]) | u32(c.in[c.pos + 1]) << 8 | u32(c.in[c.pos + 2]) << 16 | u32(c.in[c.pos + 3]) << 24;
  }
  c.pos += 4;
}

void io_u16(Cursor &c, u16 &v) {
  if (!room(c, 2)) return;
  if (c.mode == Mode::Write) {
    c.out[c.pos] = u8(v);
    c.out[c.pos + 1] = u8(v >> 8);
  } else {
    v = u16(c.in[c.pos] | c.in[c.pos + 1] << 8);
  }
  c.pos += 2;
}

void io_u8(Cursor &c, u8 &v) {
  if (!room(c, 1)) return;
  if (c.mode == Mode::Write) c.out[c.pos] = v;
  else v = c.in[c.pos];
  c.pos += 1;
}

void io_bytes(Cursor &c, u8 *p, u32 n) {
  if (!room(c, n)) return;
  if (c.mode == Mode::Write) std::memcpy(c.out + c.pos, p, n);
  else std::memcpy(p, c.in + c.pos, n);
  c.pos += n;
}

void io_i32(Cursor &c, i32 &v) {
  u32 u = u32(v);
  io_u32(c, u);
  v = i32(u);
}

void io_saved_card(Cursor &c, McSavedState &s) {
  io_u32(c, s.state);
  io_u8(c, s.cmd);
  io_u16(c, s.sector);
  io_u8(c, s.sector_msb);
  io_u8(c, s.sector_lsb);
  io_bytes(c, s.data, sizeof s.data);
  io_u32(c, s.data_idx);
  io_u8(c, s.checksum);
  io_u8(c, s.flag);
}

void fields(Cursor &c) {
  // Registers.
  io_u8(c, sio_tx_data);
  io_u8(c, sio_rx_data);
  io_u16(c, sio_stat);
  io_u16(c, sio_mode);
  io_u16(c, sio_ctrl);
  io_u16(c, sio_baud);
  c.part_ends[0] = c.pos;

  // Controller.
  io_u8(c, pad_analog);
  io_u8(c, pad_connected);
  io_u32(c, pad_state);
  io_u32(c, selected_slot);
  io_bytes(c, pad_response, sizeof pad_response);
  io_u8(c, pad_response_len);
  io_u8(c, pad_response_idx);
  io_u8(c, pad_current_cmd);
  io_u8(c, pad_in_config);
  u16 type_req = u16(i16(pad_type_req));
  io_u16(c, type_req);
  pad_type_req = i8(i16(type_req));
  c.part_ends[1] = c.pos;

  // Memory card.
  io_u32(c, mc_state);
  io_u32(c, mc_slot);
  io_u8(c, mc_cmd);
  io_u16(c, mc_sector);
  io_u8(c, mc_sector_msb);
  io_u8(c, mc_sector_lsb);
  io_bytes(c, mc_data, sizeof mc_data);
  io_u32(c, mc_data_idx);
  io_u8(c, mc_checksum);
  io_u8(c, mc_flag);
  io_saved_card(c, mc_slots[0]);
  io_saved_card(c, mc_slots[1]);
  io_u32(c, active_device);
  c.part_ends[2] = c.pos;

  // Pacing.
  io_u32(c, g_sio_timing_active);
  io_u32(c, sio_shift_active);
  io_u8(c, sio_shift_byte);
  io_i32(c, sio_shift_remaining);
  io_u32(c, sio_tx_buffered);
  io_u8(c, sio_tx_buffer);
  io_u32(c, sio_shift_ack_irq_en);
  io_u32(c, sio_tx_buffer_ack_irq_en);
  io_u32(c, sio_pending_ack);
  io_i32(c, sio_ack_remaining);
  io_u32(c, sio_pending_ack_irq_en);
  io_u32(c, sio_bus_owner);
  io_u32(c, sio_bus_byte_index);
  io_u32(c, sio_irq_pending);
  io_i32(c, sio_irq_countdown);
  io_u32(c, sio_ack_visible_reads);
  c.part_ends[3] = c.pos;

  // The rest; the rumble fields are absent from the older 537-byte layout.
  io_u8(c, sio_irq_pending_source);
  io_u8(c, sio_irq_pending_slot);
  io_u8(c, sio_irq_pending_delay);
  io_u8(c, sio_irq_pending_mc_state);
  io_u32(c, sio_irq_pending_byte_seq);
  if (c.mode != Mode::Read || c.end == SIO_SNAPSHOT_BYTES) {
    io_bytes(c, pad_rumble_map, sizeof pad_rumble_map);
    io_u8(c, pad_rumble_small);
    io_u8(c, pad_rumble_large);
  }
  c.part_ends[4] = c.pos;
}

Cursor counted() {
  Cursor c = {Mode::Count, nullptr, nullptr, 0, 0, 1, {}};
  // Counting reads the live fields through the same references and leaves them unchanged.
  fields(c);
  return c;
}

}  // namespace

u32 sio_snapshot_bytes() { return counted().pos; }

void sio_snapshot_section_ends(u32 ends[5]) {
  const Cursor c = counted();
  std::memcpy(ends, c.part_ends, sizeof c.part_ends);
}

void sio_snapshot_write(u8 *buffer) {
  if (!buffer) return;
  Cursor c = {Mode::Write, buffer, nullptr, 0, sio_snapshot_bytes(), 1, {}};
  fields(c);
}

// Indexes into the port's buffers stay inside them: a crafted section must not make a later byte
// read or write past the response, sector or slot arrays.
static bool snapshot_values_valid() {
  return pad_response_idx <= sizeof pad_response && mc_slot <= 1 && mc_data_idx <= sizeof mc_data &&
         mc_slots[0].data_idx <= sizeof mc_slots[0].data && mc_slots[1].data_idx <= sizeof mc_slots[1].data;
}

int sio_snapshot_read(const u8 *buffer, u32 length) {
  if (!buffer || (length != SIO_SNAPSHOT_BYTES && length != SIO_SNAPSHOT_BYTES_OLD)) return 0;
  // The fields are read in place; the current state is kept aside so a refused section can be
  // undone completely.
  u8 before[SIO_SNAPSHOT_BYTES];
  sio_snapshot_write(before);
  Cursor c = {Mode::Read, nullptr, buffer, 0, length, 1, {}};
  fields(c);
  if (!c.ok || c.pos != length || !snapshot_values_valid()) {
    Cursor undo = {Mode::Read, nullptr, before, 0, SIO_SNAPSHOT_BYTES, 1, {}};
    fields(undo);
    return 0;
  }
  pad_active_logical = selected_slot > 1 ? 0xFFFFFFFFu : selected_slot;
  if (pad_response_len > sizeof pad_response) pad_protocol_idle();
  sio_trace_seq = sio_irq_pending_byte_seq;
  if (length == SIO_SNAPSHOT_BYTES_OLD) {
    // Saves from before rumble was kept: the usual map, small motor first, then the large.
    const u8 map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(pad_rumble_map, map, sizeof map);
    pad_rumble_small = 0;
    pad_rumble_large = 0;
  }
  return 1;
}
