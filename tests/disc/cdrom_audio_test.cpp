// CD audio into the SPU: XA-ADPCM sector decoding and selection, the CD volume matrix, and CD-DA
// played through the controller's commands with report and end-of-track interrupts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom_test_support.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu/spu_internal.h"
#include "disc/cdrom_internal.h"
#include "disc_fixture.h"

namespace {

namespace ci = cdrom_internal;

// A raw XA audio sector whose 18 sound groups all carry the same unit parameters and nibbles.
std::vector<u8> xa_sector(u8 param_left, u8 param_right, u8 nib_left, u8 nib_right) {
  // Sound data starts at byte 24, after the sync, header and subheader. Each 128-byte group has 16
  // parameter bytes followed by 28 rows of 4 bytes.
  std::vector<u8> s(2352, 0);
  for (u32 g = 0; g < 18; ++g) {
    u8 *grp = s.data() + 24 + g * 128;
    // Units alternate between the channels, even ones left and odd ones right. In the data, each
    // byte likewise holds a left sample in its low nibble and a right one in its high nibble.
    for (int u = 0; u < 8; ++u) grp[4 + u] = (u & 1) ? param_right : param_left;
    for (int j = 0; j < 28; ++j)
      for (int k = 0; k < 4; ++k) grp[16 + 4 * j + k] = static_cast<u8>((nib_left & 0xF) | ((nib_right & 0xF) << 4));
  }
  return s;
}

u64 pushed() {
  SpuDebugInfo info;
  spu_debug_info(&info);
  return info.cd_pushed;
}

std::vector<i32> take(int n) {
  std::vector<i32> out;
  for (int i = 0; i < n; ++i) {
    i32 f[2];
    bool had;
    spu_internal::cd_ring_take(f, &had);
    // An empty ring ends the loop early, so the result can be shorter than asked. Callers check
    // for two values per frame before indexing.
    if (!had) break;
    out.push_back(f[0]);
    out.push_back(f[1]);
  }
  return out;
}

class XaAudio : public ::testing::Test {
 protected:
  // The decoder's settings are globals in cdrom_internal, so they are set here and put back in
  // TearDown for whichever test runs next.
  void SetUp() override {
    spu_init();
    ci::cdrom_audio_reset_state();
    ci::mode_reg = ci::MODE_XA_ADPCM;
    std::memcpy(ci::cd_decode_vol, kUnity, 4);
  }
  void TearDown() override {
    ci::mode_reg = 0;
    std::memcpy(ci::cd_decode_vol, kUnity, 4);
    ci::cdrom_audio_reset_state();
  }
  // Gains in the order left to left, left to right, right to left, right to right, where 0x80
  // passes a sample unchanged.
  static constexpr u8 kUnity[4] = {0x80, 0, 0, 0x80};
  static int deliver(const std::vector<u8> &raw, u8 file, u8 channel, u8 coding, u8 submode = 0x64) {
    // The default submode 0x64 includes the real-time bit 0x40. The result is 1 when the sector is
    // taken as audio and 0 when it is not.
    const u8 header[5] = {2, file, channel, submode, coding};
    return ci::maybe_deliver_xa_audio(raw.data(), 100, header);
  }
};

TEST_F(XaAudio, FrameCountsPerCodingFollowTheResampling) {
  // A sector holds 18 * 8 * 28 = 4032 samples. Mono at 37,800 Hz becomes 4032 * 7 / 6 = 4704
  // frames at 44,100 Hz. Stereo (bit 0) halves that and the lower rate (bit 2) doubles it.
  struct Case {
    u8 coding;
    u64 frames;
  } cases[] = {{0x00, 4704}, {0x01, 2352}, {0x04, 9408}, {0x05, 4704}};
  for (const Case &c : cases) {
    // Sets the pushed total back to zero, so each case can compare it with an exact count.
    spu_cd_audio_reset();
    ASSERT_EQ(deliver(xa_sector(0x00, 0x00, 1, 1), 1, 1, c.coding), 1) << int(c.coding);
    EXPECT_EQ(pushed(), c.frames) << "coding " << int(c.coding);
  }
  EXPECT_EQ(ci::xa_stream_active, 1u);
}

TEST_F(XaAudio, RangesAbove12DecodeWithShiftZero) {
  // Filter 0, nibble 1: range r gives 1 << (12 - r), and 13-15 give 1.
  struct Case {
    u8 range;
    i32 sample;
  } cases[] = {{0, 4096}, {11, 2}, {12, 1}, {13, 1}, {14, 1}, {15, 1}};
  for (const Case &c : cases) {
    spu_cd_audio_reset();
    // Each case begins a new stream, so its first frame depends on this sector's parameters alone.
    ci::xa_stream_reset();
    ASSERT_EQ(deliver(xa_sector(c.range, c.range, 1, 1), 1, 1, 0x01), 1);
    const std::vector<i32> f = take(1);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], c.sample) << "range " << int(c.range);
  }
}

