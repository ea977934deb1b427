// A CHD written by the test itself, for what chdman cannot make: the cdzs codec (zstd) and a
// hunk stored as a reference to an earlier identical hunk.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "disc/chd.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;

namespace {

constexpr u32 kFramesPerHunk = 4;
constexpr u32 kHunkBytes = kFramesPerHunk * 2448;

std::vector<u8> compress_cdzs_hunk(const u8 *hunk) {
  std::vector<u8> sectors, subcode;
  for (u32 f = 0; f < kFramesPerHunk; ++f) {
    sectors.insert(sectors.end(), hunk + f * 2448, hunk + f * 2448 + 2352);
    subcode.insert(subcode.end(), hunk + f * 2448 + 2352, hunk + (f + 1) * 2448);
  }
  std::vector<u8> a(ZSTD_compressBound(sectors.size())), b(ZSTD_compressBound(subcode.size()));
  a.resize(ZSTD_compress(a.data(), a.size(), sectors.data(), sectors.size(), 3));
  b.resize(ZSTD_compress(b.data(), b.size(), subcode.data(), subcode.size(), 3));
  std::vector<u8> out = {0x00, static_cast<u8>(a.size() >> 8), static_cast<u8>(a.size())};  // no rebuilt sectors
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(ChdWriter, ZstdHunksAndSelfReferences) {
  TempDir dir("chdw");
  // 12 raw data frames in 3 hunks; the third hunk repeats the first and is stored as a reference.
  const u32 frames = 12;
  std::vector<u8> logical(3 * kHunkBytes, 0);
  for (u32 f = 0; f < 8; ++f) {
    std::vector<u8> raw = make_raw_sector(f, data_track_user_data(f, 8));
    std::memcpy(&logical[f * 2448], raw.data(), 2352);
  }
  std::memcpy(&logical[2 * kHunkBytes], &logical[0], kHunkBytes);

  std::vector<u8> file(124, 0);
  std::memcpy(file.data(), "MComprHD", 8);
  put_be(file, 8, 124, 4);
  put_be(file, 12, 5, 4);
  put_be(file, 16, CHD_CODEC_CD_ZSTD, 4);
  put_be(file, 32, logical.size(), 8);
  put_be(file, 56, kHunkBytes, 4);
  put_be(file, 60, 2448, 4);
  // Metadata: one CHT2 entry.
  const std::string meta = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:12 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
  put_be(file, 48, file.size(), 8);
  std::vector<u8> entry(16, 0);
  put_be(entry, 0, CHD_META_CD_TRACK2, 4);
  put_be(entry, 4, (1u << 24) | (meta.size() + 1), 4);
  entry.insert(entry.end(), meta.begin(), meta.end());
  entry.push_back(0);
  file.insert(file.end(), entry.begin(), entry.end());

  const u64 first_offset = file.size();
  std::vector<u8> packed;
  ChdMapBits bw;
  for (int i = 0; i < 16; ++i) bw.put(4, 4);  // every kind coded in 4 bits: code = kind
  bw.put(0, 4);  // hunk 0: codec 0
  bw.put(0, 4);  // hunk 1: codec 0
  bw.put(9, 4);  // hunk 2: a copy of the last referenced hunk (hunk 0)
  for (u32 h = 0; h < 2; ++h) {
    std::vector<u8> c = compress_cdzs_hunk(&logical[h * kHunkBytes]);
    const u16 crc = crc16_ccitt(&logical[h * kHunkBytes], kHunkBytes);
    bw.put(static_cast<u32>(c.size()), 24);
    bw.put(crc, 16);
    std::vector<u8> p(12, 0);
    p[0] = 0;
    put_be(p, 1, c.size(), 3);
    put_be(p, 4, file.size(), 6);
    put_be(p, 10, crc, 2);
    packed.insert(packed.end(), p.begin(), p.end());
    file.insert(file.end(), c.begin(), c.end());
  }
  std::vector<u8> self(12, 0);
  self[0] = 5;
  packed.insert(packed.end(), self.begin(), self.end());

  put_be(file, 40, file.size(), 8);
  std::vector<u8> map_header(16, 0);
  put_be(map_header, 0, bw.bytes.size(), 4);
  put_be(map_header, 4, first_offset, 6);
  put_be(map_header, 10, crc16_ccitt(packed.data(), packed.size()), 2);
  map_header[12] = 24;  // length bits
  file.insert(file.end(), map_header.begin(), map_header.end());
  file.insert(file.end(), bw.bytes.begin(), bw.bytes.end());
  write_file(dir / "z.chd", file);

  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open((dir / "z.chd").string()));
  ASSERT_EQ(reader.GetSectorCount(), frames);
  u8 raw[2352];
  for (u32 lba = 0; lba < frames; ++lba) {
    ASSERT_TRUE(reader.ReadRawSector(lba, raw)) << lba;
    EXPECT_EQ(std::memcmp(raw, &logical[(lba / 4) * kHunkBytes + (lba % 4) * 2448], 2352), 0) << lba;
  }

  // The same image with the map's CRC off by one is refused.
  file[static_cast<size_t>(file.size() - bw.bytes.size() - 16 + 11)] ^= 1;
  write_file(dir / "bad.chd", file);
  EXPECT_FALSE(reader.Open((dir / "bad.chd").string()));
}

// A hunk the map cannot lead to (a copy of itself or of a later hunk, which may copy it back, or
// one kept in a parent that a standalone image does not have) cannot be decoded: the image is
// damaged, refused when it is opened, and identified with the reason every damaged map gets,
// never opened with a data track that reads zeros where that hunk lies.
TEST(ChdWriter, HunkMapThatLoopsOrNeedsAMissingParentIsDamaged) {
  TempDir dir("chdloop");
  const std::vector<u8> raw = make_data_track_raw(40);  // ten hunks; LBA 30 lies in hunk 7
  using H = HandChdHunk;
  std::vector<H> loop(10), self(10), parent(10), forward(10);
  loop[7] = {H::CopyOf, 8};
  loop[8] = {H::CopyOf, 7};
  self[7] = {H::CopyOf, 7};
  forward[3] = {H::CopyOf, 9};
  parent[7] = {H::FromParent, 7};
  const std::string later = "a hunk of its hunk map refers to itself or to a later hunk";
  const std::string needs = "a hunk of its hunk map needs a parent image";
  const struct {
    const char *name;
    std::vector<H> hunks;
    ChdError error;
    std::string why;
  } cases[] = {{"loop.chd", loop, CHD_ERR_MAP_LATER_HUNK, later},
               {"self.chd", self, CHD_ERR_MAP_LATER_HUNK, later},
               {"forward.chd", forward, CHD_ERR_MAP_LATER_HUNK, later},
               {"parent.chd", parent, CHD_ERR_MAP_NEEDS_PARENT, needs}};

  write_file(dir / "good.chd", make_hand_chd(raw));
  const VantrelV4::DiscIdentity good = VantrelV4::identify_disc((dir / "good.chd").string(), "", 0, false, false, nullptr);
  ASSERT_TRUE(good.opened) << good.message;
  EXPECT_TRUE(good.iso_header_found);
  EXPECT_EQ(good.volume_id, "CASTLE  DISC");
  EXPECT_EQ(good.message, "");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / c.name;
    write_file(p, make_hand_chd(raw, c.hunks));
    ChdFile *f = nullptr;
    EXPECT_EQ(chd_file_open(p.string().c_str(), &f), c.error);
    chd_file_close(f);
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open(p.string()));
    const VantrelV4::DiscIdentity id = VantrelV4::identify_disc(p.string(), "", 0, false, false, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.message, std::string("Could not open or decode the CHD disc image. \"") + c.name + "\" is damaged: " +
                              c.why + ". Convert the disc again.");
    // The same map with a byte of it changed no longer matches its checksum: that is the reason
    // then, whatever the changed entries now say.
    std::vector<u8> bytes = read_file(p);
    u64 map_at = 0;
    for (int i = 0; i < 8; ++i) map_at = map_at << 8 | bytes[40 + i];
    bytes[map_at + 16 + 9] ^= 0x01;  // within the hunks' kinds, after the codes' table
    const fs::path q = dir / (std::string("crc-") + c.name);
    write_file(q, bytes);
    EXPECT_EQ(chd_file_open(q.string().c_str(), &f), CHD_ERR_INVALID_MAP);
    chd_file_close(f);
  }
  // A hunk the map leads to whose bytes fail its checksum cannot be decoded either.
  std::vector<u8> bytes = read_file(dir / "good.chd");
  const auto sector28 = raw.begin() + 28 * 2352;
  const auto at = std::search(bytes.begin(), bytes.end(), sector28, sector28 + 2352);
  ASSERT_NE(at, bytes.end());
  at[100] ^= 0x5A;
  write_file(dir / "badsum.chd", bytes);
  const VantrelV4::DiscIdentity id = VantrelV4::identify_disc((dir / "badsum.chd").string(), "", 0, false, false, nullptr);
  EXPECT_FALSE(id.opened);
  EXPECT_EQ(id.message, "Could not open or decode the CHD disc image. \"badsum.chd\" is damaged: its sector 28 cannot be "
                        "decoded. Convert the disc again.");
}

