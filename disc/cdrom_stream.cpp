// CD-ROM sector streaming: ReadN/ReadS streams on the guest clock, the 8-slot sector ring
// drained through the data port and DMA channel 3, the data-ready interrupt with its hold-back
// while the guest is still busy, and the lid sequence of a disc swap.
#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/machine_hooks.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

namespace cdrom_internal {

// Each sector that enters goes to the slot after s_ring_write, and s_ring_read names the slot that
// the DMA functions drain. Equal indices do not mean an empty ring: they mean the newest sector is
// being drained. Whether a slot holds data is told by its size and read_pos.
CdromSlot s_sector_ring[CD_RING_SLOTS];
u32 s_ring_write = 0, s_ring_read = 0;

// A copy of the last sector read, kept even when that sector did not enter the ring. Bytes past
// last_sector_size are zero.
u8 last_sector_buffer[CD_SLOT_BYTES];
i32 last_sector_lba = -1;
u32 last_sector_size = 0, last_sector_frame = 0;
u8 last_sector_mode = 0, last_sector_have_raw = 0, last_sector_raw_mode = 0;
u8 last_sector_xa_file = 0, last_sector_xa_channel = 0, last_sector_xa_submode = 0,
   last_sector_xa_coding = 0;

// There is room for one held-back interrupt. Its status byte and slot are noted at delivery,
// because both can have changed by the time it is presented.
u8 pending_dataready = 0, pending_dataready_stat = 0;
u32 pending_dataready_slot = 0;
u64 pending_present_due = 0;

// The absolute cycle that matches read_delay when a period is set. sector_clock counts down
// read_delay and does not consult this value.
u64 s_cd_timing_next_due = 0;
// Cycles spent waiting for the guest on the sector now due; schedule_next_sector clears it, so
// each scheduled sector gets a fresh allowance.
i32 s_accel_block_accum = 0;

u64 s_ring_dropped = 0, s_ring_starved = 0, s_int1_pended = 0, s_int1_lost = 0,
    s_dataready_fires = 0, s_accel_consumer_waits = 0, s_accel_consumer_wait_cycles = 0,
    s_cd_probe_read_start_count = 0, s_cd_probe_read_start_cycles = 0,
    s_cd_timing_stream_starts = 0;
u64 s_cd_probe_pause_count = 0, s_cd_probe_pause_cycles = 0, s_cd_probe_seek_count = 0,
    s_cd_probe_seek_cycles = 0, s_cd_probe_motor_count = 0, s_cd_probe_motor_cycles = 0,
    s_cd_probe_stop_count = 0, s_cd_probe_stop_cycles = 0;

}  // namespace cdrom_internal

using namespace cdrom_internal;

