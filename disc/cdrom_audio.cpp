// CD audio state of the CD-ROM controller: the XA filter and stream, the CD-DA player and the
// guest's CD volume matrix. Decoding XA-ADPCM and playing CD-DA into the sound unit are not
// built yet: no sector is taken as audio and Play starts nothing.
#include <cstring>

#include "disc/cdrom_internal.h"
#include "disc/cdrom_neighbours.h"

namespace cdrom_internal {

u8 filter_file = 0, filter_channel = 0, cd_muted = 0;
u32 xa_stream_active = 0;
static u8 xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
static i32 xa_hist_l[2] = {0, 0}, xa_hist_r[2] = {0, 0};
u32 cdda_playing = 0, cdda_track = 0, cdda_data_end_pending = 0;
i32 cdda_lba = 0, cdda_delay = 0;
static u64 cdda_sectors_played = 0;
// Gains in units of 1/128: left to left, left to right, right to left, right to right.
u8 cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
u8 cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};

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
  xa_stream_reset_with_spu();
  filter_file = filter_channel = 0;
  cd_muted = 0;
}

int maybe_deliver_xa_audio(const u8 *, i32, const u8 *) { return 0; }

void process_cdda_stream(u32) {}

void cdda_play_command(const u8 *, i32) {
  cdrom_push_response(stat_reg);
  set_irq(3);
}

void cdrom_audio_save_state(CdromAudioSnapState *out) {
  out->filter_file = filter_file;
  out->filter_channel = filter_channel;
  out->muted = cd_muted;
  out->cdda_playing = cdda_playing;
  out->cdda_track = cdda_track;
  out->cdda_lba = cdda_lba;
  out->cdda_delay = cdda_delay;
  out->cdda_data_end_pending = cdda_data_end_pending;
  out->cdda_sectors_played = cdda_sectors_played;
  out->xa_hist_l[0] = xa_hist_l[0];
  out->xa_hist_l[1] = xa_hist_l[1];
  out->xa_hist_r[0] = xa_hist_r[0];
  out->xa_hist_r[1] = xa_hist_r[1];
  out->xa_stream_file = xa_stream_file;
  out->xa_stream_channel = xa_stream_channel;
  out->xa_stream_coding = xa_stream_coding;
  out->xa_stream_active = xa_stream_active;
}

void cdrom_audio_load_state(const CdromAudioSnapState &in) {
  filter_file = in.filter_file;
  filter_channel = in.filter_channel;
  cd_muted = in.muted;
  cdda_playing = in.cdda_playing;
  cdda_track = in.cdda_track;
  cdda_lba = in.cdda_lba;
  cdda_delay = in.cdda_delay;
  cdda_data_end_pending = in.cdda_data_end_pending;
  cdda_sectors_played = in.cdda_sectors_played;
  xa_hist_l[0] = in.xa_hist_l[0];
  xa_hist_l[1] = in.xa_hist_l[1];
  xa_hist_r[0] = in.xa_hist_r[0];
  xa_hist_r[1] = in.xa_hist_r[1];
  xa_stream_file = in.xa_stream_file;
  xa_stream_channel = in.xa_stream_channel;
  xa_stream_coding = in.xa_stream_coding;
  xa_stream_active = in.xa_stream_active;
}

}  // namespace cdrom_internal
