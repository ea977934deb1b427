// The CD-ROM controller's state section. One field list serves the writer, the reader and the
// size count: a cursor walks it over the buffer, checking that each field fits. The reader
// fills a staging record first and applies it only once the whole buffer has been walked.
#include "disc/cdrom_snapshot.h"

#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "disc/cdrom_internal.h"

namespace {

using namespace cdrom_internal;

// Everything the section holds, in section order, as plain values.
struct SnapFields {
  // Signed controller values travel here as their u32 bit patterns: gather casts them in and apply
  // casts them back, so a sector address of -150 is held as 0xFFFFFF6A and returns as -150.
  u8 index, status, request, irq_enable, irq_flag;
  // Deadlines are held as cycles still to run, not as absolute cycle numbers, so they can be set
  // up again from whatever psx_cycle_count is at the load.
  u32 intc_latched, irq_generation, intc_latched_generation, irq_present_cycles;
  u8 param_fifo[CD_FIFO_BYTES];
  u32 param_count;
  u8 response_fifo[CD_FIFO_BYTES];
  u32 response_read, response_count;
  // One slot stands for the whole ring of eight: the slot at s_ring_read when the state was
  // written.
  u8 slot_data[CD_SLOT_BYTES];
  u32 slot_read_pos, slot_has_unread, slot_size;
  u8 last_sector[CD_SLOT_BYTES];
  u32 last_lba, last_size;
  // These twelve bytes and reserved_word are zero in a written section and are not applied on a
  // load, but they take up room in the layout, so removing them would shift every later field.
  u8 reserved_bytes[12];
  u32 reserved_word, last_frame;
  u8 last_mode, last_have_raw, last_raw_mode, last_xa_file, last_xa_channel, last_xa_submode,
      last_xa_coding;
  u8 seek_min, seek_sec, seek_sect;
  u32 setloc_lba, setloc_seek_far, reading, read_min, read_sec, read_sect;
  u8 mode, read_cmd;
  u32 read_delay;
  u8 filter_file, filter_channel, muted;
  u32 cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_end_pending;
  u64 cdda_sectors_played;
  u32 xa_hist_l0, xa_hist_l1, xa_hist_r0, xa_hist_r1;
  u8 xa_file, xa_channel, xa_coding;
  u32 xa_active, divisor, game_divisor, instant_budget;
  u8 pending_kind;
  u32 pending_active, pending_cycles, pending_extra;
  u8 queued_cmd;
  u8 queued_params[CD_FIFO_BYTES];
  u32 queued_param_count, queued_valid;
  u8 dataready_held, dataready_stat;
};

// The direction of a pass over the field list: count only adds up lengths, write copies fields to
// the buffer, read copies the buffer to fields.
enum class Walk { count, write, read };

// Position and outcome of one pass. A field that does not fit clears ok, and each later field is
// then skipped, so a caller can walk the full list and test ok once at the end. out is used only
// by a write pass and in only by a read pass; the other may be null.
struct Cursor {
  Walk walk;
  u8 *out;
  const u8 *in;
  u32 cap;
  u32 pos = 0;
  bool ok = true;

