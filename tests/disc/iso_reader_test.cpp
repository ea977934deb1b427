#include <gtest/gtest.h>

#include <cstring>

#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;

namespace {

TEST(IsoReader, SingleImageGeometryFollowsTheSize) {
  TempDir dir("rd1");
  struct Case { size_t bytes; u32 sectors; bool raw; } cases[] = {
      {2352u * 20, 20, true},
      {2048u * 20, 20, false},
      {301056, 128, true},  // 147 cooked sectors, but also a multiple of 2,352
      {2048u * 3 + 100, 3, false},  // a partial last sector is ignored
      // A raw dump (it starts with the sync pattern) cut mid-sector stays raw: read as 2,048-byte
      // sectors every sector came from the wrong place and the disc still looked good.
      {2352u * 3 + 1000, 3, true},
      {2352u * 7 + 2048, 7, true},  // also a multiple of 2,048
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<u8> bytes(c.bytes, 0x11);
    if (c.raw) {
      bytes[0] = bytes[11] = 0x00;
      for (int i = 1; i < 11; ++i) bytes[i] = 0xFF;
    }
    write_file(dir / "x.img", bytes);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "x.img").string()));
    EXPECT_EQ(r.GetSectorCount(), c.sectors);
    EXPECT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.GetBinPath(), (dir / "x.img").string());
    ASSERT_NE(r.SegmentForLBA(0), nullptr);
    EXPECT_EQ(r.SegmentForLBA(0)->raw, c.raw);
    EXPECT_EQ(r.SegmentForLBA(c.sectors), nullptr);
    u8 buf[2352];
    EXPECT_EQ(r.ReadRawSector(0, buf), c.raw);
    EXPECT_TRUE(r.ReadSector(c.sectors - 1, buf));
    EXPECT_FALSE(r.ReadSector(c.sectors, buf));
  }
}

TEST(IsoReader, CookedAndRawImagesReadTheirUserData) {
  TempDir dir("rd2");
  write_file(dir / "c.iso", make_data_track_cooked(40));
  write_file(dir / "r.bin", make_data_track_raw(40));
  for (const char *name : {"c.iso", "r.bin"}) {
    SCOPED_TRACE(name);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / name).string()));
    EXPECT_EQ(r.GetVolumeID(), "CASTLEDISC");
    EXPECT_EQ(r.GetRootDirectory(), (static_cast<u64>(4096) << 32) | 22u);
    u8 buf[2048];
    for (u32 lba : {0u, 16u, 25u, 39u}) {
      ASSERT_TRUE(r.ReadSector(lba, buf));
      EXPECT_EQ(std::memcmp(buf, data_track_user_data(lba, 40).data(), 2048), 0) << lba;
    }
  }
}

TEST(IsoReader, CueSegmentsAndTrackTable) {
  TempDir dir("rd3");
  write_file(dir / "one.bin", std::vector<u8>(2352u * 1000, 0));
  write_file(dir / "two.bin", make_audio_track(400, 3));
  write_text(dir / "d.cue", "FILE \"one.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                            "FILE \"two.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n");
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((dir / "d.cue").string()));
  EXPECT_EQ(r.GetSectorCount(), 1400u);
  EXPECT_EQ(r.TrackCount(), 2);
  EXPECT_EQ(r.TrackPregapLBA(2), 1000u);
  EXPECT_EQ(r.TrackStartLBA(2), 1150u);
  EXPECT_TRUE(r.TrackIsAudio(2));
  EXPECT_EQ(r.TrackStartLBA(7), 0u);
  EXPECT_EQ(r.GetBinPath(), (dir / "one.bin").string());
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_EQ(r.GetRootDirectory(), 0u);
  // The second file's first sector is LBA 1,000; one past the end fails.
  u8 raw[2352];
  ASSERT_TRUE(r.ReadRawSector(1000, raw));
  const std::vector<u8> two = read_file(dir / "two.bin");
  EXPECT_EQ(std::memcmp(raw, two.data(), 2352), 0);
  EXPECT_FALSE(r.ReadRawSector(1400, raw));
  ASSERT_TRUE(r.ReadRawSector(1399, raw));
  // An audio sector read as user data yields its bytes 24 to 2,071.
  u8 user[2048];
  ASSERT_TRUE(r.ReadSector(1000, user));
  EXPECT_EQ(std::memcmp(user, two.data() + 24, 2048), 0);
  r.Close();
  EXPECT_EQ(r.TrackCount(), 0);
  EXPECT_EQ(r.GetSectorCount(), 0u);
  EXPECT_FALSE(r.ReadSector(0, user));
}

// A sheet that lists its tracks out of order describes no disc: the lookups by number once took
// the first of two tracks numbered alike, wherever the sheet put it.
TEST(IsoReader, OutOfOrderTracksAreRefused) {
  TempDir dir("rd4");
  write_file(dir / "a.bin", std::vector<u8>(2352u * 10, 0));
  write_text(dir / "o.cue", "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:05\n"
                            " TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:00:08\n");
  PS1::ISOReader r;
  EXPECT_FALSE(r.Open((dir / "o.cue").string()));
  EXPECT_EQ(r.TrackCount(), 0);
  EXPECT_EQ(VantrelV4::lay_out_disc_image(dir / "o.cue").problem,
            "The cue sheet \"o.cue\" can't be used: line 4: TRACK 01 MODE2/2352 follows TRACK 02: a disc's tracks go "
            "up in order.");
}

