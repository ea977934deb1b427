// CD-ROM controller command set: first responses, and the second responses that follow after
// a fixed or computed delay.
#include <cstring>

#include "core/clock.h"
#include "debug/exec_hooks.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

using namespace cdrom_internal;

namespace {

constexpr u16 EVR_CDROM_COMMAND = 9;
constexpr u8 EVR_CDROM_DETAIL_COMMAND = 17;

enum : u8 {
  CMD_GETSTAT = 0x01,
  CMD_SETLOC = 0x02,
  CMD_PLAY = 0x03,
  CMD_READN = 0x06,
  CMD_MOTOR_ON = 0x07,
  CMD_STOP = 0x08,
  CMD_PAUSE = 0x09,
  CMD_INIT = 0x0A,
  CMD_MUTE = 0x0B,
  CMD_DEMUTE = 0x0C,
  CMD_SETFILTER = 0x0D,
  CMD_SETMODE = 0x0E,
  CMD_GETPARAM = 0x0F,
  CMD_GETLOCL = 0x10,
  CMD_GETLOCP = 0x11,
  CMD_GETTN = 0x13,
  CMD_GETTD = 0x14,
  CMD_SEEKL = 0x15,
  CMD_SEEKP = 0x16,
  CMD_TEST = 0x19,
  CMD_GETID = 0x1A,
  CMD_READS = 0x1B,
  CMD_READTOC = 0x1E,
};

// The delays are counted in psx_cycle_count units, because schedule_second adds them to that
// counter. SEEK_FAR_SECTORS below is a distance in sectors instead.
constexpr i32 MOTOR_DELAY = 30000;
constexpr i32 SEEK_NEAR_DELAY = 2048;
constexpr i32 SEEK_FAR_DELAY = 1806336;
constexpr i32 SEEK_FAR_SECTORS = 16;
// These two are 64-bit so that the product in pause_delay is too; in 32 bits it would overflow
// from sector 50416 on.
constexpr i64 PAUSE_BASE_DELAY = 1124584;
constexpr i64 PAUSE_PER_4500_SECTORS = 42596;
constexpr i32 PAUSE_IDLE_DELAY = 5000;
constexpr i32 INIT_DELAY = 131072;
constexpr i32 GETID_DELAY = 33868;
constexpr i32 READTOC_DELAY = 30000000;

// Test 0x20: the controller's firmware date and version.
constexpr u8 TEST_VERSION[4] = {0x94, 0x09, 0x19, 0xC0};
// GetID of a licensed disc in a North American console: flags, disc type 0x20 (mode 2),
// then the region text.
constexpr u8 GETID_FLAGS_LICENSED = 0x00;
constexpr u8 GETID_REGION[4] = {'S', 'C', 'E', 'A'};

i32 max_i32(i32 a, i32 b) { return a > b ? a : b; }

// Spreads one frame's cycles over the sectors allowed per frame. A budget of zero or less counts
// as 1, which also prevents a division by zero, and CD_MIN_PERIOD is the lower bound.
i32 instant_period() {
  const i32 budget = g_instant_max_per_frame > 0 ? g_instant_max_per_frame : 1;
  return max_i32(CD_MIN_PERIOD, CD_FRAME_CYCLES / budget);
}

// Delays the speed settings shorten; XA streaming always keeps the native timing.
i32 accelerated_delay(i32 base) {
  if (xa_stream_active) return base;
  // A divisor of 4 turns the motor delay of 30000 into 7500, unless CD_MIN_PERIOD is larger. A
  // divisor of 0 selects the instant period, where the base delay no longer matters.
  if (g_disc_speed_divisor != 0) return max_i32(CD_MIN_PERIOD, base / g_disc_speed_divisor);
  return instant_period();
}

i32 read_position_lba() { return msf_to_lba(read_min, read_sec, read_sect); }
i32 seek_position_lba() { return msf_to_lba(seek_min, seek_sec, seek_sect); }

// There is one slot for a second response, so scheduling overwrites whatever it held. The due time
// is an absolute cycle count, and a negative delay means due now.
void schedule_second(u8 kind, i32 delay) {
  pending.kind = kind;
  pending.active = 1;
  pending.extra = 1;
  pending.due = psx_cycle_count + static_cast<u64>(delay > 0 ? delay : 0);
}

void answer_stat(u8 irq) {
  cdrom_push_response(stat_reg);
  set_irq(irq);
}

// The extra bits go into the response byte only. stat_reg keeps its value, so a later GetStat does
// not repeat the error.
void answer_error(u8 extra_bits) {
  cdrom_push_response(static_cast<u8>(stat_reg | extra_bits));
  set_irq(5);
}

// Reads reading, stat_reg and the current position, so it must run before anything stops the
// stream. Without a read or playback it returns the short idle delay.
i32 pause_delay() {
  i64 p;
  if (reading)
    p = read_position_lba();
  else if (stat_reg & (STAT_READING | STAT_PLAYING))
    p = last_sector_lba;
  else
    return PAUSE_IDLE_DELAY;
  if (p < 0) p = 0;
  // Multiplying before dividing keeps the precision: sector 9000 gives 9000 * 42596 / 4500 =
  // 85192, plus the base makes 1209776 cycles. At single speed the next line doubles that to
  // 2419552.
  i64 d = p * PAUSE_PER_4500_SECTORS / 4500 + PAUSE_BASE_DELAY;
  if (!(mode_reg & MODE_DOUBLE_SPEED)) d *= 2;
  if (d < 0) d = 0;
  return d > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(d);
}

void cmd_getstat() {
  stat_reg |= cdrom_has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
  // The answer is sent before the shell bit is cleared below, so this reply still carries it.
  // While the lid is closing, both the bit and the flag stay.
  answer_stat(3);
  // An opened lid is reported once after it closed again.
  if (!s_lid.closing && s_lid.shell_open_seen) {
    s_lid.shell_open_seen = 0;
    stat_reg &= static_cast<u8>(~STAT_SHELL_OPEN);
  }
}

// With fewer than three parameters the target stays as it was, but the command is still
// acknowledged.
void cmd_setloc(const u8 *p, i32 n) {
  if (n >= 3) {
    // Taken before the seek fields are overwritten, because without a last sector the old target
    // serves as the head position.
    const i32 reference = last_sector_lba >= 0 ? last_sector_lba : seek_position_lba();
    setloc_pending = 1;
    seek_min = bcd_decode(p[0]);
    seek_sec = bcd_decode(p[1]);
    seek_sect = bcd_decode(p[2]);
    s_setloc_lba = seek_position_lba();
    const i32 distance = reference > s_setloc_lba ? reference - s_setloc_lba : s_setloc_lba - reference;
    // A move from sector 1000 to 1016 counts as near, one to 1017 as far. cmd_seek picks its delay
    // by this flag, and process_pending clears it when the seek completes.
    setloc_seek_far = distance > SEEK_FAR_SECTORS ? 1 : 0;
    cdrom_warm_route_on_setloc(s_setloc_lba);
  }
  answer_stat(3);
}

void cmd_read(u8 cmd) {
  if (!cdrom_has_disc()) return answer_error(STAT_ERROR);
  // A repeated read command that continues the running stream must not reach start_read_stream,
  // which would start it over.
  if (read_continues_current_stream()) return;
  start_read_stream(cmd);
  answer_stat(3);
}

void cmd_getlocl() {
  // last_sector_lba needs the lead-in added to become an absolute position. The read fields
  // already hold absolute time, so 0:02:16 simply gives 2 * 75 + 16 = 166.
  const i32 pos = last_sector_lba >= 0 ? last_sector_lba + CD_LEAD_IN_SECTORS
                                       : read_min * 4500 + read_sec * 75 + read_sect;
  u8 msf[3];
  abs_to_bcd_msf(pos, msf);
  for (u8 b : msf) cdrom_push_response(b);
  // A raw mode of 0 is reported as mode 2. The reply is eight bytes long and has no status byte.
  cdrom_push_response(last_sector_raw_mode ? last_sector_raw_mode : 2);
  cdrom_push_response(last_sector_xa_file);
  cdrom_push_response(last_sector_xa_channel);
  cdrom_push_response(last_sector_xa_submode);
  cdrom_push_response(last_sector_xa_coding);
  set_irq(3);
}

void cmd_getlocp() {
  // Track 1 with base 0 holds unless CD audio plays, so during data reads the relative time counts
  // from sector 0.
  i32 track = 1, base = 0, pos;
  if (cdda_playing) {
    track = static_cast<i32>(cdda_track);
    pos = cdda_lba;
    base = static_cast<i32>(iso_track_start_lba(iso_handle, track));
  } else if (reading) {
    pos = read_position_lba();
  } else {
    pos = last_sector_lba >= 0 ? last_sector_lba : seek_position_lba();
  }
  u8 rel[3], abs[3];
  // The relative time stops at zero when the position lies before the track start. With a start of
  // 1000, position 1150 gives 150 sectors, or 00:02:00.
  abs_to_bcd_msf(pos - base > 0 ? pos - base : 0, rel);
  abs_to_bcd_msf(pos + CD_LEAD_IN_SECTORS, abs);
  cdrom_push_response(bcd_encode(track));
  cdrom_push_response(0x01);
  for (u8 b : rel) cdrom_push_response(b);
  for (u8 b : abs) cdrom_push_response(b);
  set_irq(3);
}

void cmd_gettn() {
  cdrom_push_response(stat_reg);
  cdrom_push_response(0x01);
  if (iso_handle) {
    const int tracks = iso_track_count(iso_handle);
    // A disc image that reports no tracks is still announced as having one.
    cdrom_push_response(bcd_encode(tracks < 1 ? 1 : tracks));
  } else {
    cdrom_push_response(0x01);
  }
  set_irq(3);
}

void cmd_gettd(const u8 *p, i32 n) {
  if (!cdrom_has_disc()) {
    cdrom_push_response(stat_reg | STAT_ERROR);
    cdrom_push_response(0x80);
    set_irq(5);
    return;
  }
  u32 lba;
  const u8 track = n >= 1 ? bcd_decode(p[0]) : 0;
  // No parameter, track 0 or 0xAA asks for the end of the disc. 0xAA is compared in raw form
  // because it is not a valid BCD number.
  if (n < 1 || p[0] == 0xAA || track == 0)
    lba = iso_sector_count(iso_handle);
  else
    lba = iso_track_start_lba(iso_handle, track);
  u8 msf[3];
  abs_to_bcd_msf(static_cast<i32>(lba) + CD_LEAD_IN_SECTORS, msf);
  cdrom_push_response(stat_reg);
  // Only minutes and seconds are returned; the sector part in msf[2] is dropped.
  cdrom_push_response(msf[0]);
  cdrom_push_response(msf[1]);
  set_irq(3);
}

void cmd_seek(u8 cmd) {
  if (!cdrom_has_disc()) return answer_error(0x05);
  xa_stream_reset_with_spu();
  // A seek stops CD audio but leaves a running data read alone.
  cdda_stop();
  // Set before the answer, so the first response already shows the seek. process_pending later
  // swaps this bit for STAT_READING.
  stat_reg = static_cast<u8>((stat_reg & 0x7F) | STAT_SEEKING);
  answer_stat(3);
  const i32 d = accelerated_delay(setloc_seek_far ? SEEK_FAR_DELAY : SEEK_NEAR_DELAY);
  schedule_second(cmd, d);
  s_cd_probe_seek_count++;
  // The probes add the scheduled delay, not the time that really passes, so a seek cancelled by a
  // later command counts in full.
  s_cd_probe_seek_cycles += static_cast<u64>(d);
}

// Expects exec_command to have emptied the response and limited n. Handlers check n before using a
// parameter, queue their bytes and set the interrupt, which exec_command presents afterwards.
void run_command(u8 c, const u8 *p, i32 n) {
  switch (c) {
    case CMD_GETSTAT: cmd_getstat(); break;
    case CMD_SETLOC: cmd_setloc(p, n); break;
    case CMD_PLAY:
      if (!cdrom_has_disc()) return answer_error(STAT_ERROR);
      cdda_play_command(p, n);
      break;
    case CMD_READN:
    case CMD_READS: cmd_read(c); break;
    case CMD_MOTOR_ON:
      // With the motor already on, the command fails with a two-byte error and schedules no second
      // response.
      if (stat_reg & STAT_MOTOR) {
        cdrom_push_response(stat_reg | STAT_ERROR);
        cdrom_push_response(0x20);
        set_irq(5);
        break;
      }
      answer_stat(3);
      {
        const i32 d = accelerated_delay(MOTOR_DELAY);
        schedule_second(c, d);
        s_cd_probe_motor_count++;
        s_cd_probe_motor_cycles += static_cast<u64>(d);
      }
      break;
    case CMD_STOP: {
      stat_reg &= 0x7F;
      cdrom_stop_read_and_audio();
      xa_stream_reset_with_spu();
      // Clears bits 5 to 7 before the first answer. The second response in process_pending also
      // clears bit 1.
      stat_reg &= 0x1F;
      answer_stat(3);
      const i32 d = accelerated_delay(MOTOR_DELAY);
      schedule_second(c, d);
      s_cd_probe_stop_count++;
      s_cd_probe_stop_cycles += static_cast<u64>(d);
      break;
    }
    case CMD_PAUSE: {
      // The pause time depends on where the head was, so it is taken before the read stops.
      const i32 d = pause_delay();
      cdrom_stop_read_and_audio();
      stat_reg &= 0x7F;
      xa_stream_reset_with_spu();
      stat_reg &= 0x5F;
      answer_stat(3);
      schedule_second(c, d);
      s_cd_probe_pause_count++;
      s_cd_probe_pause_cycles += static_cast<u64>(d);
      break;
    }
    case CMD_INIT:
      stat_reg &= 0x7F;
      cdrom_stop_read_and_audio();
      xa_stream_reset_with_spu();
      // Init rebuilds the status from the disc state instead of masking it, so earlier bits do not
      // survive.
      stat_reg = cdrom_has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
      answer_stat(3);
      // Init, GetID and ReadTOC use their fixed delays; the speed settings do not shorten them.
      schedule_second(c, INIT_DELAY);
      break;
    case CMD_MUTE:
      cd_muted = 1;
      answer_stat(3);
      break;
    case CMD_DEMUTE:
      cd_muted = 0;
      answer_stat(3);
      break;
    case CMD_SETFILTER:
      if (n >= 2) {
        filter_file = p[0];
        filter_channel = p[1];
        xa_stream_reset();
      }
      answer_stat(3);
      break;
    case CMD_SETMODE:
      if (n >= 1) {
        mode_reg = p[0];
        if (!(mode_reg & MODE_XA_ADPCM)) xa_stream_reset_with_spu();
      }
      answer_stat(3);
      break;
    case CMD_GETPARAM:
      cdrom_push_response(stat_reg);
      cdrom_push_response(mode_reg);
      cdrom_push_response(0x00);
      cdrom_push_response(filter_file);
      cdrom_push_response(filter_channel);
      set_irq(3);
      break;
    case CMD_GETLOCL: cmd_getlocl(); break;
    case CMD_GETLOCP: cmd_getlocp(); break;
    case CMD_GETTN: cmd_gettn(); break;
    case CMD_GETTD: cmd_gettd(p, n); break;
    case CMD_SEEKL:
    case CMD_SEEKP: cmd_seek(c); break;
    case CMD_TEST:
      // The parameter count is checked first, so p[0] is not mistaken for a subcommand when none
      // was sent. Other subcommands just get the status.
      if (n >= 1 && p[0] == 0x20) {
        for (u8 b : TEST_VERSION) cdrom_push_response(b);
        set_irq(3);
      } else {
        answer_stat(3);
      }
      break;
    case CMD_GETID:
      answer_stat(3);
      schedule_second(c, GETID_DELAY);
      break;
    case CMD_READTOC:
      answer_stat(3);
      schedule_second(c, READTOC_DELAY);
      break;
    default: answer_error(STAT_ERROR); break;
  }
}

void second_getid() {
  if (!cdrom_has_disc()) {
    cdrom_push_response(stat_reg | 0x08);
    cdrom_push_response(0x80);
    set_irq(5);
    return;
  }
  cdrom_push_response(stat_reg);
  cdrom_push_response(GETID_FLAGS_LICENSED);
  cdrom_push_response(0x20);
  cdrom_push_response(0x00);
  for (u8 b : GETID_REGION) cdrom_push_response(b);
  set_irq(2);
}

// Only a restored state section leaves a read command as the pending kind.
void second_read() {
  // If the read was stopped in the meantime, no sector is fetched and no interrupt is raised.
  if (!reading) return;
  const int entered = read_sector_at(read_min, read_sec, read_sect);
  // The position moves on even when the sector did not enter the ring; only the interrupt depends
  // on that.
  cdrom_advance_read_position();
  if (entered) {
    cdrom_push_response(stat_reg);
    s_ring_read = s_ring_write;
    set_irq(1);
  }
}

}  // namespace