TEST_F(XaAudio, VolumeMatrixRoutesTheLeftInputToBothSides) {
  const u8 left_only[4] = {0x80, 0x80, 0x00, 0x00};
  std::memcpy(ci::cd_decode_vol, left_only, 4);
  // The right input is 2 << 12 = 8192, so a 4096 on the right output can only have come from the
  // left.
  ASSERT_EQ(deliver(xa_sector(0x00, 0x00, 1, 2), 1, 1, 0x01), 1);
  const std::vector<i32> f = take(3);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], 4096);
  EXPECT_EQ(f[1], 4096) << "right output carries the left input";
  // A half-gain cross mix saturates instead of wrapping.
  const u8 loud[4] = {0xFF, 0x00, 0xFF, 0x80};
  std::memcpy(ci::cd_decode_vol, loud, 4);
  spu_cd_audio_reset();
  ci::xa_stream_reset();
  // Each input is 7 << 12 = 28672, and two gains of 255 / 128 add up to 114,240, far beyond 16
  // bits.
  ASSERT_EQ(deliver(xa_sector(0x00, 0x00, 7, 7), 1, 1, 0x01), 1);
  const std::vector<i32> g = take(1);
  EXPECT_EQ(g[0], 32767);
}

TEST(XaResample, InterpolationTruncatesTowardZeroAtTheLastPhase) {
  // At rate 44,099 the second output frame sits at phase 44,099 between the two inputs:
  // -32768 + 65535 * 44099 / 44100 = 32765.5..., truncated to 32765.
  const i16 in[4] = {-32768, -32768, 32767, 32767};
  i16 out[8] = {};
  // Two input frames and room for four give three outputs, at about 0, 1 and 2 input steps. The
  // fourth would start past the end of the input.
  EXPECT_EQ(ci::xa_resample(in, 2, 44099, out, 4), 3u);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[2], 32765);
  EXPECT_EQ(out[4], 32767) << "the last input repeats past the end";
  // The output limit holds.
  EXPECT_EQ(ci::xa_resample(in, 2, 100, out, 4), 4u);
}

TEST_F(XaAudio, SelectionByModeFilterMuteAndCoding) {
  const std::vector<u8> raw = xa_sector(0, 0, 1, 1);
  ci::mode_reg = ci::MODE_XA_ADPCM | ci::MODE_XA_FILTER;
  ci::filter_file = 1;
  ci::filter_channel = 2;
  EXPECT_EQ(deliver(raw, 1, 3, 0x01), 0) << "another channel is filtered out";
  EXPECT_EQ(deliver(raw, 1, 2, 0x01), 1);
  ci::mode_reg = ci::MODE_XA_ADPCM;
  EXPECT_EQ(deliver(raw, 1, 3, 0x01), 1) << "without the filter bit every channel plays";
  EXPECT_EQ(deliver(raw, 1, 3, 0x01, 0x24), 0) << "not real-time";
  // Coding 0x11 sets the sample size bit, and 0x09 below puts 2 in the rate field at bits 2 and 3;
  // both keep the stereo bit.
  EXPECT_EQ(deliver(raw, 1, 3, 0x11), 0) << "8-bit samples are not supported";
  EXPECT_EQ(deliver(raw, 1, 3, 0x09), 0) << "rate field 2 is not supported";
  ci::cd_muted = 1;
  EXPECT_EQ(deliver(raw, 1, 3, 0x01), 0) << "muted: the sector goes the data way";
  // Mute has to be lifted again, or the last check would pass because of it and not because of the
  // mode bit.
  ci::cd_muted = 0;
  ci::mode_reg = 0;
  EXPECT_EQ(deliver(raw, 1, 3, 0x01), 0) << "XA-ADPCM mode off";
}