  // True only when the caller must copy n bytes. A count pass advances pos here and answers false,
  // which keeps pst_bytes away from its null buffers.
  bool room(u32 n) {
    if (!ok) return false;
    if (walk == Walk::count) {
      pos += n;
      return false;
    }
    // pos moves only after this test has passed, so it never exceeds cap and the subtraction
    // cannot wrap, as pos + n could for a large n.
    if (cap - pos < n) {
      ok = false;
      return false;
    }
    return true;
  }
};

// p is the source in a write pass and the destination in a read pass, which is why the field
// functions take their values by non-const reference.
void pst_bytes(Cursor &c, u8 *p, u32 n) {
  if (!c.room(n)) return;
  if (c.walk == Walk::write)
    std::memcpy(c.out + c.pos, p, n);
  else
    std::memcpy(p, c.in + c.pos, n);
  c.pos += n;
}

void pst_u8(Cursor &c, u8 &v) { pst_bytes(c, &v, 1); }

// Stored low byte first on any host: 0x12345678 becomes 78 56 34 12. The value is rebuilt from b
// in every pass; in a count or write pass, or when the field does not fit, b is unchanged and v
// gets its own value back.
void pst_u32(Cursor &c, u32 &v) {
  u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
  pst_bytes(c, b, 4);
  v = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
      static_cast<u32>(b[3]) << 24;
}

// Low word first, so the eight bytes are little-endian as a whole.
void pst_u64(Cursor &c, u64 &v) {
  u32 lo = static_cast<u32>(v), hi = static_cast<u32>(v >> 32);
  pst_u32(c, lo);
  pst_u32(c, hi);
  v = static_cast<u64>(hi) << 32 | lo;
}

// The register file opens the section.
void cdrom_snap_head(Cursor &c, SnapFields &f) {
  pst_u8(c, f.index);
  pst_u8(c, f.status);
  pst_u8(c, f.request);
}

// The order and width of these calls are the section's format. Swapping two fields of equal width
// leaves the length as it was, so the length check in cdrom_snapshot_read would still accept older
// states and load them into the wrong fields.
void cdrom_snap_emit(Cursor &c, SnapFields &f) {
  pst_u8(c, f.irq_enable);
  pst_u8(c, f.irq_flag);
  pst_u32(c, f.intc_latched);
  pst_u32(c, f.irq_generation);
  pst_u32(c, f.intc_latched_generation);
  pst_u32(c, f.irq_present_cycles);
  pst_bytes(c, f.param_fifo, CD_FIFO_BYTES);
  pst_u32(c, f.param_count);
  pst_bytes(c, f.response_fifo, CD_FIFO_BYTES);
  pst_u32(c, f.response_read);
  pst_u32(c, f.response_count);
  pst_bytes(c, f.slot_data, CD_SLOT_BYTES);
  pst_u32(c, f.slot_read_pos);
  pst_u32(c, f.slot_has_unread);
  pst_u32(c, f.slot_size);
  pst_bytes(c, f.last_sector, CD_SLOT_BYTES);
  pst_u32(c, f.last_lba);
  pst_u32(c, f.last_size);
  pst_bytes(c, f.reserved_bytes, sizeof f.reserved_bytes);
  pst_u32(c, f.reserved_word);
  pst_u32(c, f.last_frame);
  pst_u8(c, f.last_mode);
  pst_u8(c, f.last_have_raw);
  pst_u8(c, f.last_raw_mode);
  pst_u8(c, f.last_xa_file);
  pst_u8(c, f.last_xa_channel);
  pst_u8(c, f.last_xa_submode);
  pst_u8(c, f.last_xa_coding);
  pst_u8(c, f.seek_min);
  pst_u8(c, f.seek_sec);
  pst_u8(c, f.seek_sect);
  pst_u32(c, f.setloc_lba);
  pst_u32(c, f.setloc_seek_far);
  pst_u32(c, f.reading);
  pst_u32(c, f.read_min);
  pst_u32(c, f.read_sec);
  pst_u32(c, f.read_sect);
  pst_u8(c, f.mode);
  pst_u8(c, f.read_cmd);
  pst_u32(c, f.read_delay);
  pst_u8(c, f.filter_file);
  pst_u8(c, f.filter_channel);
  pst_u8(c, f.muted);
  pst_u32(c, f.cdda_playing);
  pst_u32(c, f.cdda_track);
  pst_u32(c, f.cdda_lba);
  pst_u32(c, f.cdda_delay);
  pst_u32(c, f.cdda_end_pending);
  pst_u64(c, f.cdda_sectors_played);
  pst_u32(c, f.xa_hist_l0);
  pst_u32(c, f.xa_hist_l1);
  pst_u32(c, f.xa_hist_r0);
  pst_u32(c, f.xa_hist_r1);
  pst_u8(c, f.xa_file);
  pst_u8(c, f.xa_channel);
  pst_u8(c, f.xa_coding);
  pst_u32(c, f.xa_active);
  pst_u32(c, f.divisor);
  pst_u32(c, f.game_divisor);
  pst_u32(c, f.instant_budget);
  pst_u8(c, f.pending_kind);
  pst_u32(c, f.pending_active);
  pst_u32(c, f.pending_cycles);
  pst_u32(c, f.pending_extra);
  pst_u8(c, f.queued_cmd);
  pst_bytes(c, f.queued_params, CD_FIFO_BYTES);
  pst_u32(c, f.queued_param_count);
  pst_u32(c, f.queued_valid);
  pst_u8(c, f.dataready_held);
  pst_u8(c, f.dataready_stat);
}

// The result is the section's length after a complete pass, or the position of the first field
// that did not fit.
u32 walk_fields(Cursor &c, SnapFields &f) {
  cdrom_snap_head(c, f);
  cdrom_snap_emit(c, f);
  return c.pos;
}

// Turns an absolute due cycle into cycles still to run: due 5000 at cycle 4200 gives 800. No
// deadline (0) and one already reached both give 0, and a longer distance is capped at 0x7FFFFFFF
// so that it stays positive as an i32.
u32 distance_from_now(u64 due) {
  const u64 now = psx_cycle_count;
  if (due == 0 || due <= now) return 0;
  const u64 d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(d);
}

// Starts from an all-zero record, so the reserved fields and the unused tail of the slot data are
// the same in every section written.
void gather(SnapFields &f) {
  f = SnapFields{};
  f.index = index_reg;
  f.status = stat_reg;
  f.request = request_reg;
  f.irq_enable = irq_enable;
  f.irq_flag = irq_flag;
  f.intc_latched = static_cast<u32>(cdrom_intc_request_latched);
  f.irq_generation = cdrom_irq_generation;
  f.intc_latched_generation = cdrom_intc_latched_generation;
  f.irq_present_cycles = distance_from_now(cdrom_irq_present_due);
  std::memcpy(f.param_fifo, param_fifo, CD_FIFO_BYTES);
  f.param_count = static_cast<u32>(param_count);
  std::memcpy(f.response_fifo, response_fifo, CD_FIFO_BYTES);
  f.response_read = static_cast<u32>(response_read);
  f.response_count = static_cast<u32>(response_count);
  const CdromSlot &slot = s_sector_ring[s_ring_read];
  // Only the bytes of the sector the slot holds: an emptied slot keeps whatever sector was in it
  // before, which nothing can read any more, and two runs at the same point would differ by it.
  const u32 held = slot.size > 0 ? std::min(static_cast<u32>(slot.size), CD_SLOT_BYTES) : 0;
  // A 2048-byte sector fills the first 2048 bytes of the field and leaves the other 292 zero.
  std::memcpy(f.slot_data, slot.data, held);
  f.slot_read_pos = static_cast<u32>(slot.read_pos);
  // Follows from the size and the read position, the two values apply restores the slot from.
  f.slot_has_unread = slot.size >= 1 && slot.read_pos < slot.size ? 1 : 0;
  f.slot_size = static_cast<u32>(slot.size);
  std::memcpy(f.last_sector, last_sector_buffer, CD_SLOT_BYTES);
  f.last_lba = static_cast<u32>(last_sector_lba);
  f.last_size = last_sector_size;
  // The frame counter is host-side time: storing it would make identical guest states differ.
  f.last_frame = 0;
  f.last_mode = last_sector_mode;
  f.last_have_raw = last_sector_have_raw;
  f.last_raw_mode = last_sector_raw_mode;
  f.last_xa_file = last_sector_xa_file;
  f.last_xa_channel = last_sector_xa_channel;
  f.last_xa_submode = last_sector_xa_submode;
  f.last_xa_coding = last_sector_xa_coding;
  f.seek_min = seek_min;
  f.seek_sec = seek_sec;
  f.seek_sect = seek_sect;
  f.setloc_lba = static_cast<u32>(s_setloc_lba);
  f.setloc_seek_far = setloc_seek_far;
  f.reading = reading;
  f.read_min = static_cast<u32>(read_min);
  f.read_sec = static_cast<u32>(read_sec);
  f.read_sect = static_cast<u32>(read_sect);
  f.mode = mode_reg;
  f.read_cmd = read_cmd;
  // Already a countdown in cycles, so it needs no conversion from an absolute cycle.
  f.read_delay = static_cast<u32>(read_delay);
  CdromAudioSnapState a{};
  cdrom_audio_save_state(&a);
  f.filter_file = a.filter_file;
  f.filter_channel = a.filter_channel;
  f.muted = a.muted;
  f.cdda_playing = a.cdda_playing;
  f.cdda_track = a.cdda_track;
  f.cdda_lba = static_cast<u32>(a.cdda_lba);
  f.cdda_delay = static_cast<u32>(a.cdda_delay);
  f.cdda_end_pending = a.cdda_data_end_pending;
  f.cdda_sectors_played = a.cdda_sectors_played;
  f.xa_hist_l0 = static_cast<u32>(a.xa_hist_l[0]);
  f.xa_hist_l1 = static_cast<u32>(a.xa_hist_l[1]);
  f.xa_hist_r0 = static_cast<u32>(a.xa_hist_r[0]);
  f.xa_hist_r1 = static_cast<u32>(a.xa_hist_r[1]);
  f.xa_file = a.xa_stream_file;
  f.xa_channel = a.xa_stream_channel;
  f.xa_coding = a.xa_stream_coding;
  f.xa_active = a.xa_stream_active;
  f.divisor = static_cast<u32>(g_disc_speed_divisor);
  f.game_divisor = static_cast<u32>(g_game_divisor);
  f.instant_budget = static_cast<u32>(g_instant_max_per_frame);
  f.pending_kind = pending.kind;
  f.pending_active = pending.active;
  // An inactive event may still carry an old due cycle; writing 0 keeps that out of the section.
  f.pending_cycles = pending.active ? distance_from_now(pending.due) : 0;
  f.pending_extra = pending.extra;
  f.queued_cmd = queued_cmd.cmd;
  std::memcpy(f.queued_params, queued_cmd.params, CD_FIFO_BYTES);
  f.queued_param_count = static_cast<u32>(queued_cmd.param_count);
  f.queued_valid = queued_cmd.valid;
  f.dataready_held = pending_dataready;
  f.dataready_stat = pending_dataready_stat;
}

// Counts that index the FIFOs are kept within them, so a damaged state can never make a later
// port access read or write past a FIFO.
i32 fifo_count(u32 v) { return v > CD_FIFO_BYTES ? static_cast<i32>(CD_FIFO_BYTES) : static_cast<i32>(v); }

// A read position outside the disc's minute:second:sector range restarts at 0, so that the
// sector arithmetic never overflows.
i32 msf_field(u32 v, u32 limit) { return v < limit ? static_cast<i32>(v) : 0; }

// Copies a fully read record into the live controller. values_valid must have accepted it first:
// addresses and countdowns are taken as they are here, while FIFO counts, slot sizes and the read
// position are brought into range on the way.
void apply(const SnapFields &f) {
  const u64 now = psx_cycle_count;
  index_reg = f.index;
  stat_reg = f.status;
  request_reg = f.request;
  irq_enable = f.irq_enable;
  irq_flag = f.irq_flag;
  cdrom_intc_request_latched = static_cast<i32>(f.intc_latched);
  cdrom_irq_generation = f.irq_generation;
  cdrom_intc_latched_generation = f.intc_latched_generation;
  // A distance of 0 restores as no deadline, since 0 is how this variable says that none is set.
  cdrom_irq_present_due = f.irq_present_cycles > 0 ? now + f.irq_present_cycles : 0;
  std::memcpy(param_fifo, f.param_fifo, CD_FIFO_BYTES);
  // The comparison is unsigned, so a count saved as 0xFFFFFFFF becomes 16 and not -1.
  param_count = fifo_count(f.param_count);
  std::memcpy(response_fifo, f.response_fifo, CD_FIFO_BYTES);
  response_count = fifo_count(f.response_count);
  response_read = fifo_count(f.response_read);

  // Only the sector the guest is reading comes back, in slot 0.
  cdrom_empty_ring();
  CdromSlot &slot = s_sector_ring[0];
  std::memcpy(slot.data, f.slot_data, CD_SLOT_BYTES);
  // A size outside 0 to 2340 empties the slot, and the position is then checked against the
  // corrected size: size 3000 with position 12 ends as 0 and 0. A position equal to the size is
  // kept, as that is a sector read to its end.
  i32 size = static_cast<i32>(f.slot_size);
  if (size < 0 || size > static_cast<i32>(CD_SLOT_BYTES)) size = 0;
  i32 pos = static_cast<i32>(f.slot_read_pos);
  if (pos < 0 || pos > size) pos = 0;
  slot.size = size;
  slot.read_pos = pos;
  // The restored sector lies in slot 0, so a held-back data-ready interrupt must refer to that
  // slot.
  pending_dataready_slot = 0;
  pending_present_due = 0;

  std::memcpy(last_sector_buffer, f.last_sector, CD_SLOT_BYTES);
  last_sector_lba = static_cast<i32>(f.last_lba);
  // The size may not exceed last_sector_buffer, which holds CD_SLOT_BYTES.
  last_sector_size = f.last_size > CD_SLOT_BYTES ? CD_SLOT_BYTES : f.last_size;
  last_sector_frame = f.last_frame;
  last_sector_mode = f.last_mode;
  last_sector_have_raw = f.last_have_raw;
  last_sector_raw_mode = f.last_raw_mode;
  last_sector_xa_file = f.last_xa_file;
  last_sector_xa_channel = f.last_xa_channel;
  last_sector_xa_submode = f.last_xa_submode;
  last_sector_xa_coding = f.last_xa_coding;
  seek_min = f.seek_min;
  seek_sec = f.seek_sec;
  seek_sect = f.seek_sect;
  s_setloc_lba = static_cast<i32>(f.setloc_lba);
  setloc_seek_far = f.setloc_seek_far;
  setloc_pending = 0;
  reading = f.reading;
  // Each field is checked by itself: minutes 0 to 99, seconds 0 to 59, sectors 0 to 74. A saved
  // sector of 75 becomes 0 with the minute and second kept, and a negative value fails the
  // unsigned comparison and becomes 0 too.
  read_min = msf_field(f.read_min, 100);
  read_sec = msf_field(f.read_sec, 60);
  read_sect = msf_field(f.read_sect, 75);
  mode_reg = f.mode;
  read_cmd = f.read_cmd;
  read_delay = static_cast<i32>(f.read_delay);

  CdromAudioSnapState a{};
  a.filter_file = f.filter_file;
  a.filter_channel = f.filter_channel;
  a.muted = f.muted;
  a.cdda_playing = f.cdda_playing;
  a.cdda_track = f.cdda_track;
  a.cdda_lba = static_cast<i32>(f.cdda_lba);
  a.cdda_delay = static_cast<i32>(f.cdda_delay);
  a.cdda_data_end_pending = f.cdda_end_pending;
  a.cdda_sectors_played = f.cdda_sectors_played;
  a.xa_hist_l[0] = static_cast<i32>(f.xa_hist_l0);
  a.xa_hist_l[1] = static_cast<i32>(f.xa_hist_l1);
  a.xa_hist_r[0] = static_cast<i32>(f.xa_hist_r0);
  a.xa_hist_r[1] = static_cast<i32>(f.xa_hist_r1);
  a.xa_stream_file = f.xa_file;
  a.xa_stream_channel = f.xa_channel;
  a.xa_stream_coding = f.xa_coding;
  a.xa_stream_active = f.xa_active;
  cdrom_audio_load_state(a);

  g_disc_speed_divisor = static_cast<i32>(f.divisor);
  g_game_divisor = static_cast<i32>(f.game_divisor);
  g_instant_max_per_frame = static_cast<i32>(f.instant_budget);
  pending.kind = f.pending_kind;
  pending.active = f.pending_active;
  // Unlike the interrupt deadline, a distance of 0 is meaningful here because active is saved
  // separately: the event falls due at the current cycle. With 800 left at cycle 10,000 it is due
  // at 10,800.
  pending.due = f.pending_active ? now + f.pending_cycles : 0;
  pending.extra = f.pending_extra;
  queued_cmd = CdromQueuedCommand{};
  queued_cmd.cmd = f.queued_cmd;
  std::memcpy(queued_cmd.params, f.queued_params, CD_FIFO_BYTES);
  queued_cmd.param_count = fifo_count(f.queued_param_count);
  queued_cmd.valid = f.queued_valid;
  pending_dataready = f.dataready_held;
  pending_dataready_stat = f.dataready_stat;

  // The sector deadline is not in the section; it is worked out from the read countdown. No read
  // means no deadline.
  if (!reading)
    s_cd_timing_next_due = 0;
  else if (read_delay > 0)
    s_cd_timing_next_due = now + static_cast<u64>(read_delay);

  // This section has no lid fields, so the lid is inferred from the status byte.
  // cdrom_media_snapshot_read replaces the result with the recorded lid when it runs afterwards.
  s_lid = CdromLid{};
  s_lid_irq_pending = 0;
  if (iso_handle) {
    // Both bits are needed: status 0x13 masks to 0x11 and matches, while 0x12 has only the shell
    // bit and takes the branch below.
    if ((stat_reg & (STAT_ERROR | STAT_SHELL_OPEN)) == (STAT_ERROR | STAT_SHELL_OPEN)) {
      // The lid sequence was under way: it starts over and closes two seconds from now.
      s_lid.due = now + CD_LID_CLOSE_CYCLES;
      s_lid.closing = 1;
      s_lid.shell_open_seen = 1;
    } else if (stat_reg & STAT_SHELL_OPEN) {
      // The opening is still to be reported, but no closing is scheduled.
      s_lid.shell_open_seen = 1;
    }
  }
}

}  // namespace

