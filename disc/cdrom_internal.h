#pragma once
// The CD-ROM controller's file-level state, shared by its source files (cdrom.cpp registers and
// interrupts, cdrom_commands.cpp the command set, cdrom_stream.cpp sector streaming,
// cdrom_audio.cpp CD audio, cdrom_speed.cpp load speed, cdrom_debug.cpp diagnostics,
// cdrom_snapshot.cpp the state section). Nothing outside disc/cdrom*.cpp and
// the controller's tests includes it.
#include "core/cpu_context.h"
#include "disc/iso_reader_c.h"

namespace cdrom_internal {

// Guest clock rates the drive is built around.
constexpr i32 CD_SECTOR_CYCLES_SINGLE = 451584;  // 75 sectors a second
constexpr i32 CD_SECTOR_CYCLES_DOUBLE = 225792;  // 150 sectors a second
constexpr i32 CD_FRAME_CYCLES = 564480;          // one 60 Hz frame
constexpr i32 CD_MIN_PERIOD = 500;
constexpr u32 CD_IRQ_PRESENT_DELAY = 5000;
constexpr u32 CD_DATAREADY_REARM_DELAY = 500;
constexpr u64 CD_LID_CLOSE_CYCLES = 67737600;  // two seconds with the lid open
constexpr i32 CD_LEAD_IN_SECTORS = 150;

constexpr u32 CD_FIFO_BYTES = 16;
constexpr u32 CD_RING_SLOTS = 8;
constexpr u32 CD_SLOT_BYTES = 2340;
constexpr u32 CD_USER_BYTES = 2048;
constexpr u32 CD_RAW_BYTES = 2352;

// Status byte bits.
constexpr u8 STAT_ERROR = 0x01;
constexpr u8 STAT_MOTOR = 0x02;
constexpr u8 STAT_SHELL_OPEN = 0x10;
constexpr u8 STAT_READING = 0x20;
constexpr u8 STAT_SEEKING = 0x40;
constexpr u8 STAT_PLAYING = 0x80;

// Mode byte bits.
constexpr u8 MODE_AUTOPAUSE = 0x02;
constexpr u8 MODE_REPORT = 0x04;
constexpr u8 MODE_XA_FILTER = 0x08;
constexpr u8 MODE_WHOLE_SECTOR = 0x20;
constexpr u8 MODE_XA_ADPCM = 0x40;
constexpr u8 MODE_DOUBLE_SPEED = 0x80;

constexpr u8 REQUEST_WANT_DATA = 0x80;

// Register file.
extern u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;

// FIFOs.
extern u8 param_fifo[CD_FIFO_BYTES];
extern i32 param_count;
extern u8 response_fifo[CD_FIFO_BYTES];
extern i32 response_count;
extern i32 response_read;

struct CdromQueuedCommand {
  u8 cmd;
  u8 params[CD_FIFO_BYTES];
  i32 param_count;
  u32 valid;
};
extern CdromQueuedCommand queued_cmd;

struct CdromPending {
  u8 kind;
  u32 active;
  u32 extra;
  u64 due;
};
extern CdromPending pending;

// Interrupt presentation.
extern u64 cdrom_irq_present_due;
extern u32 cdrom_irq_generation;
extern i32 cdrom_intc_request_latched;
extern u32 cdrom_intc_latched_generation;

struct CdromLid {
  u64 due;
  u8 closing;
  u8 shell_open_seen;
};
extern CdromLid s_lid;
extern u32 s_lid_irq_pending;

extern IsoReaderHandle iso_handle;
// Puts `disc` (null: none) in the drive in place of the one there, which is closed, and records
// the image it came from for the states saved with it. Every change of the drive's disc, at the
// start, from the menu or by a state's load, goes through here.
void cdrom_swap_disc(IsoReaderHandle disc, const char *path);

// Seek target and read position (plain numbers, not BCD).
extern u8 seek_min, seek_sec, seek_sect;
extern i32 s_setloc_lba;
extern u32 setloc_pending, setloc_seek_far;
extern u32 reading;
extern u8 read_cmd;
extern i32 read_min, read_sec, read_sect;
extern i32 read_delay;

// Sector ring.
struct CdromSlot {
  u8 data[CD_SLOT_BYTES];
  i32 size;
  i32 read_pos;
};
extern CdromSlot s_sector_ring[CD_RING_SLOTS];
extern u32 s_ring_write, s_ring_read;

// Last sector read.
extern u8 last_sector_buffer[CD_SLOT_BYTES];
extern i32 last_sector_lba;
extern u32 last_sector_size, last_sector_frame;
extern u8 last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
extern u8 last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode,
    last_sector_xa_coding;

// Held-back data-ready interrupt.
extern u8 pending_dataready, pending_dataready_stat;
extern u32 pending_dataready_slot;
extern u64 pending_present_due;

// Sector-clock bookkeeping.
extern u64 s_cd_timing_next_due;
extern i32 s_accel_block_accum;

// Streaming counters.
extern u64 s_ring_dropped, s_ring_starved, s_int1_pended, s_int1_lost, s_dataready_fires,
    s_accel_consumer_waits, s_accel_consumer_wait_cycles, s_cd_probe_read_start_count,
    s_cd_probe_read_start_cycles, s_cd_timing_stream_starts;
extern u64 s_cd_probe_pause_count, s_cd_probe_pause_cycles, s_cd_probe_seek_count,
    s_cd_probe_seek_cycles, s_cd_probe_motor_count, s_cd_probe_motor_cycles,
    s_cd_probe_stop_count, s_cd_probe_stop_cycles;

// Speed settings: the live divisor (1 native, n faster, 0 instant), the game's divisor that
// replaces it once the game proper runs, and the instant-mode budget in sectors per frame.
extern i32 g_disc_speed_divisor, g_game_divisor, g_instant_max_per_frame;

// CD audio state the controller's commands touch (cdrom_audio.cpp).
extern u8 filter_file, filter_channel, cd_muted;
extern u32 xa_stream_active;
extern u32 cdda_playing, cdda_track, cdda_data_end_pending;
extern i32 cdda_lba, cdda_delay;
extern u8 cd_pending_vol[4], cd_decode_vol[4];

// --- cdrom.cpp: registers and interrupts ---
u64 cdrom_now();
void cdrom_reset_response();
void cdrom_push_response(u8 byte);
void set_irq(u8 type);
void present_cdrom_irq();
int cdrom_slot_has_unread(const CdromSlot &slot);
// The lid opens now and closes two seconds later (debug reinsert and disc swap).
void cdrom_open_lid();

// --- cdrom_commands.cpp ---
void exec_command(u8 cmd);
void process_pending();
// Stops the data read and the CD-DA player.
void cdrom_stop_read_and_audio();
// Stops the data read only (the read, its delay, the next-sector cycle, the held-back data-ready
// interrupt and the timing link).
void cdrom_stop_data_read();

// --- cdrom_stream.cpp ---
i32 cdrom_sector_period();  // T
int read_continues_current_stream();
void start_read_stream(u8 cmd);
int read_sector_at(i32 minute, i32 second, i32 sector);
void cdrom_advance_read_position();
void cdrom_empty_ring();
void cdrom_stream_step(u32 cycles);
// Cycles until the next sector is due while reading, or 0xFFFFFFFF when none is counted.
u32 cdrom_stream_cycles_to_event();

// --- cdrom_audio.cpp: CD audio (XA-ADPCM decoding, CD-DA play, the volume matrix) ---
void cdrom_audio_reset_state();
void xa_stream_reset();
// XA stream reset followed by emptying the sound unit's CD audio ring.
void xa_stream_reset_with_spu();
void cdda_stop();
int maybe_deliver_xa_audio(const u8 *raw, i32 lba, const u8 header[5]);
// Linear interpolation of one sector's stereo frames from rate to 44,100 Hz (nothing carried
// between sectors); at most max_out frames. Returns the frames written.
u32 xa_resample(const i16 *in, u32 in_frames, i32 rate, i16 *out, u32 max_out);
void process_cdda_stream(u32 cycles);
// Cycles until the CD-DA player next needs a step (a sector due or an end interrupt to give), or
// 0xFFFFFFFF when it waits for nothing.
u32 cdda_cycles_to_event();
// Play (0x03) with a disc present: response and status as the player decides.
void cdda_play_command(const u8 *params, i32 count);

// The CD audio side's part of the state section, read and written through two accessors so
// the audio code keeps its own variables.
struct CdromAudioSnapState {
  u8 filter_file, filter_channel, muted;
  u32 cdda_playing, cdda_track;
  i32 cdda_lba, cdda_delay;
  u32 cdda_data_end_pending;
  u64 cdda_sectors_played;
  i32 xa_hist_l[2], xa_hist_r[2];
  u8 xa_stream_file, xa_stream_channel, xa_stream_coding;
  u32 xa_stream_active;
};
void cdrom_audio_save_state(CdromAudioSnapState *out);
void cdrom_audio_load_state(const CdromAudioSnapState &in);

// --- cdrom_speed.cpp: load-speed features ---
int cdrom_warm_route_active();
int cdrom_warm_route_index_valid();
i32 cdrom_warm_route_rate();
void cdrom_warm_route_reset();
void cdrom_warm_route_on_setloc(i32 lba);
void cdrom_warm_route_note_wait(u32 cycles);
void cdrom_note_sector_burst();

// --- cdrom_debug.cpp: diagnostics ---
void trace_cdrom(u8 kind, u32 a, u32 b, u8 extra = 0);
void record_command_history(u8 kind, u8 cmd, const u8 *params, i32 count);
void record_sector_history(int entered, int xa_taken);
void cdrom_timing_begin_delivery(i32 lba);
void cdrom_timing_mark_delivery(u8 flags);
void cdrom_timing_link_held_back();
void cdrom_timing_clear_link();
void cdrom_timing_mark_held_lost();
void cdrom_timing_arm_held_back();
void cdrom_timing_note_exposed();
void cdrom_reset_diagnostics();
void cdrom_bisect_stream_start(i32 first_delay);
void cdrom_bisect_command(const char *label, u8 cmd, const u8 *params, i32 count);

// MSF helpers: plain minute/second/sector to LBA and back, and BCD.
inline i32 msf_to_lba(i32 m, i32 s, i32 f) { return m * 4500 + s * 75 + f - CD_LEAD_IN_SECTORS; }
inline u8 bcd_decode(u8 v) { return static_cast<u8>((v >> 4) * 10 + (v & 0x0F)); }
inline u8 bcd_encode(i32 v) { return static_cast<u8>((v / 10) * 16 + v % 10); }
// Absolute position (already including the lead-in) as BCD minute, second, sector.
inline void abs_to_bcd_msf(i32 pos, u8 out[3]) {
  if (pos < 0) pos = 0;
  out[0] = bcd_encode(pos / 4500);
  out[1] = bcd_encode((pos / 75) % 60);
  out[2] = bcd_encode(pos % 75);
}

}  // namespace cdrom_internal