namespace {

constexpr u16 EVR_CDROM_STREAM = 9;
constexpr u8 EVR_CDROM_DETAIL_STREAM_START = 18;

// Timing-record flags of a sector delivery.
constexpr u8 TIMING_DELIVERED = 0x01;
constexpr u8 TIMING_DMA_REFILL = 0x02;
constexpr u8 TIMING_HELD_BACK = 0x04;
constexpr u8 TIMING_ARMED = 0x10;

// Raw sector layout.
constexpr u32 RAW_HEADER_OFFSET = 12;
constexpr u32 RAW_MODE_OFFSET = 15;
constexpr u32 RAW_SUBHEADER_OFFSET = 16;
constexpr u32 RAW_USER_OFFSET = 24;
constexpr u8 SUBMODE_AUDIO = 0x04;
constexpr u8 SUBMODE_REALTIME = 0x40;

i32 max_i32(i32 a, i32 b) { return a > b ? a : b; }

// A budget of 4 gives a quarter of a frame per sector. Zero or less counts as 1, which also keeps
// the division valid, and a huge budget stops at CD_MIN_PERIOD.
i32 instant_period() {
  const i32 budget = g_instant_max_per_frame > 0 ? g_instant_max_per_frame : 1;
  return max_i32(CD_MIN_PERIOD, CD_FRAME_CYCLES / budget);
}

i32 warm_route_period() {
  if (!cdrom_warm_route_index_valid()) return CD_FRAME_CYCLES / 32;
  const i32 rate = cdrom_warm_route_rate();
  return max_i32(CD_MIN_PERIOD, CD_FRAME_CYCLES / (rate > 0 ? rate : 1));
}

// XA audio and the XA mode bits always run at the drive's own pace.
bool native_pace_required() { return xa_stream_active || (mode_reg & (MODE_XA_ADPCM | MODE_XA_FILTER)); }

// The sector period, with base the native time (2T for the first sector, T for the others).
i32 stream_period(i32 base) {
  if (native_pace_required()) return base;
  if (cdrom_warm_route_active()) return warm_route_period();
  // With a divisor of 4 the first sector waits 2T / 4 = T/2. Divisor 0 must not reach this
  // division; it falls through to the instant pace, which ignores base, so the first sector then
  // waits no longer than the others.
  if (g_disc_speed_divisor != 0) return max_i32(CD_MIN_PERIOD, base / g_disc_speed_divisor);
  return instant_period();
}

// The guest still works on the previous sector: its data-ready interrupt is held back, or an
// interrupt is unacknowledged and no DMA transfer is draining the ring.
bool guest_busy() { return pending_dataready || (irq_flag != 0 && !g_psx_device_hooks.dma_cdrom_transfer_active()); }

// A held-back data-ready interrupt is given about 500 cycles after the guest's acknowledge.
void present_held_dataready() {
  // Zero means that no presentation is scheduled, so it cannot serve as a deadline.
  if (pending_present_due == 0 || psx_cycle_count < pending_present_due) return;
  pending_present_due = 0;
  // The deadline is used up even if another interrupt is outstanding by now; the held one then
  // stays pending until a new deadline is set.
  if (!pending_dataready || irq_flag != 0) return;
  pending_dataready = 0;
  cdrom_reset_response();
  cdrom_push_response(pending_dataready_stat);
  // The read index goes back to the noted slot before the interrupt is raised, so the guest's
  // handler finds the sector this interrupt announces.
  s_ring_read = pending_dataready_slot;
  set_irq(1);
  present_cdrom_irq();
  cdrom_timing_arm_held_back();
  s_dataready_fires++;
}

// Handles one due sector in one of three ways: with an interrupt outstanding and DMA running, the
// ring moves on silently; with an interrupt outstanding and no DMA, the new one is held back;
// otherwise it is raised at once. The read position advances in all three, even for a sector kept
// out of the ring, or the stream would read the same sector again.
void deliver_sector() {
  cdrom_timing_begin_delivery(msf_to_lba(read_min, read_sec, read_sect));
  if (irq_flag != 0 && g_psx_device_hooks.dma_cdrom_transfer_active()) {
    // A running transfer continues into the new sector.
    const int entered = read_sector_at(read_min, read_sec, read_sect);
    cdrom_advance_read_position();
    if (entered) {
      s_ring_read = s_ring_write;
      cdrom_timing_mark_delivery(TIMING_DELIVERED | TIMING_DMA_REFILL);
    }
  } else if (irq_flag != 0) {
    const int entered = read_sector_at(read_min, read_sec, read_sect);
    cdrom_advance_read_position();
    if (entered) {
      s_ring_read = s_ring_write;
      cdrom_timing_mark_delivery(TIMING_DELIVERED | TIMING_HELD_BACK);
      if (pending_dataready) {
        // Only the newest data-ready interrupt survives; the guest never hears of the older one.
        s_int1_lost++;
        trace_cdrom('P', 0, static_cast<u32>(last_sector_lba));
        cdrom_timing_mark_held_lost();
      }
      s_int1_pended++;
      pending_dataready = 1;
      // The status is taken now, so the guest later sees the drive as it was when the sector
      // arrived.
      pending_dataready_stat = stat_reg;
      pending_dataready_slot = s_ring_write;
      cdrom_timing_link_held_back();
    }
  } else {
    const CdromSlot &current = s_sector_ring[s_ring_read];
    // Only a trace: the read index still moves to the new sector below, leaving the unread bytes
    // behind.
    if (cdrom_slot_has_unread(current)) trace_cdrom('O', 0, static_cast<u32>(current.read_pos));
    const int entered = read_sector_at(read_min, read_sec, read_sect);
    cdrom_advance_read_position();
    if (entered) {
      cdrom_reset_response();
      cdrom_push_response(stat_reg);
      s_ring_read = s_ring_write;
      set_irq(1);
      present_cdrom_irq();
      s_dataready_fires++;
      cdrom_timing_mark_delivery(TIMING_DELIVERED | TIMING_ARMED);
    }
  }
}

// Lateness carries over into the next period.
void schedule_next_sector() {
  s_accel_block_accum = 0;
  const i32 p = stream_period(cdrom_sector_period());
  // read_delay is zero or negative here. With p = 1,000 and a delay of -30, the next sector comes
  // after 970 cycles. At -1,500 the sum is still negative, so a full period starts and the missed
  // time is dropped instead of being caught up in a burst.
  read_delay += p;
  if (read_delay <= 0) read_delay = p;
  s_cd_timing_next_due = psx_cycle_count + static_cast<u64>(read_delay);
}

// Delivers at most one sector per call, however large n is. The busy state is sampled once, before
// any delivery.
void sector_clock(u32 n) {
  if (!reading) return;
  const bool busy = guest_busy();
  if (cdrom_warm_route_active() && busy) {
    cdrom_warm_route_note_wait(n);
    return;
  }
  // An accelerated read waits for the guest, but no longer than one native sector time.
  if (!xa_stream_active && (mode_reg & 0x68) == 0 && g_disc_speed_divisor != 1 && busy &&
      s_accel_block_accum < cdrom_sector_period()) {
    s_accel_consumer_waits++;
    s_accel_consumer_wait_cycles += n;
    // read_delay is left alone while waiting, so the sector slips by the cycles waited. Once the
    // allowance is spent the countdown resumes even with a busy guest, and deliver_sector then
    // sorts out the outstanding interrupt.
    s_accel_block_accum += static_cast<i32>(n);
    return;
  }
  if (n > 0) read_delay -= static_cast<i32>(n);
  if (read_delay <= 0) {
    deliver_sector();
    schedule_next_sector();
  }
}

// Lays out one sector as the mode register asks: user data alone, or everything after the sync
// bytes. The address of a made-up header comes from the current read position, so callers must
// advance that position only after reading.
void fill_slot(CdromSlot &slot, const u8 *raw, int have_raw, const u8 *user) {
  std::memset(slot.data, 0, sizeof slot.data);
  if (!(mode_reg & MODE_WHOLE_SECTOR)) {
    std::memcpy(slot.data, user, CD_USER_BYTES);
    slot.size = CD_USER_BYTES;
  } else if (have_raw) {
    std::memcpy(slot.data, raw + RAW_HEADER_OFFSET, CD_SLOT_BYTES);
    slot.size = CD_SLOT_BYTES;
  } else {
    // A cooked image has no header: make the one a raw sector would carry.
    slot.data[0] = bcd_encode(read_min);
    slot.data[1] = bcd_encode(read_sec);
    slot.data[2] = bcd_encode(read_sect);
    slot.data[3] = 2;
    // Bytes 4 to 11, where the subheader belongs, stay zero from the clear above.
    std::memcpy(slot.data + 12, user, CD_USER_BYTES);
    slot.size = static_cast<i32>(12 + CD_USER_BYTES);
  }
  slot.read_pos = 0;
}

}  // namespace