// CD-DA through the controller's commands on a data track followed by an audio track.
class CddaPlay : public cdrom_test::CdromTest {
 protected:
  // The pregap's 150 sectors belong to the audio track's file, so the sound starts at disc sector
  // 40 + 150 = 190.
  static constexpr u32 kData = 40, kAudio = 150 + 160;  // pregap + 160 sectors of sound
  disc_test::TwoTrackDisc disc;

  void SetUp() override {
    CdromTest::SetUp();
    spu_init();
    audio_trace_init();
    disc = disc_test::make_two_track_disc(dir, "music", kData, kAudio);
    boot(disc.cue.c_str());
    run(10 * 564480);
    // Acknowledges what start-up may have left pending, so that the interrupts read later belong
    // to the test's own commands.
    ack();
  }
  void TearDown() override {
    // The tap test points this at its own directory, and the setting would otherwise outlive the
    // test in the process environment.
    unsetenv("PSX_DEBUG_DUMP_DIR");
    CdromTest::TearDown();
  }
  void setmode(u8 mode) {
    command(0x0E, {mode});
    run(100000);
    response();
    ack();
  }
};

TEST_F(CddaPlay, ReportsAlternateAbsoluteAndRelativeAndTheTrackEndsWithInt4) {
  setmode(0x04);  // report, no auto-pause
  // Play takes the track number as its parameter; 2 is the audio track.
  command(0x03, {0x02});
  run(100000);
  ASSERT_EQ(irq_type(), 3);
  EXPECT_EQ(response()[0] & 0x80, 0x80) << "playing";
  ack();
  const i32 start = static_cast<i32>(kData + 150);
  struct Report {
    std::vector<u8> bytes;
  };
  std::vector<Report> reports;
  bool ended = false;
  std::vector<u8> end_response;
  // One pass runs for one sector's playing time. 200 passes cover the 160 sectors of sound with
  // room for the seek.
  for (u32 s = 0; s < 200 && !ended; ++s) {
    run(451584);
    const u8 t = irq_type();
    if (t == 1) {
      reports.push_back({response()});
      ack();
    } else if (t == 4) {
      end_response = response();
      ended = true;
      ack();
    }
  }
  ASSERT_TRUE(ended) << "the last audio track ends with INT4";
  ASSERT_EQ(end_response.size(), 1u);
  EXPECT_EQ(end_response[0] & 0x80, 0) << "play bit cleared";
  // Sectors 190.. of the disc: absolute positions a = lba + 150; reports on a % 75 in 0,10..70.
  ASSERT_GE(reports.size(), 10u);
  for (const Report &rep : reports) {
    ASSERT_EQ(rep.bytes.size(), 8u);
    EXPECT_EQ(rep.bytes[1], 0x02) << "track 2";
    EXPECT_EQ(rep.bytes[2], 1);
    // Bit 7 of the seconds byte marks a time relative to the track, and has to be masked off
    // before the BCD conversion.
    const bool relative = rep.bytes[4] & 0x80;
    auto bcd = [](u8 v) { return (v >> 4) * 10 + (v & 0xF); };
    const int sec = bcd(rep.bytes[4] & 0x7F);
    const int sect = bcd(rep.bytes[5]);
    if (relative) {
      const int rel = sec * 75 + sect;  // under a minute here
      // Converts the relative time back to an absolute position. Relative sector 10 gives 190 + 10
      // + 150 = 350, and 350 % 75 = 50, an odd ten.
      const int abs_sector = (start + rel + 150) % 75;
      EXPECT_EQ(abs_sector % 10, 0);
      EXPECT_EQ((abs_sector / 10) % 2, 1) << "relative on odd tens";
    } else {
      EXPECT_EQ(sect % 10, 0);
      EXPECT_EQ((sect / 10) % 2, 0) << "absolute on even tens";
    }
  }
}