namespace cdrom_internal {

// Drops the delivery schedule together with any held-back data-ready, so neither can fire after
// the stop. stat_reg is left to the callers, which mask it themselves.
void cdrom_stop_data_read() {
  reading = 0;
  read_cmd = 0;
  read_delay = 0;
  s_cd_timing_next_due = 0;
  pending_dataready = 0;
  pending_present_due = 0;
  cdrom_timing_clear_link();
}

void cdrom_stop_read_and_audio() {
  cdrom_stop_data_read();
  cdda_stop();
}

void exec_command(u8 cmd) {
  trace_cdrom('C', 0, cmd);
  event_ring_record_aux(EVR_CDROM_COMMAND, EVR_CDROM_DETAIL_COMMAND, cmd);
  // A new command cancels a second response that is still waiting; the 'X' trace entry keeps its
  // kind.
  if (pending.active) {
    pending.active = 0;
    trace_cdrom('X', 0, pending.kind);
  }
  i32 n = param_count;
  if (n < 0) n = 0;
  if (n > static_cast<i32>(CD_FIFO_BYTES)) n = CD_FIFO_BYTES;
  u8 params[CD_FIFO_BYTES] = {};
  // The handlers and the logs below work on this copy, so param_count can be cleared before the
  // command is recorded.
  std::memcpy(params, param_fifo, static_cast<size_t>(n));
  cdrom_reset_response();
  run_command(cmd, params, n);
  param_count = 0;
  present_cdrom_irq();
  record_command_history('C', cmd, params, n);
  cdrom_bisect_command("ISSUE", cmd, params, n);
}

// Does not check the due time; the caller decides when to run it. The slot is emptied first, with
// the kind kept in a local for the switch and the log.
void process_pending() {
  const u8 kind = pending.kind;
  pending.active = 0;
  pending.due = 0;
  cdrom_reset_response();
  switch (kind) {
    case CMD_MOTOR_ON:
      stat_reg |= STAT_MOTOR;
      answer_stat(2);
      break;
    case CMD_STOP:
      stat_reg &= 0x1D;
      answer_stat(2);
      break;
    case CMD_PAUSE:
      stat_reg &= 0xDF;
      answer_stat(2);
      break;
    case CMD_SEEKL:
    case CMD_SEEKP:
      stat_reg = static_cast<u8>((stat_reg & ~STAT_SEEKING) | STAT_READING);
      setloc_pending = 0;
      setloc_seek_far = 0;
      answer_stat(2);
      break;
    case CMD_INIT:
    case CMD_READTOC: answer_stat(2); break;
    case CMD_GETID: second_getid(); break;
    case CMD_READN:
    case CMD_READS: second_read(); break;
    default: break;
  }
  present_cdrom_irq();
  cdrom_bisect_command("DONE", kind, nullptr, 0);
}

}  // namespace cdrom_internal
