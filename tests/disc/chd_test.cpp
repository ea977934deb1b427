// CHD images converted by chdman from discs the test makes: every sector must come back as the
// cue/bin holds it, whatever codec chdman chose.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/crc32.h"
#include "disc/chd.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"
#include "bounded_child.h"

using namespace disc_test;
using test_files::TempDir;

namespace {

// Sizes that are not multiples of four, so the per-track unit padding shows.
constexpr u32 kDataSectors = 203;
constexpr u32 kAudioSectors = 301;

class ChdFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("chd");
    disc_ = make_two_track_disc(dir_->path(), "castle", kDataSectors, kAudioSectors);
    bin_ = read_file(disc_.data_bin);
    const std::vector<u8> audio = read_file(disc_.audio_bin);
    bin_.insert(bin_.end(), audio.begin(), audio.end());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!chdman_available()) {
      GTEST_SKIP() << "chdman (package mame-tools) is not installed; CHD fixtures cannot be made";
    }
  }
  static fs::path chd_for(const std::string &codec) {
    const fs::path out = dir_->path() / ("castle_" + (codec.empty() ? std::string("default") : codec) + ".chd");
    if (!fs::exists(out)) {
      EXPECT_TRUE(make_chd(disc_.cue, out, codec)) << "chdman failed for " << codec;
    }
    return out;
  }
  static TempDir *dir_;
  static TwoTrackDisc disc_;
  static std::vector<u8> bin_;  // data file then audio file: the disc as LBAs
};

TempDir *ChdFixture::dir_ = nullptr;
TwoTrackDisc ChdFixture::disc_;
std::vector<u8> ChdFixture::bin_;

const char *const kCodecs[] = {"cdlz", "cdzl", "cdfl", "", "none"};

TEST_F(ChdFixture, EverySectorOfEveryCodecEqualsTheBin) {
  for (const char *codec : kCodecs) {
    SCOPED_TRACE(std::string("codec ") + (*codec ? codec : "default"));
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(chd_for(codec).string()));
    ASSERT_EQ(reader.GetSectorCount(), kDataSectors + kAudioSectors);
    ASSERT_EQ(reader.TrackCount(), 2);
    EXPECT_FALSE(reader.TrackIsAudio(1));
    EXPECT_TRUE(reader.TrackIsAudio(2));
    EXPECT_EQ(reader.TrackStartLBA(1), 0u);
    // The audio track's two-second pregap is stored inside its frames.
    EXPECT_EQ(reader.TrackPregapLBA(2), kDataSectors);
    EXPECT_EQ(reader.TrackStartLBA(2), kDataSectors + 150);
    EXPECT_EQ(reader.GetVolumeID(), "CASTLEDISC");

    u8 raw[2352];
    u8 user[2048];
    for (u32 lba = 0; lba < reader.GetSectorCount(); ++lba) {
      ASSERT_TRUE(reader.ReadRawSector(lba, raw)) << "lba " << lba;
      ASSERT_EQ(std::memcmp(raw, &bin_[static_cast<size_t>(lba) * 2352], 2352), 0) << "lba " << lba;
      ASSERT_TRUE(reader.ReadSector(lba, user));
      ASSERT_EQ(std::memcmp(user, &bin_[static_cast<size_t>(lba) * 2352 + 24], 2048), 0) << "lba " << lba;
    }
    EXPECT_FALSE(reader.ReadRawSector(reader.GetSectorCount(), raw));
  }
}

TEST_F(ChdFixture, StrippedSectorsAreRebuiltWithTheirParity) {
  // The fixture's data sectors carry parity that CHD writers recognise, so chdman stores them
  // without sync and parity; reading them back equal to the bin proves the rebuild.
  ChdFile *f = nullptr;
  ASSERT_EQ(chd_file_open(chd_for("cdlz").string().c_str(), &f), CHD_ERR_NONE);
  const ChdHeader *h = chd_file_header(f);
  std::vector<u8> hunk(h->hunk_bytes);
  for (u32 i = 0; i < h->hunk_count; ++i) ASSERT_EQ(chd_file_read_hunk(f, i, hunk.data()), CHD_ERR_NONE);
  EXPECT_GE(chd_file_sectors_rebuilt(f), kDataSectors);
  chd_file_close(f);
}

