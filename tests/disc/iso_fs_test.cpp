/*
 * Checks file lookup, listing, file reads and record parsing of PS1::ISOReader against small disc
 * images built by the fixture helpers. The IsoFs tests share one setup, a raw 40-sector image
 * opened afresh for each test, and compare results with the LBAs and sector contents the helpers
 * give. The remaining tests build cooked images in memory, patch bytes at known ISO 9660 offsets,
 * write them out and open them, or hand a bare record straight to the parser.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disc/iso_reader.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;

namespace {

class IsoFs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("isofs");
    write_file(*dir_ / "d.bin", make_data_track_raw(40));
    ASSERT_TRUE(reader_.Open((*dir_ / "d.bin").string()));
  }
  // Declared before reader_, so it is destroyed after it: the folder object outlives the reader
  // that has opened an image in it.
  std::unique_ptr<TempDir> dir_;
  PS1::ISOReader reader_;
};

TEST_F(IsoFs, FindFileByShortPaths) {
  // Case and slash style don't matter and a leading slash is allowed, but a version suffix such as
  // ";1" finds nothing.
  struct Case { const char *path; bool found; u32 lba; bool dir; } cases[] = {
      {"system.cnf", true, 25, false},   {"SYSTEM.CNF", true, 25, false},
      {"SYSTEM.CNF;1", false, 0, false}, {"/SYSTEM.CNF", true, 25, false},
      {"\\SYSTEM.CNF", true, 25, false}, {"DATA/FILE.BIN", true, 28, false},
      {"data\\file.bin", true, 28, false}, {"DATA/SUB/FILE.BIN", false, 0, false},
      {"DATA", true, 24, true},          {"BIG.BIN", true, 26, false},  // in the second directory sector
      {"NOPE", false, 0, false},         {"", false, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    PS1::ISOFileEntry e;
    // A marker: a failed lookup must leave the caller's entry as it was.
    e.name = "untouched";
    ASSERT_EQ(reader_.FindFile(c.path, e), c.found);
    if (c.found) {
      EXPECT_EQ(e.lba, c.lba);
      EXPECT_EQ(e.is_directory, c.dir);
    } else {
      EXPECT_EQ(e.name, "untouched");
    }
  }
}

TEST_F(IsoFs, ListingsSkipDotEntriesAndCrossSectors) {
  std::vector<PS1::ISOFileEntry> root = reader_.ListFiles("");
  // The root takes two sectors, and BIG.BIN sits in the second; a listing that ended with the
  // first would return 2 entries.
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].name, "DATA");
  EXPECT_EQ(root[1].name, "SYSTEM.CNF");
  EXPECT_EQ(root[2].name, "BIG.BIN");
  std::vector<PS1::ISOFileEntry> data = reader_.ListFiles("data");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].name, "FILE.BIN");
  EXPECT_EQ(data[0].size, 100u);
  EXPECT_TRUE(reader_.ListFiles("SYSTEM.CNF").empty());  // not a directory
  EXPECT_TRUE(reader_.ListFiles("DATA/SUB").empty());
  EXPECT_TRUE(reader_.ListFilesByLBA(0, 2048).empty());
  // LBA 22 is the root directory itself, so only the zero length makes this listing empty.
  EXPECT_TRUE(reader_.ListFilesByLBA(22, 0).empty());
}

TEST_F(IsoFs, ReadFileRespectsCapacityAndSize) {
  // The 0xEE fill shows any byte written past the count a read returns.
  std::vector<u8> buf(10000, 0xEE);
  // One byte short of a sector, so the copy must stop inside it and leave buf[2047] alone.
  EXPECT_EQ(reader_.ReadFile("BIG.BIN", buf.data(), 2047), 2047u);
  EXPECT_EQ(std::memcmp(buf.data(), data_track_user_data(26, 40).data(), 2047), 0);
  EXPECT_EQ(buf[2047], 0xEE);
  // The file's size wins over the larger capacity: 3000 bytes are all 2048 of sector 26 and the
  // first 952 of sector 27.
  EXPECT_EQ(reader_.ReadFile("BIG.BIN", buf.data(), 10000), 3000u);
  EXPECT_EQ(std::memcmp(buf.data() + 2048, data_track_user_data(27, 40).data(), 952), 0);
  EXPECT_EQ(buf[3000], 0xEE);
  EXPECT_EQ(reader_.ReadFile("SYSTEM.CNF", nullptr, 100), 0u);
  EXPECT_EQ(reader_.ReadFile("MISSING", buf.data(), 100), 0u);
  EXPECT_EQ(reader_.GetFileSize("system.cnf"), 40u);
  EXPECT_EQ(reader_.GetFileSize("MISSING"), 0u);
  ASSERT_EQ(reader_.ReadFile("SYSTEM.CNF", buf.data(), 100), 40u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), 27), "BOOT = cdrom:\\SLUS_907.31;1");
}

// A boot EXE's record claiming 4 GiB once sized a 4 GiB buffer at start-up: a whole-file read is
// bounded by the caller's limit and by the image's own end.
TEST(IsoFsRecords, WholeFileReadTrustsNoClaimedSize) {
  TempDir dir("isofs_huge");
  std::vector<u8> track = make_data_track_cooked(40);
  const std::string name = "BIG.BIN;1";
  const auto at = std::search(track.begin(), track.end(), name.begin(), name.end());
  ASSERT_NE(at, track.end());
  // The name starts 33 bytes into a directory record, so stepping back from the match gives the
  // record's start.
  const std::size_t record = static_cast<std::size_t>(at - track.begin()) - 33;
  // The record stores the size twice, low byte first at 10 to 13 and high byte first at 14 to 17.
  // For 3000 (0x0BB8), bytes 10 and 17 get B8, and 11 and 16 get 0B. Both copies are changed so
  // that they agree.
  auto set_size = [&](u32 size) {
    for (int i = 0; i < 4; ++i) {
      track[record + 10 + i] = static_cast<u8>(size >> (8 * i));
      track[record + 17 - i] = static_cast<u8>(size >> (8 * i));
    }
  };
  struct Case { u32 size; u64 limit; bool ok; } cases[] = {
      {3000, 2u << 20, true},         // as mastered
      {0xFFFFFFF0u, 2u << 20, false},  // beyond RAM
      {0xFFFFFFF0u, ~0ull, false},     // beyond the image even with no limit
      {3000, 2999, false},
  };
  for (const Case &c : cases) {
    set_size(c.size);
    write_file(dir / "d.iso", track);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.iso").string()));
    // Starts non-empty, so a refused read has to clear it to give the expected size 0.
    std::vector<u8> out(5, 1);
    EXPECT_EQ(r.ReadWholeFile("BIG.BIN", c.limit, &out), c.ok) << c.size;
    EXPECT_EQ(out.size(), c.ok ? c.size : 0u) << c.size;
  }
}

TEST(IsoFsRecords, DirectoryRecordParsing) {
  PS1::ISOReader r;
  PS1::ISOFileEntry e;
  u8 rec[64] = {};
  rec[0] = 32;
  EXPECT_FALSE(r.ParseDirectoryRecord(rec, e));  // too short to hold a name
  rec[0] = 34;
  rec[32] = 0;
  EXPECT_FALSE(r.ParseDirectoryRecord(rec, e));  // no name
  rec[32] = 1;
  // A one-byte name of 0x01 is how ISO 9660 marks the parent directory; bit 0x02 of byte 25 marks
  // a directory.
  rec[33] = 0x01;
  rec[25] = 0x02;
  ASSERT_TRUE(r.ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, "..");
  EXPECT_TRUE(e.is_directory);
  const u8 both[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(PS1::ISOReader::Read733(both), 0x12345678u);
}

TEST(IsoFsVolume, VolumeIdDropsSpacesAndNuls) {
  TempDir dir("isovol");
  std::vector<u8> img = make_data_track_cooked(20);
  u8 *pvd = &img[16 * 2048];
  // Zeroes the whole 32-byte volume name first, so the text is followed by NULs; the space inside
  // "MY DISC" must go too.
  std::memset(pvd + 40, 0, 32);
  std::memcpy(pvd + 40, "MY DISC", 7);
  write_file(dir / "v.iso", img);
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((dir / "v.iso").string()));
  EXPECT_EQ(r.GetVolumeID(), "MYDISC");
  // Without a descriptor the image still opens, with nothing to look up.
  img[16 * 2048 + 1] = 'X';
  write_file(dir / "n.iso", img);
  // The same reader is opened again without Close, so the empty name and root also show that
  // nothing of the first image remains.
  ASSERT_TRUE(r.Open((dir / "n.iso").string()));
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_EQ(r.GetRootDirectory(), 0u);
  PS1::ISOFileEntry e;
  EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
}

}  // namespace
