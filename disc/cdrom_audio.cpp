// CD audio into the sound unit: XA-ADPCM sectors met while streaming are decoded, resampled to
// 44,100 Hz and pushed into the SPU's CD input ring; CD-DA tracks are played sector by sector
// with the Play command. Both pass through the guest's CD volume matrix first.
#include <cstring>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_neighbours.h"

namespace cdrom_internal {

u8 filter_file = 0, filter_channel = 0, cd_muted = 0;
u32 xa_stream_active = 0;
static u8 xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
// Decoder state carried from one sector of a stream to the next; clearing it mid-stream would make
// the prediction start from silence.
static i32 xa_hist_l[2] = {0, 0}, xa_hist_r[2] = {0, 0};
u32 cdda_playing = 0, cdda_track = 0, cdda_data_end_pending = 0;
i32 cdda_lba = 0, cdda_delay = 0;
static u64 cdda_sectors_played = 0;
// Gains in units of 1/128: left to left, left to right, right to left, right to right.
u8 cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
u8 cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};

namespace {

// XA-ADPCM prediction filter pairs in units of 1/64 (only the first four are used by XA).
constexpr i32 kXaK0[5] = {0, 60, 115, 98, 122};
constexpr i32 kXaK1[5] = {0, 0, -52, -55, -60};

constexpr u32 XA_GROUPS = 18, XA_GROUP_BYTES = 128, XA_DATA_OFFSET = 24;
// 18 groups of 8 units with 28 samples each; stereo splits the same 4,032 samples into 2,016
// frames.
constexpr u32 XA_MAX_DECODED = XA_GROUPS * 224;  // mono: 4,032 samples
// 4,032 frames times 44,100 / 18,900 is 9,408, the longest result a sector can give.
constexpr u32 XA_MAX_OUT = 9408;                 // mono 18,900 Hz
constexpr i32 OUT_RATE = 44100;
constexpr u32 CDDA_FRAMES = 588;  // 2,352 bytes of 16-bit stereo
constexpr i32 CDDA_SECTOR_CYCLES = CD_SECTOR_CYCLES_SINGLE;
constexpr int CDDA_MAX_SECTORS_PER_STEP = 16;

// Fixed buffers: decoding allocates nothing per sector.
i16 s_xa_in[XA_MAX_DECODED * 2];
i16 s_xa_out[XA_MAX_OUT * 2];
i16 s_cdda_frames[CDDA_FRAMES * 2];
u8 s_cdda_raw[CD_RAW_BYTES];

inline i32 sat16(i32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// A gain of 0x80 is unity, so the start-up matrix returns at once. A left sample of 1,000 with
// gain 0x40 becomes 64,000 >> 7 = 500. Both inputs are read before either output is written, and
// sums are clamped: 20,000 + 20,000 gives 32,767.
void apply_volume_matrix(i16 *frames, u32 n) {
  const u8 *g = cd_decode_vol;
  if (g[0] == 0x80 && g[1] == 0 && g[2] == 0 && g[3] == 0x80) return;
  for (u32 i = 0; i < n; ++i) {
    const i32 l = frames[2 * i], r = frames[2 * i + 1];
    frames[2 * i] = static_cast<i16>(sat16(((l * g[0]) >> 7) + ((r * g[2]) >> 7)));
    frames[2 * i + 1] = static_cast<i16>(sat16(((l * g[1]) >> 7) + ((r * g[3]) >> 7)));
  }
}

i32 xa_sample(i32 nibble, int range, int filter, i32 hist[2]) {
  // Sign-extends the 4-bit sample: 0xF becomes -1 and 7 stays 7.
  const i32 n = static_cast<i32>(static_cast<u32>(nibble) << 28) >> 28;
  const int shift = range > 12 ? 0 : 12 - range;
  // The prediction is rounded by adding half of 64. With nibble 1, range 8, filter 1 and histories
  // 1,000 and 0, the result is 16 + ((60,000 + 32) >> 6) = 16 + 938 = 954. Ranges 13 to 15 are
  // treated as a shift of 0.
  const i32 s = sat16(n * (1 << shift) + ((hist[0] * kXaK0[filter] + hist[1] * kXaK1[filter] + 32) >> 6));
  hist[1] = hist[0];
  hist[0] = s;
  return s;
}

// Decodes the sector's 18 sound groups into interleaved stereo frames; returns the frame count.
u32 xa_decode(const u8 *raw, bool stereo) {
  u32 frames = 0;
  // Mono decodes with one history, seeded from the left and written back to both sides at the end.
  i32 mono_hist[2] = {xa_hist_l[0], xa_hist_l[1]};
  for (u32 g = 0; g < XA_GROUPS; ++g) {
    const u8 *grp = raw + XA_DATA_OFFSET + g * XA_GROUP_BYTES;
    for (int u = 0; u < 8; ++u) {
      const u8 param = grp[4 + u];
      const int range = param & 0x0F;
      const int filter = (param >> 4) & 0x03;
      for (int j = 0; j < 28; ++j) {
        // Units are interleaved by nibble: unit 5, sample 2 is the high nibble of grp[16 + 8 + 2].
        // In stereo that is frame 58 of the group on the right side, as even units are left and
        // odd ones right.
        const u8 byte = grp[16 + 4 * j + u / 2];
        const i32 nibble = (u & 1) ? (byte >> 4) : (byte & 0x0F);
        if (stereo) {
          const u32 frame = frames + static_cast<u32>((u / 2) * 28 + j);
          const int side = u & 1;
          s_xa_in[2 * frame + side] = static_cast<i16>(xa_sample(nibble, range, filter, side ? xa_hist_r : xa_hist_l));
        } else {
          const u32 frame = frames + static_cast<u32>(u * 28 + j);
          const i16 s = static_cast<i16>(xa_sample(nibble, range, filter, mono_hist));
          s_xa_in[2 * frame] = s_xa_in[2 * frame + 1] = s;
        }
      }
    }
    frames += stereo ? 112 : 224;
  }
  if (!stereo) {
    std::memcpy(xa_hist_l, mono_hist, sizeof mono_hist);
    std::memcpy(xa_hist_r, mono_hist, sizeof mono_hist);
  }
  return frames;
}

// Diagnostic: runs of more than 63 silent frames.
void trace_silence_runs(const i16 *frames, u32 n, i32 lba, u32 flag) {
  u32 run_start = 0, run = 0;
  for (u32 i = 0; i <= n; ++i) {
    const bool silent = i < n && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
    if (silent) {
      if (run++ == 0) run_start = i;
      continue;
    }
    if (run > 63) audio_trace_event(AUDIO_EV_XA_SECTOR, static_cast<u32>(lba), flag | (run_start << 14) | (run < 0x3FFF ? run : 0x3FFF));
    run = 0;
  }
}

// Must be called with irq_flag at 0, since set_irq would replace a standing type; both callers
// test this.
void give_end_interrupt() {
  cdrom_reset_response();
  cdrom_push_response(stat_reg);
  set_irq(4);
  present_cdrom_irq();
  cdda_data_end_pending = 0;
}

int track_count() { return iso_track_count(iso_handle); }

void report_position(i32 lba, const i16 *frames) {
  const i32 a = lba + CD_LEAD_IN_SECTORS < 0 ? 0 : lba + CD_LEAD_IN_SECTORS;
  // 4,500 sectors make a minute and 75 a second, so s is the sector within the second. Reports
  // come at 0, 10, up to 70, and one that meets an unacknowledged interrupt is dropped, not
  // delayed.
  const i32 s = (a % 4500) % 75;
  if (s % 10 != 0 || irq_flag != 0) return;
  const i32 track_start = static_cast<i32>(iso_track_start_lba(iso_handle, static_cast<int>(cdda_track)));
  i32 peak = 0;
  for (u32 i = 0; i < CDDA_FRAMES; ++i) {
    const i32 v = frames[2 * i] < 0 ? -frames[2 * i] : frames[2 * i];
    if (v > peak) peak = v;
  }
  if (peak > 0x7FFF) peak = 0x7FFF;
  cdrom_reset_response();
  cdrom_push_response(stat_reg);
  cdrom_push_response(bcd_encode(static_cast<i32>(cdda_track)));
  cdrom_push_response(lba >= track_start ? 1 : 0);
  // Odd tens carry the position relative to the track start, marked by bit 7 of the seconds; even
  // tens carry the absolute one. A rel of 5,000 splits into 1 minute, 6 seconds and 50 sectors.
  if ((s / 10) & 1) {
    // Before the track start the distance is kept positive, so it counts down to 0 through the
    // pregap.
    const i32 rel = lba >= track_start ? lba - track_start : track_start - lba;
    cdrom_push_response(bcd_encode(rel / 4500));
    cdrom_push_response(static_cast<u8>(bcd_encode((rel / 75) % 60) | 0x80));
    cdrom_push_response(bcd_encode(rel % 75));
  } else {
    u8 msf[3];
    abs_to_bcd_msf(a, msf);
    for (u8 b : msf) cdrom_push_response(b);
  }
  cdrom_push_response(static_cast<u8>(peak));
  cdrom_push_response(static_cast<u8>(peak >> 8));
  set_irq(1);
  present_cdrom_irq();
}

void start_cdda(i32 start, u32 track) {
  cdrom_stop_data_read();
  spu_cd_audio_reset();
  cdda_data_end_pending = 0;
  cdda_playing = 1;
  cdda_lba = start;
  cdda_track = track;
  cdda_delay = CDDA_SECTOR_CYCLES;
  stat_reg = static_cast<u8>((stat_reg & 0x1D) | STAT_PLAYING | STAT_MOTOR);
  cdrom_push_response(stat_reg);
  set_irq(3);
}

}  // namespace

// Linear interpolation; phase is the position between frames d and next in units of 1/44,100. At
// 37,800 Hz the phases run 0, 37,800, 31,500 (d = 1), and so on. 2,016 input frames give exactly
// 2,352 outputs, so restarting from phase 0 for each sector loses no time.
u32 xa_resample(const i16 *in, u32 in_frames, i32 rate, i16 *out, u32 max_out) {
  u32 n = 0;
  i64 phase = 0;
  u32 d = 0;
  while (d < in_frames && n < max_out) {
    // The last frame has no successor and is interpolated with itself.
    const u32 next = d + 1 < in_frames ? d + 1 : in_frames - 1;
    for (int s = 0; s < 2; ++s) {
      const i64 a = in[2 * d + s], b = in[2 * next + s];
      out[2 * n + s] = static_cast<i16>(a + (b - a) * phase / OUT_RATE);
    }
    ++n;
    phase += rate;
    while (phase >= OUT_RATE) {
      phase -= OUT_RATE;
      ++d;
    }
  }
  return n;
}

void xa_stream_reset() {
  xa_hist_l[0] = xa_hist_l[1] = 0;
  xa_hist_r[0] = xa_hist_r[1] = 0;
  xa_stream_file = xa_stream_channel = xa_stream_coding = 0xFF;
  xa_stream_active = 0;
}

void xa_stream_reset_with_spu() {
  xa_stream_reset();
  cdrom_spu_cd_audio_reset();
}

void cdda_stop() {
  cdda_playing = 0;
  cdda_track = 0;
  cdda_delay = 0;
  cdda_data_end_pending = 0;
}

// The volumes survive a controller reset.
void cdrom_audio_reset_state() {
  cdda_stop();
  cdda_lba = 0;
  cdda_sectors_played = 0;
  xa_stream_reset_with_spu();
  filter_file = filter_channel = 0;
  cd_muted = 0;
}

int maybe_deliver_xa_audio(const u8 *raw, i32 lba, const u8 *header) {
  if (!raw || !header) return 0;
  // Both bits of 0x44 must be set, and header[0] must be 2; the result is 1 only when frames were
  // pushed to the SPU.
  if (!(mode_reg & MODE_XA_ADPCM) || cd_muted || header[0] != 2 || (header[3] & 0x44) != 0x44) return 0;
  const u8 file = header[1], channel = header[2], coding = header[4];
  const u32 packed = (static_cast<u32>(file) << 16) | (static_cast<u32>(channel) << 8) | coding;
  if ((mode_reg & MODE_XA_FILTER) && (file != filter_file || channel != filter_channel)) {
    trace_cdrom('a', packed, 0);
    return 0;
  }
  const int rate_field = (coding >> 2) & 3;
  const int bits_field = (coding >> 4) & 3;
  // xa_decode reads 4-bit samples, so any other sample width is refused before the stream state
  // changes.
  if (rate_field > 1 || bits_field != 0) {
    trace_cdrom('X', packed, 0);
    return 0;
  }
  // A change of file, channel or coding starts a new stream, whose prediction must not inherit the
  // old samples.
  if (!(xa_stream_active && xa_stream_file == file && xa_stream_channel == channel && xa_stream_coding == coding)) {
    xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
    xa_stream_file = file;
    xa_stream_channel = channel;
    xa_stream_coding = coding;
    xa_stream_active = 1;
  }
  const bool stereo = coding & 1;
  const u32 decoded = xa_decode(raw, stereo);
  const u32 frames = xa_resample(s_xa_in, decoded, rate_field ? 18900 : 37800, s_xa_out, XA_MAX_OUT);
  // Traced before the volume matrix, so a gain of zero is not recorded as silence in the data.
  trace_silence_runs(s_xa_in, decoded, lba, 0);
  trace_silence_runs(s_xa_out, frames, lba, 1u << 28);
  apply_volume_matrix(s_xa_out, frames);
  spu_cd_audio_push(s_xa_out, static_cast<int>(frames));
  trace_cdrom('A', (static_cast<u32>(file) << 24) | (static_cast<u32>(channel) << 16) | (static_cast<u32>(coding) << 8) |
                       ((frames / 32) & 0xFF), 0);
  return 1;
}

void cdda_play_command(const u8 *params, i32 count) {
  // Track number in BCD; with none given, or 0, play starts from the Setloc position.
  const u8 track = count >= 1 ? bcd_decode(params[0]) : 0;
  if (track != 0) {
    if (track > track_count() || !iso_track_is_audio(iso_handle, track)) {
      cdrom_push_response(stat_reg | STAT_ERROR);
      cdrom_push_response(0x10);
      set_irq(5);
      return;
    }
    start_cdda(static_cast<i32>(iso_track_start_lba(iso_handle, track)), track);
    return;
  }
  i32 pos = s_setloc_lba;
  if (pos < 0) pos = msf_to_lba(seek_min, seek_sec, seek_sect);
  if (pos < 0) pos = 0;
  int found = 0;
  // No break on a match: the highest-numbered track whose pregap starts at or before pos wins, so
  // a position in a pregap belongs to the track that follows it.
  for (int t = 1; t <= track_count(); ++t)
    if (static_cast<i32>(iso_track_pregap_lba(iso_handle, t)) <= pos) found = t;
  if (found == 0 || !iso_track_is_audio(iso_handle, found)) {
    // Nothing new plays; a CD-DA play already running carries on.
    cdrom_stop_data_read();
    cdda_data_end_pending = 0;
    stat_reg = static_cast<u8>((stat_reg & 0x1D) | STAT_PLAYING | STAT_MOTOR);
    cdrom_push_response(stat_reg);
    set_irq(3);
    return;
  }
  start_cdda(pos, static_cast<u32>(found));
}

void process_cdda_stream(u32 cycles) {
  if (cdda_playing) {
    cdda_delay -= static_cast<i32>(cycles);
    int played = 0;
    while (cdda_playing && cdda_delay <= 0) {
      if (!iso_read_raw_sector(iso_handle, static_cast<u32>(cdda_lba), s_cdda_raw, CD_RAW_BYTES))
        std::memset(s_cdda_raw, 0, sizeof s_cdda_raw);
      std::memcpy(s_cdda_frames, s_cdda_raw, sizeof s_cdda_frames);  // little-endian host
      // Reported before muting and volume, so the peak reflects the disc's own samples.
      if (mode_reg & MODE_REPORT) report_position(cdda_lba, s_cdda_frames);
      if (cd_muted) std::memset(s_cdda_frames, 0, sizeof s_cdda_frames);
      apply_volume_matrix(s_cdda_frames, CDDA_FRAMES);
      spu_cd_audio_push(s_cdda_frames, CDDA_FRAMES);
      ++cdda_sectors_played;
      trace_cdrom('a', static_cast<u32>(cdda_lba), cdda_track);
      // Added, not assigned, so an overshoot carries over: at -100 the next sector falls due 100
      // cycles sooner.
      cdda_delay += CDDA_SECTOR_CYCLES;
      ++cdda_lba;
      const int count = track_count();
      const int t = static_cast<int>(cdda_track);
      const u32 end = (t >= 1 && t < count) ? iso_track_pregap_lba(iso_handle, t + 1) : iso_sector_count(iso_handle);
      if (end == 0 || static_cast<u32>(cdda_lba) >= end) {
        // Without autopause, play runs on into a following audio track; the t + 1 > count test
        // must precede the lookup of that track.
        if ((mode_reg & MODE_AUTOPAUSE) || t + 1 > count || !iso_track_is_audio(iso_handle, t + 1)) {
          cdda_playing = 0;
          cdda_track = 0;
          cdda_delay = 0;
          stat_reg &= 0x7F;
          cdda_data_end_pending = 1;
          if (irq_flag == 0) give_end_interrupt();
          break;
        }
        ++cdda_track;
      }
      if (++played == CDDA_MAX_SECTORS_PER_STEP) {
        if (cdda_delay <= 0) cdda_delay = CDDA_SECTOR_CYCLES;  // a longer backlog is dropped
        break;
      }
    }
  }
  if (cdda_data_end_pending && irq_flag == 0) give_end_interrupt();
}

u32 cdda_cycles_to_event() {
  // While an interrupt stands there is nothing to wait for in time: the end interrupt depends on
  // the guest's acknowledge, so no event is given.
  if (cdda_data_end_pending) return irq_flag == 0 ? 0 : 0xFFFFFFFFu;
  if (!cdda_playing) return 0xFFFFFFFFu;
  return cdda_delay <= 0 ? 0 : static_cast<u32>(cdda_delay);
}

}  // namespace cdrom_internal