// The shared fixture's image damaged past the check's range: the check reads its first 8,192
// sectors and passes it, while the reader fails exactly the sectors of its two bad hunks, as damage,
// and reads their neighbours as written. A sector past the end of the disc fails as no damage.
TEST(ChdWriter, HunksFailingTheirChecksumPastTheCheckedRange) {
  TempDir dir("chdfar");
  const fs::path p = dir / "far.chd";
  write_file(p, make_far_bad_hunk_chd());
  const VantrelV4::DiscIdentity id = VantrelV4::identify_disc(p.string(), "", 0, false, false, nullptr);
  EXPECT_TRUE(id.opened);
  EXPECT_EQ(id.volume_id, "CASTLE  DISC");
  EXPECT_EQ(id.message, "");
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(p.string()));
  EXPECT_EQ(reader.GetSectorCount(), kFarBadChdSectors);
  const u32 first = kFarBadChdFirstSector, end = kFarBadChdFirstSector + kFarBadChdBadSectors;
  for (u32 lba = first - kHandChdFramesPerHunk; lba < end + kHandChdFramesPerHunk; ++lba) {
    std::vector<u8> raw(2352);
    const bool bad = lba >= first && lba < end;
    EXPECT_EQ(reader.ReadRawSector(lba, raw.data()), !bad) << lba;
    EXPECT_EQ(reader.LastReadUndecodable(), bad) << lba;
    if (!bad) {
      EXPECT_EQ(raw, make_raw_sector(lba, data_track_user_data(lba, kFarBadChdSectors))) << lba;
    }
  }
  std::vector<u8> user(2048);
  EXPECT_FALSE(reader.ReadSector(first, user.data()));
  EXPECT_TRUE(reader.LastReadUndecodable());
  EXPECT_FALSE(reader.ReadSector(kFarBadChdSectors, user.data()));
  EXPECT_FALSE(reader.LastReadUndecodable());
}

}  // namespace