// Runs the field list without a buffer. Each field has a fixed length, so the result does not
// depend on the controller's state.
u32 cdrom_snapshot_bytes() {
  SnapFields f{};
  Cursor c{Walk::count, nullptr, nullptr, 0};
  return walk_fields(c, f);
}

// The buffer must hold cdrom_snapshot_bytes() bytes: the cursor's limit comes from that count, so
// a shorter buffer would not be noticed here.
void cdrom_snapshot_write(u8 *buffer) {
  if (!buffer) return;
  SnapFields f{};
  gather(f);
  Cursor c{Walk::write, buffer, nullptr, cdrom_snapshot_bytes()};
  walk_fields(c, f);
}

namespace {

bool within(i64 v, i64 lo, i64 hi) { return v >= lo && v <= hi; }

// The sector addresses and the countdowns are added to as the drive runs: only values the drive
// reaches are taken (an address within what an MSF time spans, a countdown far below a second of
// cycles times a thousand), so that a crafted one cannot overflow them.
bool values_valid(const SnapFields &f) {
  // 450,000 sectors, the span of 100 minutes.
  constexpr i64 kMsfSectors = 100 * 60 * 75;
  constexpr i64 kDelayLimit = i64{1} << 30;
  // Cast to signed before the test, because addresses in the lead-in are negative: position
  // 00:00:00 is -150, which as a u32 would look far out of range.
  const i32 lbas[] = {static_cast<i32>(f.last_lba), static_cast<i32>(f.setloc_lba), static_cast<i32>(f.cdda_lba)};
  for (i32 lba : lbas)
    if (!within(lba, -kMsfSectors, kMsfSectors)) return false;
  // With a magnitude of at most 2^30, a countdown can still have nearly as much again added or
  // subtracted within an i32.
  return within(static_cast<i32>(f.read_delay), -kDelayLimit, kDelayLimit) &&
         within(static_cast<i32>(f.cdda_delay), -kDelayLimit, kDelayLimit);
}

}  // namespace

// Returns 1 once the state is applied, or 0 with the controller untouched. The length must match
// exactly, unlike the media section, which accepts longer payloads.
int cdrom_snapshot_read(const u8 *buffer, u32 length) {
  if (!buffer || length == 0 || length != cdrom_snapshot_bytes()) return 0;
  SnapFields f{};
  Cursor c{Walk::read, nullptr, buffer, length};
  walk_fields(c, f);
  // Only a failed walk or an address or countdown out of range refuses the state; other
  // out-of-range values are corrected in apply.
  if (!c.ok || !values_valid(f)) return 0;
  apply(f);
  return 1;
}

// Sets the sector deadline again from the current psx_cycle_count, for use when the cycle counter
// has changed since apply ran. It also clears the lid, so a lid restored by
// cdrom_media_snapshot_read survives only if that call comes after this one.
void cdrom_resync_deadlines_after_restore() {
  if (reading) {
    // With 225,792 cycles left on the countdown, the next sector is due that many cycles after the
    // present count.
    if (read_delay > 0) s_cd_timing_next_due = psx_cycle_count + static_cast<u64>(read_delay);
  } else {
    s_cd_timing_next_due = 0;
  }
  s_lid = CdromLid{};
  s_lid_irq_pending = 0;
}
