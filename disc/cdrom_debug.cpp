// Diagnostics of the CD-ROM controller: the trace ring, the command, sector and timing
// histories, the cycle probes' summary, the debug record and the bisect logs.
#include "disc/cdrom_debug.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/machine_hooks.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/debug_state.h"
#include "core/frame_counter.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

namespace {

using namespace cdrom_internal;

// Each ring has a counter that is both the total written and the next sequence number. The entry
// for sequence s sits at s modulo the ring size, so old entries are overwritten without any
// shifting.
CdromTraceEntry s_trace[CDROM_TRACE_RING];
u64 s_trace_seq = 0;
CdromCommandRecord s_command_history[CDROM_COMMAND_RING];
u64 s_command_history_seq = 0;
CdromSectorRecord s_sector_history[CDROM_SECTOR_RING];
u64 s_sector_history_seq = 0;
CdromTimingRecord s_cd_timing[CDROM_TIMING_RING];
u64 s_cd_timing_total = 0;
// These links name timing records by sequence number, with -1 for none: the one whose interrupt
// was last armed, the one held back, and the one last begun. Numbers are used instead of pointers
// so that timing_at can notice when a record has been overwritten.
i64 s_cd_timing_irq_seq = -1;
i64 s_cd_timing_pending_seq = -1;
i64 s_cd_timing_current_seq = -1;
// cdrom_timing_reset stores the current total and cycle here, and the statistics count from these
// marks.
u64 s_cd_timing_reset_seq = 0;
u64 s_cd_timing_reset_cycle = 0;

// The flags combine in one record as a sector moves on: it can be delivered and held back first,
// then armed, then exposed or lost.
constexpr u8 TIMING_DELIVERED = 0x01;
constexpr u8 TIMING_DMA_REFILL = 0x02;
constexpr u8 TIMING_HELD_BACK = 0x04;
constexpr u8 TIMING_HELD_LOST = 0x08;
constexpr u8 TIMING_ARMED = 0x10;
constexpr u8 TIMING_EXPOSED = 0x20;
// One sector time at single speed: an exposure later than that means a sector was missed.
constexpr u64 ONE_X_SECTOR_CYCLES = 451584;

// Returns 0 both for no deadline and for one already reached. The cap at 0x7FFFFFFF lets callers
// cast the result to int without it turning negative.
u32 cycles_until(u64 due) {
  const u64 now = psx_cycle_count;
  if (due == 0 || due <= now) return 0;
  const u64 d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(d);
}

// Finds a record by sequence number, or returns null if it was never written or has left the ring.
// With T records written, T - 1 down to T - CDROM_TIMING_RING can be found. The pointer leads into
// the ring, so it should not be kept across later deliveries.
CdromTimingRecord *timing_at(i64 seq) {
  if (seq < 0) return nullptr;
  const u64 s = static_cast<u64>(seq);
  if (s >= s_cd_timing_total || s_cd_timing_total - s > CDROM_TIMING_RING) return nullptr;
  CdromTimingRecord &r = s_cd_timing[s % CDROM_TIMING_RING];
  // Confirms that the slot really holds the requested record before a caller changes it.
  return r.seq == s ? &r : nullptr;
}

// Declared separately to carry the format attribute, which lets the compiler check the arguments
// against the format string.
void append(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *fmt, ...) {
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, which may exceed the buffer. Only
  // the 159 characters that fit are appended then, and a negative error result adds nothing.
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// The bytes 0x02 and 0x1a become "02,1a". An empty list becomes "-", so a log field is never
// blank.
std::string hex_bytes(const u8 *p, i32 n) {
  if (n <= 0) return "-";
  std::string s;
  for (i32 i = 0; i < n; ++i) append(s, i ? ",%02x" : "%02x", p[i]);
  return s;
}

}  // namespace

namespace cdrom_internal {

// Stores the controller state as it is at the moment of the call. exec_command traces 'C' before
// it runs the command, so that entry shows the state the command met, not its result.
void trace_cdrom(u8 kind, u32 a, u32 b, u8 extra) {
  CdromTraceEntry &e = s_trace[s_trace_seq % CDROM_TRACE_RING];
  const CdromSlot &slot = s_sector_ring[s_ring_read];
  e.seq = s_trace_seq++;
  e.a = a;
  e.b = b;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.frame = static_cast<u32>(s_frame_count);
  e.istat = i_stat;
  e.kind = kind;
  e.extra = extra;
  e.index = index_reg;
  e.status = stat_reg;
  e.irq_enable = irq_enable;
  // For kind 'I' the flag value comes from b, the caller's argument, rather than from the
  // register.
  e.irq_flag = kind == 'I' ? static_cast<u8>(b) : irq_flag;
  e.param_count = static_cast<u8>(param_count);
  e.response_read = static_cast<u8>(response_read);
  e.response_count = static_cast<u8>(response_count);
  e.slot_has_unread = static_cast<u8>(cdrom_slot_has_unread(slot));
  e.request = request_reg;
  e.mode = mode_reg;
  e.pending_kind = pending.kind;
  e.pending_active = static_cast<u8>(pending.active ? 1 : 0);
  e.reading = static_cast<u8>(reading ? 1 : 0);
  e.read_cmd = read_cmd;
  e.slot_read_pos = static_cast<u32>(slot.read_pos);
  e.slot_size = static_cast<u32>(slot.size);
  // An inactive slot reports 0 cycles, although pending_kind still shows the last kind stored.
  e.pending_cycles = pending.active ? cycles_until(pending.due) : 0;
  e.read_delay = static_cast<u32>(read_delay);
}

// exec_command calls this after the command ran and its interrupt was presented, so the registers
// here show the outcome, unlike the 'C' trace entry.
void record_command_history(u8 kind, u8 cmd, const u8 *params, i32 count) {
  CdromCommandRecord &r = s_command_history[s_command_history_seq % CDROM_COMMAND_RING];
  // The slot is reset first, so that parameters of the entry it replaces do not remain behind a
  // shorter list.
  r = CdromCommandRecord{};
  r.seq = s_command_history_seq++;
  r.cycle = psx_cycle_count;
  r.frame = static_cast<u32>(s_frame_count);
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.istat = i_stat;
  r.kind = kind;
  r.cmd = cmd;
  if (count < 0) count = 0;
  // Limits the copy into r.params below; a longer list is recorded as 16 bytes.
  if (count > 16) count = 16;
  r.param_count = static_cast<u8>(count);
  if (params && count > 0) std::memcpy(r.params, params, static_cast<size_t>(count));
  r.status = stat_reg;
  r.request = request_reg;
  r.irq_enable = irq_enable;
  r.irq_flag = irq_flag;
  r.mode = mode_reg;
  r.seek_min = seek_min;
  r.seek_sec = seek_sec;
  r.seek_sect = seek_sect;
  r.read_min = static_cast<u8>(read_min);
  r.read_sec = static_cast<u8>(read_sec);
  r.read_sect = static_cast<u8>(read_sect);
  r.read_cmd = read_cmd;
  r.reading = static_cast<u8>(reading ? 1 : 0);
  r.pending_kind = pending.kind;
  r.pending_active = static_cast<u8>(pending.active ? 1 : 0);
  r.queued_cmd = queued_cmd.cmd;
  r.queued_valid = static_cast<u8>(queued_cmd.valid ? 1 : 0);
}

// Called after the sector's bytes reached the ring slot (or were kept out of it) and the
// last-sector copy was updated.
void record_sector_history(int entered, int xa_taken) {
  CdromSectorRecord &r = s_sector_history[s_sector_history_seq % CDROM_SECTOR_RING];
  r = CdromSectorRecord{};
  r.seq = s_sector_history_seq++;
  r.lba = static_cast<u32>(last_sector_lba);
  r.frame = last_sector_frame;
  r.mode = mode_reg;
  r.have_raw = last_sector_have_raw;
  r.raw_mode = last_sector_raw_mode;
  r.xa_file = last_sector_xa_file;
  r.xa_channel = last_sector_xa_channel;
  r.xa_submode = last_sector_xa_submode;
  r.xa_coding = last_sector_xa_coding;
  r.entered = static_cast<u8>(entered ? 1 : 0);
  r.xa_taken = static_cast<u8>(xa_taken ? 1 : 0);
  r.kept_out = static_cast<u8>(entered ? 0 : 1);
  // A sector kept out of the ring is listed with the plain user data size, whatever
  // last_sector_size says.
  r.size = entered ? last_sector_size : CD_USER_BYTES;
  // Only the start of the sector is kept, as much as r.bytes holds. bytes_len tells how much of it
  // is valid, since a short sector fills less.
  const u32 n = last_sector_size < sizeof r.bytes ? last_sector_size : static_cast<u32>(sizeof r.bytes);
  r.bytes_len = static_cast<u16>(n);
  std::memcpy(r.bytes, last_sector_buffer, n);
}

// Opens the record for one sector and makes it current. It must run before the other timing calls
// for that sector, because they find the record through s_cd_timing_current_seq.
void cdrom_timing_begin_delivery(i32 lba) {
  CdromTimingRecord &r = s_cd_timing[s_cd_timing_total % CDROM_TIMING_RING];
  r = CdromTimingRecord{};
  r.seq = s_cd_timing_total;
  r.actual = psx_cycle_count;
  // Without a planned time the actual one is used, so such a sector counts as exactly on schedule
  // in the statistics.
  r.scheduled = s_cd_timing_next_due != 0 ? s_cd_timing_next_due : r.actual;
  r.frame = static_cast<u32>(s_frame_count);
  r.lba = lba;
  s_cd_timing_current_seq = static_cast<i64>(s_cd_timing_total);
  s_cd_timing_total++;
}

void cdrom_timing_mark_delivery(u8 flags) {
  CdromTimingRecord *r = timing_at(s_cd_timing_current_seq);
  if (!r) return;
  // Flags are added, not replaced, so several calls can describe the same delivery.
  r->flags |= flags;
  if (flags & TIMING_ARMED) {
    r->armed = psx_cycle_count;
    s_cd_timing_irq_seq = s_cd_timing_current_seq;
  }
}

// Remembers the held-back sector separately, because the next delivery will move the current link
// on to its own record.
void cdrom_timing_link_held_back() { s_cd_timing_pending_seq = s_cd_timing_current_seq; }
void cdrom_timing_clear_link() { s_cd_timing_pending_seq = -1; }

// Marks the held record as lost but keeps the link; a new link or cdrom_timing_clear_link replaces
// it.
void cdrom_timing_mark_held_lost() {
  if (CdromTimingRecord *r = timing_at(s_cd_timing_pending_seq)) r->flags |= TIMING_HELD_LOST;
}

// Arms the interrupt of a sector that had to wait. Its record becomes the interrupt record, so the
// exposure that follows is credited to it and not to a newer delivery.
void cdrom_timing_arm_held_back() {
  if (CdromTimingRecord *r = timing_at(s_cd_timing_pending_seq)) {
    r->flags |= TIMING_ARMED;
    r->armed = psx_cycle_count;
    s_cd_timing_irq_seq = s_cd_timing_pending_seq;
  }
  // The link is dropped even when the record has already left the ring, so the same sector cannot
  // be armed twice through it.
  s_cd_timing_pending_seq = -1;
}

void cdrom_timing_note_exposed() {
  CdromTimingRecord *r = timing_at(s_cd_timing_irq_seq);
  // Only the first exposure is timed. Later calls for the same interrupt leave the stamp alone.
  if (!r || (r->flags & TIMING_EXPOSED)) return;
  r->flags |= TIMING_EXPOSED;
  r->exposed = psx_cycle_count;
}

// A controller reset starts the trace and the two histories afresh; timing records and probes
// span resets so that a whole session can be measured.
void cdrom_reset_diagnostics() {
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  cdrom_debug_clear_sector_history();
}

void cdrom_bisect_command(const char *label, u8 cmd, const u8 *params, i32 count) {
  // Leaves before any formatting unless the host reports that the bisect log is active, so normal
  // runs pay only for this check.
  if (!g_psx_host_hooks.psx_netplay_cd_bisect_active()) return;
  if (count < 0) count = 0;
  if (count > 16) count = 16;
  // The response count is limited to 16 before hex_bytes reads that many bytes from the FIFO.
  i32 rn = response_count;
  if (rn < 0) rn = 0;
  if (rn > 16) rn = 16;
  const i32 seek_lba = msf_to_lba(seek_min, seek_sec, seek_sect);
  int tracks = 0;
  int td_lba = -1;
  // For GetTN (0x13) and GetTD (0x14) the disc lookup is repeated, so the log shows the values
  // behind the answer. Otherwise tracks stays 0 and td_lba stays -1.
  if (cmd == 0x13 && iso_handle) tracks = static_cast<int>(iso_track_count(iso_handle));
  if (cmd == 0x14 && count > 0 && iso_handle) {
    const u8 t = bcd_decode(params[0]);
    // Follows the same rule as cmd_gettd: track 0 or 0xAA stands for the end of the disc. The two
    // places must agree, or the log would differ from the response.
    if (t == 0 || params[0] == 0xAA)
      td_lba = static_cast<int>(iso_sector_count(iso_handle));
    else
      td_lba = static_cast<int>(iso_track_start_lba(iso_handle, t));
  }
  // The strings made by hex_bytes are temporaries that live until the whole call ends, which is
  // why their c_str pointers can be passed directly.
  std::fprintf(stderr,
               "vantrel: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
               "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
               "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
               label, static_cast<unsigned>(g_psx_host_hooks.psx_netplay_sim_tick()),
               static_cast<unsigned long long>(psx_cycle_count), interrupts_get_cycles_since_vblank(), cmd, count,
               hex_bytes(params, params ? count : 0).c_str(), stat_reg, rn, hex_bytes(response_fifo, rn).c_str(),
               irq_flag, mode_reg, reading ? 1 : 0, pending.active ? 1 : 0,
               static_cast<int>(pending.active ? cycles_until(pending.due) : 0), pending.active ? pending.kind : 0,
               seek_min, seek_sec, seek_sect, seek_lba, read_min, read_sec, read_sect, tracks, td_lba,
               g_psx_host_hooks.psx_netplay_is_resimulating() ? 1 : 0);
  std::fflush(stderr);
}

void cdrom_bisect_stream_start(i32 first_delay) {
  // Static, so whatever psx_env_flag leaves in it carries over to the next call.
  static int bisect = -1;
  if (!psx_env_flag("PSX_RB_CD_BISECT", &bisect)) return;
  // The seek field prints the read position here, whereas cdrom_bisect_command prints the seek
  // target under that name.
  std::fprintf(stderr,
               "vantrel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
               "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
               static_cast<unsigned long long>(psx_cycle_count), interrupts_get_cycles_since_vblank(),
               first_delay, mode_reg, g_disc_speed_divisor, read_cmd,
               msf_to_lba(read_min, read_sec, read_sect), read_min, read_sec, read_sect, irq_flag,
               static_cast<int>(cycles_until(cdrom_irq_present_due)));
  std::fflush(stderr);
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

void cdrom_debug_snapshot(CdromDebugState *out) {
  if (!out) return;
  *out = CdromDebugState{};
  out->trace_seq = s_trace_seq;
  const CdromSlot &slot = s_sector_ring[s_ring_read];
  out->index = index_reg;
  out->status = stat_reg;
  out->request = request_reg;
  out->irq_enable = irq_enable;
  out->irq_flag = irq_flag;
  out->mode = mode_reg;
  out->seek_min = seek_min;
  out->seek_sec = seek_sec;
  out->seek_sect = seek_sect;
  out->pending_kind = pending.kind;
  out->queued_cmd = queued_cmd.cmd;
  out->queued_valid = queued_cmd.valid ? 1 : 0;
  out->queued_param_count = static_cast<u8>(queued_cmd.param_count);
  out->disc_present = static_cast<u32>(cdrom_has_disc());
  out->param_count = static_cast<u32>(param_count);
  out->response_read = static_cast<u32>(response_read);
  out->response_count = static_cast<u32>(response_count);
  out->slot_read_pos = static_cast<u32>(slot.read_pos);
  // A negative read position counts as the start of the slot, so the slot then has unread data
  // whenever its size is above zero.
  const i32 pos = slot.read_pos > 0 ? slot.read_pos : 0;
  out->slot_has_unread = pos < slot.size ? 1 : 0;
  out->slot_size = static_cast<u32>(slot.size);
  out->reading = reading;
  out->read_min = static_cast<u32>(read_min);
  out->read_sec = static_cast<u32>(read_sec);
  out->read_sect = static_cast<u32>(read_sect);
  out->read_cmd = read_cmd;
  out->filter_file = filter_file;
  out->filter_channel = filter_channel;
  out->muted = cd_muted;
  out->read_delay = static_cast<u32>(read_delay);
  out->irq_present_cycles = cycles_until(cdrom_irq_present_due);
  out->pending_active = pending.active;
  out->pending_cycles = pending.active ? cycles_until(pending.due) : 0;
  out->pending_extra = pending.extra;
  out->divisor = static_cast<u32>(g_disc_speed_divisor);
  out->istat = i_stat;
  // The cast turns a negative position, meaning no sector yet, into a large unsigned number: -1
  // reads as 0xFFFFFFFF.
  out->last_sector_lba = static_cast<u32>(last_sector_lba);
  out->last_sector_size = last_sector_size;
  out->last_sector_frame = last_sector_frame;
  out->last_sector_mode = last_sector_mode;
  out->last_sector_have_raw = last_sector_have_raw;
  out->int1_pended = s_int1_pended;
  out->int1_lost = s_int1_lost;
  out->ring_starved = s_ring_starved;
  out->ring_dropped = s_ring_dropped;
  out->accel_consumer_waits = s_accel_consumer_waits;
  out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
  out->dataready_held = pending_dataready;
}

// Hands out the live ring, not a copy, and returns the total written. When the total exceeds
// CDROM_TRACE_RING, the oldest entry is at total modulo the ring size; otherwise it is at index 0.
// The two history getters below work the same way.
u64 cdrom_debug_get_trace(const CdromTraceEntry **out) {
  if (out) *out = s_trace;
  return s_trace_seq;
}

void cdrom_debug_clear_trace() {
  std::memset(s_trace, 0, sizeof s_trace);
  // Numbering starts again at 0, so a reader that remembers an earlier total must notice that it
  // went down.
  s_trace_seq = 0;
}

u64 cdrom_debug_get_command_history(const CdromCommandRecord **out) {
  if (out) *out = s_command_history;
  return s_command_history_seq;
}

void cdrom_debug_clear_command_history() {
  std::memset(s_command_history, 0, sizeof s_command_history);
  s_command_history_seq = 0;
}

u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out) {
  if (out) *out = s_sector_history;
  return s_sector_history_seq;
}

void cdrom_debug_clear_sector_history() {
  std::memset(s_sector_history, 0, sizeof s_sector_history);
  s_sector_history_seq = 0;
}

// Fills info whenever it is given, even if no bytes are wanted, and returns the number of bytes
// copied. A null dest or an offset past the end gives 0.
u32 cdrom_debug_copy_last_sector(u32 offset, u32 size, u8 *dest, CdromLastSectorInfo *info) {
  if (info) {
    const CdromSlot &slot = s_sector_ring[s_ring_read];
    *info = CdromLastSectorInfo{};
    info->slot_has_unread = static_cast<u32>(cdrom_slot_has_unread(slot));
    info->slot_read_pos = static_cast<u32>(slot.read_pos);
    info->slot_size = static_cast<u32>(slot.size);
    info->lba = static_cast<u32>(last_sector_lba);
    info->size = last_sector_size;
    info->frame = last_sector_frame;
    info->mode = last_sector_mode;
    info->have_raw = last_sector_have_raw;
  }
  const u32 have = last_sector_size < CD_SLOT_BYTES ? last_sector_size : CD_SLOT_BYTES;
  if (!dest || have == 0 || offset >= have) return 0;
  // The check above guarantees offset < have, so the unsigned subtraction cannot wrap. With 2048
  // valid bytes, offset 2000 and size 100, 48 bytes are copied.
  const u32 n = size < have - offset ? size : have - offset;
  std::memcpy(dest, last_sector_buffer + offset, n);
  return n;
}

u64 cdrom_timing_total() { return s_cd_timing_total; }

// Gives the caller a copy, which stays valid after the ring slot is reused. Returns 0 when the
// record is no longer available.
int cdrom_timing_record(i64 seq, CdromTimingRecord *out) {
  if (!out) return 0;
  const CdromTimingRecord *r = timing_at(seq);
  if (!r) return 0;
  *out = *r;
  return 1;
}

// Zeroes the probes but keeps the records and their numbering, and only moves the starting mark.
// The links to current and held-back records therefore stay usable across a reset.
void cdrom_timing_reset() {
  s_cd_timing_stream_starts = 0;
  s_cd_probe_read_start_count = s_cd_probe_read_start_cycles = 0;
  s_cd_probe_pause_count = s_cd_probe_pause_cycles = 0;
  s_cd_probe_seek_count = s_cd_probe_seek_cycles = 0;
  s_cd_probe_motor_count = s_cd_probe_motor_cycles = 0;
  s_cd_probe_stop_count = s_cd_probe_stop_cycles = 0;
  s_cd_timing_reset_seq = s_cd_timing_total;
  s_cd_timing_reset_cycle = psx_cycle_count;
}

// Writes a list of JSON members without the surrounding braces, which the caller has to add. The
// result is the snprintf length, so a value of size or more means that the text was cut off.
int cdrom_timing_stats_json(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const u64 records = s_cd_timing_total - s_cd_timing_reset_seq;
  // When more records were made since the reset than the ring holds, the scan starts at the oldest
  // survivor. Ten too many means that the first ten are skipped and reported as dropped.
  const u64 first = records > CDROM_TIMING_RING ? s_cd_timing_total - CDROM_TIMING_RING : s_cd_timing_reset_seq;
  u64 data = 0, refills = 0, pended = 0, lost = 0, exact = 0, late = 0, early = 0, late_sum = 0, late_max = 0;
  u64 bins[5] = {};
  u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  // Starts at the largest value so that the first sector's scheduled time replaces it.
  u64 min_c = ~0ull, max_d = 0;
  for (u64 s = first; s < s_cd_timing_total; ++s) {
    const CdromTimingRecord *r = timing_at(static_cast<i64>(s));
    if (!r || !(r->flags & TIMING_DELIVERED)) continue;
    const u64 c = r->scheduled, d = r->actual;
    data++;
    if (r->flags & TIMING_DMA_REFILL) refills++;
    if (r->flags & TIMING_HELD_BACK) pended++;
    if (r->flags & TIMING_HELD_LOST) lost++;
    if (d == c) exact++;
    if (d > c) late++;
    if (d < c) early++;
    // Early sectors are counted above but stay out of the bins and the sum. An exact one falls
    // into bin 0, and one 300 cycles late into bin 2.
    if (d >= c) {
      const u64 diff = d - c;
      late_sum += diff;
      if (diff > late_max) late_max = diff;
      if (diff == 0)
        bins[0]++;
      else if (diff <= 64)
        bins[1]++;
      else if (diff <= 1024)
        bins[2]++;
      else if (diff <= 5000)
        bins[3]++;
      else
        bins[4]++;
    }
    if (r->flags & TIMING_ARMED) {
      // The actual time is stamped when the record is opened, before arming, so this is the wait
      // between the two. For a held-back sector it includes the time it was held.
      const u64 delay = r->armed - d;
      armed++;
      arm_sum += delay;
      if (delay > arm_max) arm_max = delay;
    }
    if (r->flags & TIMING_EXPOSED) {
      const u64 delay = r->exposed - d;
      exposed++;
      exp_sum += delay;
      if (delay > exp_max) exp_max = delay;
      if (delay > ONE_X_SECTOR_CYCLES) exp_over++;
    }
    if (c < min_c) min_c = c;
    if (d > max_d) max_d = d;
  }
  // Runs from the earliest planned time to the latest actual delivery. With no data sectors min_c
  // is still at its starting value, so the span is set to 0 instead.
  const u64 span = data ? max_d - min_c : 0;
  const u64 window = psx_cycle_count - s_cd_timing_reset_cycle;
  const u64 dropped = records > CDROM_TIMING_RING ? records - CDROM_TIMING_RING : 0;
  // An upper bound, because the command delays are added in full when scheduled, even if the next
  // command cancels the second response.
  const u64 latency = s_cd_probe_read_start_cycles + s_cd_probe_pause_cycles + s_cd_probe_seek_cycles +
                      s_cd_probe_motor_cycles + s_cd_probe_stop_cycles;
  // The arguments must stay in the order of the format fields, since a swapped pair of u64 values
  // would compile without complaint. Each average is replaced by 0 when its count is 0, which
  // avoids a division by zero.
  return std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"stream_starts\":%" PRIu64 ",\"records\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"data_sectors\":%" PRIu64
      ",\"schedule_exact\":%" PRIu64 ",\"schedule_early\":%" PRIu64 ",\"schedule_late\":%" PRIu64
      ",\"late_cycles_avg\":%" PRIu64 ",\"late_cycles_max\":%" PRIu64 ",\"late_bins\":[%" PRIu64 ",%" PRIu64
      ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "],\"irq_armed\":%" PRIu64 ",\"arm_delay_avg\":%" PRIu64
      ",\"arm_delay_max\":%" PRIu64 ",\"intc_exposed\":%" PRIu64 ",\"exposure_delay_avg\":%" PRIu64
      ",\"exposure_delay_max\":%" PRIu64 ",\"exposure_over_1x_sector\":%" PRIu64 ",\"pended\":%" PRIu64
      ",\"lost\":%" PRIu64 ",\"dma_refills\":%" PRIu64 ",\"data_span_cycles\":%" PRIu64 ",\"window_cycles\":%" PRIu64
      ",\"read_start_count\":%" PRIu64 ",\"read_start_cycles\":%" PRIu64 ",\"pause_count\":%" PRIu64
      ",\"pause_cycles\":%" PRIu64 ",\"seek_count\":%" PRIu64 ",\"seek_cycles\":%" PRIu64 ",\"motor_count\":%" PRIu64
      ",\"motor_cycles\":%" PRIu64 ",\"stop_count\":%" PRIu64 ",\"stop_cycles\":%" PRIu64
      ",\"latency_upper_cycles\":%" PRIu64,
      s_cd_timing_stream_starts, records, dropped, data, exact, early, late, late ? late_sum / late : 0, late_max,
      bins[0], bins[1], bins[2], bins[3], bins[4], armed, armed ? arm_sum / armed : 0, arm_max, exposed,
      exposed ? exp_sum / exposed : 0, exp_max, exp_over, pended, lost, refills, span, window,
      s_cd_probe_read_start_count, s_cd_probe_read_start_cycles, s_cd_probe_pause_count, s_cd_probe_pause_cycles,
      s_cd_probe_seek_count, s_cd_probe_seek_cycles, s_cd_probe_motor_count, s_cd_probe_motor_cycles,
      s_cd_probe_stop_count, s_cd_probe_stop_cycles, latency);
}

u64 cdrom_get_dataready_fires() { return s_dataready_fires; }

void cdrom_debug_overwrite_stats(CdromOverwriteStats *out) {
  if (out) *out = CdromOverwriteStats{};
}
