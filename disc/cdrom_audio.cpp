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

}  // namespace cdrom_internal