namespace cdrom_internal {

i32 cdrom_sector_period() {
  return (mode_reg & MODE_DOUBLE_SPEED) ? CD_SECTOR_CYCLES_DOUBLE : CD_SECTOR_CYCLES_SINGLE;
}

// Only sizes and positions are cleared; old bytes stay but count as absent. The next sector lands
// in slot 1, since the write index moves before it is used.
void cdrom_empty_ring() {
  for (CdromSlot &slot : s_sector_ring) {
    slot.size = 0;
    slot.read_pos = 0;
  }
  s_ring_write = 0;
  s_ring_read = 0;
}

// The position is held in plain binary, not BCD: 0:59:74 steps to 1:00:00. Minutes have no upper
// limit here.
void cdrom_advance_read_position() {
  if (++read_sect > 74) {
    read_sect = 0;
    if (++read_sec > 59) {
      read_sec = 0;
      read_min++;
    }
  }
}

// Lets a read command join the running stream if no seek target is pending or the target is the
// very next sector. The ring and any held-back interrupt then survive. On 0 nothing has changed,
// and the target is still pending.
int read_continues_current_stream() {
  if (!reading) return 0;
  // The read position counts the lead-in and s_setloc_lba does not, hence the added constant.
  // Position 0:02:16 is 2 * 75 + 16 = 166.
  if (setloc_pending && read_min * 4500 + read_sec * 75 + read_sect != s_setloc_lba + CD_LEAD_IN_SECTORS)
    return 0;
  setloc_pending = 0;
  cdrom_push_response(stat_reg);
  set_irq(3);
  return 1;
}

void start_read_stream(u8 cmd) {
  cdda_stop();
  request_reg &= static_cast<u8>(~REQUEST_WANT_DATA);
  stat_reg &= static_cast<u8>(~STAT_PLAYING);
  cdrom_empty_ring();
  // A held-back interrupt names a slot of the old stream, so it must go together with the ring
  // contents.
  pending_dataready = 0;
  pending_present_due = 0;
  cdrom_timing_clear_link();
  if (mode_reg & MODE_XA_ADPCM) xa_stream_reset_with_spu();
  setloc_pending = 0;
  read_cmd = cmd;
  read_min = seek_min;
  read_sec = seek_sec;
  read_sect = seek_sect;
  const i32 d = stream_period(2 * cdrom_sector_period());
  read_delay = d;
  s_cd_timing_next_due = psx_cycle_count + static_cast<u64>(d);
  s_cd_probe_read_start_count++;
  s_cd_probe_read_start_cycles += static_cast<u64>(d);
  s_cd_timing_stream_starts++;
  reading = 1;
  stat_reg |= STAT_READING;
  g_psx_debug_hooks.event_ring_record_aux(EVR_CDROM_STREAM, EVR_CDROM_DETAIL_STREAM_START, static_cast<u32>(d));
  cdrom_bisect_stream_start(d);
}

// Tries the raw sector, then the cooked one, then falls back to zeros, so a failed read or an
// absent disc still yields a sector and the stream keeps its pace. Returns 1 if the sector entered
// the ring and 0 if it was audio kept out of it; callers raise or hold an interrupt only on 1.
int read_sector_at(i32 minute, i32 second, i32 sector) {
  const i32 lba = msf_to_lba(minute, second, sector);
  u8 raw[CD_RAW_BYTES] = {};
  u8 user[CD_USER_BYTES] = {};
  int have_raw = 0;
  if (iso_handle) {
    // A sector before the start of the image has no data; the reader refuses its address.
    const u32 address = static_cast<u32>(lba);
    if (lba >= 0 && iso_read_raw_sector(iso_handle, address, raw, sizeof raw)) {
      have_raw = 1;
      std::memcpy(user, raw + RAW_USER_OFFSET, CD_USER_BYTES);
    } else if (lba < 0 || !iso_read_sector(iso_handle, address, user, sizeof user)) {
      std::memset(user, 0, sizeof user);
    }
  }
  u8 header[5] = {};
  if (have_raw) {
    // The five bytes are mode, file, channel, submode and coding. They stay zero for a cooked
    // image, so such a sector is never taken for real-time audio in the test below.
    header[0] = raw[RAW_MODE_OFFSET];
    if (header[0] == 2) std::memcpy(header + 1, raw + RAW_SUBHEADER_OFFSET, 4);
  }
  const int xa_taken = maybe_deliver_xa_audio(raw, lba, header);
  int entered = 0;
  if (!xa_taken) {
    const bool realtime_audio = header[0] == 2 && (header[3] & (SUBMODE_REALTIME | SUBMODE_AUDIO)) ==
                                                      (SUBMODE_REALTIME | SUBMODE_AUDIO);
    // With the filter on, real-time audio never reaches the data ring.
    entered = !((mode_reg & MODE_XA_FILTER) && realtime_audio);
  }
  if (entered) {
    const u32 target = (s_ring_write + 1) % CD_RING_SLOTS;
    CdromSlot &slot = s_sector_ring[target];
    // The target is the oldest slot of the ring. It is overwritten even if the guest has not
    // finished it; the loss is only counted.
    if (cdrom_slot_has_unread(slot)) s_ring_dropped++;
    fill_slot(slot, raw, have_raw, user);
    s_ring_write = target;
    std::memcpy(last_sector_buffer, slot.data, static_cast<size_t>(slot.size));
    if (static_cast<u32>(slot.size) < CD_SLOT_BYTES)
      std::memset(last_sector_buffer + slot.size, 0, CD_SLOT_BYTES - static_cast<u32>(slot.size));
    last_sector_size = static_cast<u32>(slot.size);
    cdrom_note_sector_burst();
  } else {
    // A sector kept out of the ring is still recorded, as user data alone whatever the mode.
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    std::memcpy(last_sector_buffer, user, CD_USER_BYTES);
    last_sector_size = CD_USER_BYTES;
  }
  last_sector_lba = lba;
  last_sector_frame = static_cast<u32>(s_frame_count);
  last_sector_mode = mode_reg;
  last_sector_have_raw = static_cast<u8>(have_raw);
  last_sector_raw_mode = header[0];
  last_sector_xa_file = header[1];
  last_sector_xa_channel = header[2];
  last_sector_xa_submode = header[3];
  last_sector_xa_coding = header[4];
  record_sector_history(entered, xa_taken);
  trace_cdrom('S', 0, static_cast<u32>(lba));
  if (!entered)
    trace_cdrom('s', 0,
                static_cast<u32>(header[1]) << 24 | static_cast<u32>(header[2]) << 16 |
                    static_cast<u32>(header[3]) << 8 | header[4]);
  return entered;
}

void cdrom_stream_step(u32 cycles) {
  // This comes first so that a due interrupt is raised before a new sector can replace it. A
  // sector delivered in the same step then finds irq_flag set and is held back in its turn.
  present_held_dataready();
  sector_clock(cycles);
}

u32 cdrom_stream_cycles_to_event() {
  if (!reading || read_delay <= 0) return 0xFFFFFFFFu;
  // A route that waits for the guest does not count down, so its delay is no deadline.
  if (cdrom_warm_route_active() && guest_busy()) return 0xFFFFFFFFu;
  return static_cast<u32>(read_delay);
}

}  // namespace cdrom_internal