TEST_F(ChdFixture, IdentifyGivesTheCrcOfTheBinAndChecksTheToc) {
  const u32 bin_crc = crc32_compute(bin_.data(), bin_.size());
  for (const char *codec : {"cdlz", "cdfl"}) {
    SCOPED_TRACE(codec);
    VantrelV4::NetplayDiscExpect expect;
    expect.track_count = 3;
    VantrelV4::DiscIdentity id =
        VantrelV4::identify_disc(chd_for(codec).string(), "SLUS-90731", bin_crc, true, true, &expect);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_EQ(id.volume_id, "CASTLE  DISC");
    EXPECT_EQ(id.serial, "SLUS-90731");
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_TRUE(id.serial_matched);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, bin_crc);
    EXPECT_TRUE(id.crc_matched);
    EXPECT_TRUE(id.toc_mounted);
    EXPECT_EQ(id.track_count, 2);
    EXPECT_EQ(id.leadout_lba, kDataSectors + kAudioSectors);
    // A CHD is held to the netplay expectation like any image.
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message, "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump).");
  }
  // The cue/bin and its CHD describe the same table of contents.
  VantrelV4::DiscIdentity cue = VantrelV4::identify_disc(disc_.cue.string(), "", 0, false, false, nullptr);
  VantrelV4::DiscIdentity chd = VantrelV4::identify_disc(chd_for("cdzl").string(), "", 0, false, false, nullptr);
  EXPECT_EQ(cue.toc_fingerprint, chd.toc_fingerprint);
  EXPECT_EQ(chd.toc_fingerprint.size(), 64u);
}

TEST_F(ChdFixture, SequentialReadsDecodeEachHunkOnce) {
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(chd_for("cdlz").string()));
  const u32 per_hunk = reader.Chd()->units_per_hunk;
  ASSERT_GT(per_hunk, 1u);
  u8 raw[2352];
  // Open already decoded the volume descriptor's hunk.
  const u64 base = reader.ChdHunkReads();
  for (u32 lba = 0; lba < per_hunk; ++lba) ASSERT_TRUE(reader.ReadRawSector(lba, raw));
  EXPECT_EQ(reader.ChdHunkReads(), base + 1);
  ASSERT_TRUE(reader.ReadRawSector(per_hunk, raw));
  EXPECT_EQ(reader.ChdHunkReads(), base + 2);
  // Reading the whole data track touches every hunk of it exactly once more.
  for (u32 lba = per_hunk + 1; lba < kDataSectors; ++lba) ASSERT_TRUE(reader.ReadRawSector(lba, raw));
  EXPECT_EQ(reader.ChdHunkReads(), base + (kDataSectors + per_hunk - 1) / per_hunk);
}

// PREGAP and POSTGAP add silent sectors no file holds. chdman keeps them in the CHD's track
// metadata; the cue reader must lay them out the same way, or the two disagree on every track
// start and on the lead-out.
TEST_F(ChdFixture, GapsLayOutTheSameFromTheCueAndItsChd) {
  const fs::path cue = dir_->path() / "gaps.cue";
  write_text(cue, "FILE \"" + disc_.data_bin.filename().string() + "\" BINARY\n"
                  "  TRACK 01 MODE2/2352\n"
                  "    INDEX 01 00:00:00\n"
                  "    POSTGAP 00:00:10\n"
                  "FILE \"" + disc_.audio_bin.filename().string() + "\" BINARY\n"
                  "  TRACK 02 AUDIO\n"
                  "    PREGAP 00:00:20\n"
                  "    INDEX 01 00:00:00\n");
  const fs::path chd = dir_->path() / "gaps.chd";
  ASSERT_TRUE(make_chd(cue, chd, "cdlz"));
  PS1::ISOReader from_cue, from_chd;
  ASSERT_TRUE(from_cue.Open(cue.string()));
  ASSERT_TRUE(from_chd.Open(chd.string()));
  const u32 t2 = kDataSectors + 10 + 20;
  const u32 leadout = t2 + kAudioSectors;
  struct Want { int track; u32 start, pregap; } want[] = {{1, 0, 0}, {2, t2, t2 - 20}};
  for (PS1::ISOReader *r : {&from_cue, &from_chd}) {
    SCOPED_TRACE(r == &from_cue ? "cue" : "chd");
    ASSERT_EQ(r->TrackCount(), 2);
    for (const Want &w : want) {
      EXPECT_EQ(r->TrackStartLBA(w.track), w.start) << w.track;
      EXPECT_EQ(r->TrackPregapLBA(w.track), w.pregap) << w.track;
    }
    EXPECT_EQ(r->GetSectorCount(), leadout);
  }
  u8 a[2352], b[2352];
  for (u32 lba : {0u, kDataSectors - 1, kDataSectors, kDataSectors + 10, t2 - 1, t2, t2 + 150, leadout - 1}) {
    ASSERT_TRUE(from_cue.ReadRawSector(lba, a)) << lba;
    ASSERT_TRUE(from_chd.ReadRawSector(lba, b)) << lba;
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << lba;
  }
  EXPECT_FALSE(from_cue.ReadRawSector(leadout, a));
  const VantrelV4::DiscIdentity ic = VantrelV4::identify_disc(cue.string(), "", 0, false, false, nullptr);
  const VantrelV4::DiscIdentity ih = VantrelV4::identify_disc(chd.string(), "", 0, false, false, nullptr);
  EXPECT_EQ(ic.leadout_lba, leadout);
  EXPECT_EQ(ih.leadout_lba, leadout);
  EXPECT_EQ(ic.track_count, 2);
  EXPECT_EQ(ic.toc_fingerprint, ih.toc_fingerprint);
}