TEST_F(CddaPlay, TheCdTapHoldsTheTrackSamplesByteForByte) {
  setmode(0x00);
  command(0x03, {0x02});
  run(100000);
  ack();
  run(451584ull * 20);
  command(0x09);  // Pause stops play
  run(100000);
  const u64 frames = audio_trace_tap_total(1);
  // A sector is 588 frames. One of the 20 is allowed for the time before sound begins.
  ASSERT_GE(frames, 588u * 19);
  // The dump below writes into this directory, which is where the test reads the file back from.
  setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1);
  ASSERT_EQ(audio_trace_dump_wav(1, "cd.wav", -1, 0), static_cast<i64>(frames));
  const std::vector<u8> wav = disc_test::read_file(dir / "cd.wav");
  const std::vector<u8> track = disc_test::read_file(disc.audio_bin);
  // A 44-byte WAV header, then 4 bytes for each 16-bit stereo frame.
  ASSERT_EQ(wav.size(), 44 + 4 * frames);
  // Skips the 150 pregap sectors stored at the front of the track's file, as Play begins at the
  // sound itself.
  EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), track.begin() + 150 * 2352))
      << "the pushed frames are the track's samples from its start";
  run(451584ull * 10);
  EXPECT_EQ(audio_trace_tap_total(1), frames) << "paused: nothing more is pushed";
}

TEST_F(CddaPlay, MuteKeepsTheRateButSilencesAndAPlayOfADataTrackIsRefused) {
  // Track 1 holds data, so Play answers with the error interrupt 5 and the code 0x10 in the second
  // byte.
  command(0x03, {0x01});
  run(100000);
  EXPECT_EQ(irq_type(), 5);
  const std::vector<u8> err = response();
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[1], 0x10);
  ack();
  command(0x03, {0x02});
  run(100000);
  ack();
  command(0x0B);  // Mute
  run(100000);
  ack();
  const u64 before = audio_trace_tap_total(1);
  AudioTraceStats st0;
  audio_trace_get_stats(&st0);
  run(451584ull * 10);
  AudioTraceStats st1;
  audio_trace_get_stats(&st1);
  // Muted sectors still push their frames, so the total grows at the normal rate while the count
  // of non-zero samples below stands still.
  EXPECT_GE(audio_trace_tap_total(1) - before, 588u * 9);
  EXPECT_EQ(st1.nonzero[1], st0.nonzero[1]) << "muted sectors are silence";
}

// XA audio met while streaming with ReadS: real-time audio sectors go to the SPU, not the ring.
class XaStream : public cdrom_test::CdromTest {};

TEST_F(XaStream, RealTimeAudioSectorsFeedTheSpuInsteadOfTheDataRing) {
  spu_init();
  audio_trace_init();
  std::vector<u8> image;
  for (u32 lba = 0; lba < 64; ++lba) {
    // File 1, channel 2, coding 0 (mono 37,800 Hz): 4,704 frames a sector.
    const std::vector<u8> s = cdrom_test::raw_sector(lba, 0x64);
    image.insert(image.end(), s.begin(), s.end());
  }
  const auto path = dir / "xa.bin";
  disc_test::write_file(path, image);
  boot(path.c_str());
  run(10 * 564480);
  ack();
  // The first pass sets the filter bit 0x08 along with the XA-ADPCM bit 0x40; the second leaves
  // the filter off.
  for (u8 mode : {u8(0x40 | 0x08), u8(0x40)}) {
    const bool filtered = mode & 0x08;
    // The sectors are on channel 2, so asking for channel 3 makes the filter reject every one.
    command(0x0D, {1, filtered ? u8(3) : u8(2)});  // Setfilter: channel 3 when filtered out
    run(100000);
    ack();
    command(0x0E, {mode});
    run(100000);
    ack();
    // Setloc to 00:02:10 in BCD. Taking off the two-second lead of 150 sectors gives sector 10,
    // which leaves plenty of the 64 for twelve sector times.
    command(0x02, {0x00, 0x02, 0x10});
    run(100000);
    ack();
    const u64 before = audio_trace_tap_total(1);
    command(0x1B);
    run(100000);
    ack();
    int data_ready = 0;
    for (int i = 0; i < 12; ++i) {
      run(451584);
      // Interrupt 1 announces a data sector, so a count of zero shows that none went to the ring,
      // even in the pass where the filter rejects the audio.
      if (irq_type() == 1) ++data_ready;
      ack();
    }
    const u64 frames = audio_trace_tap_total(1) - before;
    command(0x09);  // Pause
    // Pause gets far longer than the other commands, so reading has stopped before the next pass
    // changes the filter and mode.
    run(3000000);
    ack();
    EXPECT_EQ(data_ready, 0) << "real-time audio never enters the data ring (mode " << int(mode) << ")";
    if (filtered) EXPECT_EQ(frames, 0u) << "another channel is not decoded";
    else EXPECT_GE(frames, 4704u * 10) << "the decoded sectors reached the SPU's CD input";
  }
}

}  // namespace