TEST(IsoReader, SubChannelQ) {
  TempDir dir("rd5");
  write_file(dir / "one.bin", std::vector<u8>(2352u * 1000, 0));
  write_file(dir / "two.bin", std::vector<u8>(2352u * 400, 0));
  write_text(dir / "d.cue", "FILE \"one.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                            "FILE \"two.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n");
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((dir / "d.cue").string()));
  struct Case { u32 lba; u8 expect[10]; } cases[] = {
      {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
      // In track 2's pregap the current track is still 1.
      {1100, {0x41, 0x01, 0x01, 0x00, 0x14, 0x50, 0x00, 0x16, 0x50, 0x00}},
      {1150 + 75 * 61 + 3, {0x01, 0x02, 0x01, 0x01, 0x01, 0x03, 0x01, 0x18, 0x28, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lba);
    u8 q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q, valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(std::memcmp(q, c.expect, 10), 0);
    // The CRC over bytes 0-9 with the stored (inverted) CRC appended, high byte first, leaves a
    // remainder of the inverted-CRC residue 0x1D0F.
    u16 crc = 0;
    const u8 msg[12] = {q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], q[8], q[9], q[11], q[10]};
    for (u8 b : msg) {
      crc ^= static_cast<u16>(b << 8);
      for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<u16>((crc << 1) ^ 0x1021) : static_cast<u16>(crc << 1);
    }
    EXPECT_EQ(crc, 0x1D0F);
  }
}

TEST(IsoReader, CInterface) {
  TempDir dir("rd6");
  write_file(dir / "r.bin", make_data_track_raw(30));
  EXPECT_EQ(iso_open(nullptr), nullptr);
  EXPECT_EQ(iso_open((dir / "missing.bin").string().c_str()), nullptr);
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
  u8 buf[2352];
  int valid = 0;
  EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
  EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &valid), 0);
  iso_close(nullptr);

  IsoReaderHandle h = iso_open((dir / "r.bin").string().c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(iso_sector_count(h), 30u);
  EXPECT_EQ(iso_track_count(h), 1);
  EXPECT_EQ(iso_read_raw_sector(h, 16, buf, 2351), 0);
  ASSERT_EQ(iso_read_raw_sector(h, 16, buf, 2352), 1);
  EXPECT_EQ(std::memcmp(buf, make_raw_sector(16, data_track_user_data(16, 30)).data(), 2352), 0);
  ASSERT_EQ(iso_read_sector(h, 16, buf, 2048), 1);
  EXPECT_EQ(std::memcmp(buf, data_track_user_data(16, 30).data(), 2048), 0);
  EXPECT_EQ(iso_read_sector(h, 30, buf, 2048), 0);
  EXPECT_EQ(iso_read_subq(h, 0, buf, 11, &valid), 0);
  EXPECT_EQ(iso_read_subq(h, 0, buf, 12, nullptr), 0);
  ASSERT_EQ(iso_read_subq(h, 0, buf, 12, &valid), 1);
  EXPECT_EQ(valid, 1);
  iso_close(h);
}

TEST(IsoReader, BadInputIsRefusedWithoutACrash) {
  TempDir dir("rd7");
  write_file(dir / "empty.bin", {});
  write_file(dir / "empty.iso", {});
  write_file(dir / "short.bin", std::vector<u8>(100, 1));  // not even one sector
  std::vector<u8> truncated = make_data_track_raw(30);
  truncated.resize(truncated.size() - 1000);
  write_file(dir / "trunc.bin", truncated);
  write_text(dir / "missing.cue", "FILE \"nothere.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  write_text(dir / "wave.cue", "FILE \"x.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
  write_text(dir / "nofile.cue", "REM nothing\n");
  fs::create_directories(dir / "folder.bin");
  // Track files without a whole sector, reached through cue sheets: the short file, the sheet
  // itself, two sheets naming each other, and a good data file with a short second file.
  const std::string track = " TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
  write_text(dir / "short.cue", "FILE \"short.bin\" BINARY\n" + track);
  write_text(dir / "self.cue", "FILE \"self.cue\" BINARY\n" + track);
  write_text(dir / "ping.cue", "FILE \"pong.cue\" BINARY\n" + track);
  write_text(dir / "pong.cue", "FILE \"ping.cue\" BINARY\n" + track);
  write_file(dir / "data.bin", make_data_track_raw(20));
  write_text(dir / "two.cue", "FILE \"data.bin\" BINARY\n" + track + "FILE \"short.bin\" BINARY\n TRACK 02 AUDIO\n"
                              "  INDEX 01 00:00:00\n");
  for (const char *name : {"empty.bin", "empty.iso", "missing.cue", "wave.cue", "nofile.cue", "absent.bin", "folder.bin",
                           "short.bin", "short.cue", "self.cue", "ping.cue", "two.cue"}) {
    SCOPED_TRACE(name);
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open((dir / name).string()));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.TrackCount(), 0);
    EXPECT_EQ(r.GetSectorCount(), 0u);
  }
  u64 bytes = 0;
  u32 sectors = 0, sector_bytes = 0;
  ASSERT_TRUE(PS1::iso_track_file_sectors((dir / "short.bin").string(), &bytes, &sectors, &sector_bytes));
  EXPECT_EQ(bytes, 100u);
  EXPECT_EQ(sectors, 0u);
  ASSERT_TRUE(PS1::iso_track_file_sectors((dir / "data.bin").string(), &bytes, &sectors, &sector_bytes));
  EXPECT_EQ(sectors, 20u);
  EXPECT_EQ(sector_bytes, 2352u);
  // A truncated raw bin is read as cooked sectors of what is there; the partial tail is never read.
  PS1::ISOReader t;
  ASSERT_TRUE(t.Open((dir / "trunc.bin").string()));
  u8 buf[2352];
  EXPECT_FALSE(t.ReadSector(t.GetSectorCount(), buf));
}

}  // namespace