// Copies a CHD with one change, for the damaged-image cases.
fs::path damaged_copy(const fs::path &src, const fs::path &dst, size_t keep_bytes, long flip_at) {
  std::vector<u8> bytes = read_file(src);
  if (keep_bytes < bytes.size()) bytes.resize(keep_bytes);
  if (flip_at >= 0 && static_cast<size_t>(flip_at) < bytes.size()) bytes[static_cast<size_t>(flip_at)] ^= 0x5A;
  write_file(dst, bytes);
  return dst;
}

TEST_F(ChdFixture, DamagedImagesAreRefusedOrFailCleanly) {
  const fs::path good = chd_for("cdlz");
  const std::vector<u8> bytes = read_file(good);
  ChdFile *f = nullptr;
  ASSERT_EQ(chd_file_open(good.string().c_str(), &f), CHD_ERR_NONE);
  const u64 map_offset = chd_file_header(f)->map_offset;
  chd_file_close(f);

  // Truncated: the header survives but the hunks and metadata do not.
  {
    const fs::path p = damaged_copy(good, dir_->path() / "trunc.chd", bytes.size() / 3, -1);
    // Its map names hunks past the end of the file, so it is refused at open.
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open(p.string()));
    VantrelV4::DiscIdentity id = VantrelV4::identify_disc(p.string(), "", 0, false, true, nullptr);
    EXPECT_EQ(id.message, "Could not open or decode the CHD disc image. \"trunc.chd\" is damaged: its hunk map does not match its checksum or "
                          "points past the end of the file. Convert the disc again.");
  }
  // A map stream length of 0xFFFFFFF0 once sized a 4 GiB buffer before any bounds check.
  {
    std::vector<u8> huge = bytes;
    for (int i = 0; i < 4; ++i) huge[map_offset + i] = i == 3 ? 0xF0 : 0xFF;
    write_file(dir_->path() / "hugemap.chd", huge);
    const std::string path = (dir_->path() / "hugemap.chd").string();
    EXPECT_EQ(bounded_child::run_capped([&] {
                ChdFile *h = nullptr;
                return static_cast<int>(chd_file_open(path.c_str(), &h));
              }),
              CHD_ERR_INVALID_MAP);
  }
  // Codecs other than the CD ones: refused at open rather than failing every read.
  {
    std::vector<u8> foreign = bytes;
    std::memcpy(&foreign[16], "zlib", 4);
    write_file(dir_->path() / "zlib.chd", foreign);
    ChdFile *h = nullptr;
    EXPECT_EQ(chd_file_open((dir_->path() / "zlib.chd").string().c_str(), &h), CHD_ERR_UNSUPPORTED_CODEC);
    EXPECT_EQ(h, nullptr);
    VantrelV4::DiscIdentity id =
        VantrelV4::identify_disc((dir_->path() / "zlib.chd").string(), "", 0, false, true, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.message, "Could not open or decode the CHD disc image. \"zlib.chd\" uses a compression other than the CD codecs cdlz, cdzl, cdfl and cdzs.");
  }
  // A flipped byte inside the compressed map breaks the map's CRC.
  {
    const fs::path p = damaged_copy(good, dir_->path() / "badmap.chd", bytes.size(), static_cast<long>(map_offset + 20));
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open(p.string()));
    VantrelV4::DiscIdentity id = VantrelV4::identify_disc(p.string(), "", 0, false, false, nullptr);
    EXPECT_EQ(id.message, "Could not open or decode the CHD disc image. \"badmap.chd\" is damaged: its hunk map does not match its checksum or "
                          "points past the end of the file. Convert the disc again.");
    EXPECT_FALSE(id.opened);
  }
  // A corrupted hunk fails its read, and the reader stays usable for the hunks that are intact.
  // The compressed map's header names where the first hunk's bytes begin (48 bits at +4).
  {
    u64 first_hunk = 0;
    for (int i = 0; i < 6; ++i) first_hunk = (first_hunk << 8) | bytes[map_offset + 4 + i];
    const fs::path p = damaged_copy(good, dir_->path() / "badhunk.chd", bytes.size(), static_cast<long>(first_hunk + 40));
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(p.string()));
    u8 raw[2352];
    EXPECT_FALSE(reader.ReadRawSector(0, raw));
    EXPECT_EQ(reader.Chd()->cached_hunk, -1);
    EXPECT_TRUE(reader.ReadRawSector(kDataSectors - 1, raw));
    // The disc's first sectors cannot be read: the image is damaged, not a disc to run.
    VantrelV4::DiscIdentity id = VantrelV4::identify_disc(p.string(), "", 0, false, true, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_EQ(id.message, "Could not open or decode the CHD disc image. \"badhunk.chd\" is damaged: its sector 0 cannot "
                          "be decoded. Convert the disc again.");
  }
}