int cdrom_dma_ready() {
  if (!(request_reg & REQUEST_WANT_DATA)) return 0;
  const CdromSlot &slot = s_sector_ring[s_ring_read];
  if (slot.size > 0 && slot.size - slot.read_pos >= 4) return 1;
  // Counts polls that find the current slot drained while the newest sector sits in another slot.
  if (!cdrom_slot_has_unread(slot) && s_ring_read != s_ring_write) s_ring_starved++;
  return 0;
}

// Takes four bytes, lowest first: 11 22 33 44 gives 0x44332211. Without a data request, or with
// fewer than four bytes left, it returns 0 and the position stays put.
u32 cdrom_dma_read() {
  if (!(request_reg & REQUEST_WANT_DATA)) return 0;
  CdromSlot &slot = s_sector_ring[s_ring_read];
  if (slot.size <= 0 || slot.size - slot.read_pos < 4) return 0;
  const u8 *p = slot.data + slot.read_pos;
  const u32 word = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 |
                   static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24;
  slot.read_pos += 4;
  static int dma_trace = -1;
  if (psx_env_flag("PSX_CD_DMA_TRACE", &dma_trace)) trace_cdrom('D', 0, word, 4);
  return word;
}

u32 cdrom_dma_sector_word_count() {
  const CdromSlot &slot = s_sector_ring[s_ring_read];
  // The size of the whole sector, not of what is left, rounded up to words: 2,048 bytes give 512.
  // An empty slot is answered from the mode register instead.
  if (slot.size > 0) return static_cast<u32>(slot.size + 3) / 4;
  return (mode_reg & MODE_WHOLE_SECTOR) ? 585u : 512u;
}

void debug_force_cd_reinsert() {
  stat_reg &= 0x7F;
  cdrom_stop_read_and_audio();
  xa_stream_reset_with_spu();
  cdrom_open_lid();
}

int cdrom_replace_disc(const char *path) {
  if (!path || !*path || g_psx_host_hooks.psx_netplay_active()) return 0;
  // The new image is opened before anything is touched, so a bad path leaves the current disc and
  // stream as they were.
  IsoReaderHandle fresh = iso_open(path);
  if (!fresh) return 0;
  stat_reg &= 0x7F;
  cdrom_stop_read_and_audio();
  xa_stream_reset_with_spu();
  request_reg &= static_cast<u8>(~REQUEST_WANT_DATA);
  // Sectors of the old disc must not be drained after the swap.
  cdrom_empty_ring();
  cdrom_swap_disc(fresh, path);
  // Opens the lid after the new image is in place, so the lid sequence runs with the new disc
  // already loaded.
  debug_force_cd_reinsert();
  trace_cdrom('W', 0, iso_sector_count(fresh), static_cast<u8>(iso_track_count(fresh)));
  return 1;
}