TEST(ChdRefusal, ForeignVersionsParentsAndJunk) {
  TempDir dir("chdref");
  // A version 4 header and a version 5 header bound to a parent.
  std::vector<u8> v4(124 + 4096, 0);
  std::memcpy(v4.data(), "MComprHD", 8);
  v4[11] = 108;
  v4[15] = 4;
  write_file(dir / "v4.chd", v4);
  std::vector<u8> parent(124 + 4096, 0);
  std::memcpy(parent.data(), "MComprHD", 8);
  parent[11] = 124;
  parent[15] = 5;
  parent[59] = 0x98;  // hunk bytes 19,584
  parent[58] = 0x4C;
  parent[63] = 0x90;  // unit bytes 2,448
  parent[62] = 0x09;
  parent[39] = 0x01;
  parent[104] = 0xAB;  // parent digest
  write_file(dir / "parent.chd", parent);
  // A random 1 MiB file named .chd, and an empty one.
  std::vector<u8> junk(1 << 20);
  u32 x = 12345;
  for (u8 &b : junk) b = static_cast<u8>((x = x * 1103515245u + 12345u) >> 24);
  write_file(dir / "junk.chd", junk);
  write_file(dir / "empty.chd", {});

  ChdFile *f = nullptr;
  EXPECT_EQ(chd_file_open((dir / "v4.chd").string().c_str(), &f), CHD_ERR_UNSUPPORTED_VERSION);
  EXPECT_EQ(chd_file_open((dir / "parent.chd").string().c_str(), &f), CHD_ERR_REQUIRES_PARENT);
  EXPECT_EQ(f, nullptr);
  // Each is refused with the general line and the file's own reason.
  const struct {
    const char *name, *reason;
  } cases[] = {
      {"v4.chd", "is an older CHD version; only version 5 is read (chdman copy writes one)."},
      {"parent.chd", "needs its parent image; only standalone images are read."},
      {"junk.chd", "is not a CHD image this program reads: its header is not valid."},
      {"empty.chd", "is not a CHD image this program reads: its header is not valid."},
      {"missing.chd", "can't be read: No such file or directory."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open((dir / c.name).string()));
    EXPECT_FALSE(reader.IsOpen());
    VantrelV4::DiscIdentity id = VantrelV4::identify_disc((dir / c.name).string(), "", 0, false, true, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.message, std::string("Could not open or decode the CHD disc image. \"") + c.name + "\" " + c.reason);
  }
}

}  // namespace
