// Bounded random corpora over the parsers that read outside input: cue sheets and CHD headers
// and maps. Success is finishing without a crash (run under a sanitizer build to check more), and
// the mods reading every disc that mounts from a cue sheet as the drive mounts it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fuzz_mutate.h"
#include "core/sha256.h"
#include "disc/chd.h"
#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"
#include "disc/disc_opening.h"
#include "disc/iso_reader.h"
#include "mods/runtime/runtime_mods.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;

namespace {

// A round reads at most this many sectors: with PREGAP and POSTGAP a sheet over files of a few
// sectors still describes a disc of millions, all silence.
constexpr u64 kFuzzSectorsPerRound = 100000;

std::string sha_text(const u8 *bytes, size_t n) {
  std::string digest;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, bytes, n);
  u8 d[32];
  psx_sha256_final(&ctx, d);
  static const char hex[] = "0123456789abcdef";
  for (u8 b : d) digest += {hex[b >> 4], hex[b & 15]};
  return digest;
}

// What the mods read of the disc chosen at `chosen` against what its one opening mounts in the
// drive: the file a fingerprint and a derived disc are made from is the opening's data file, and
// the stock bytes an overlay is checked against are the drive's bytes of those sectors. Empty
// when they agree or the disc does not mount; else what differs.
std::string mods_disagreement(const fs::path &chosen) {
  const VantrelV4::DiscOpening disc = VantrelV4::open_disc(chosen);
  PS1::ISOReader drive;
  if (!disc.layout.usable() || !drive.Mount(disc.layout)) return "";
  std::string why;
  const fs::path data = VantrelV4::disc_data_file(disc, &why);
  if (data != disc.resolution.data_file)
    return "data file " + data.string() + " (" + why + "), the opening's " + disc.resolution.data_file.string();
  // The disc's first sectors, its data track's first and its last: a gap or a file that ends
  // early can move any of them.
  std::vector<u32> lbas;
  for (u32 lba = 0; lba < drive.GetSectorCount() && lba < 16; ++lba) lbas.push_back(lba);
  for (int t = 1; t <= drive.TrackCount(); ++t) lbas.push_back(drive.TrackStartLBA(t));
  lbas.push_back(drive.GetSectorCount() - 1);
  u8 sector[2352];
  for (const u32 lba : lbas) {
    if (lba >= drive.GetSectorCount()) continue;
    std::string digest;
    if (drive.ReadSector(lba, sector)) {
      if (!VantrelV4::sha256_disc_range(disc, VantrelV4::ModPatchTarget::disc_user, u64(lba) * 2048, 2048, digest, &why) ||
          digest != sha_text(sector, 2048))
        return "user data of sector " + std::to_string(lba) + " " + why;
    }
    if (drive.ReadRawSector(lba, sector)) {
      if (!VantrelV4::sha256_disc_range(disc, VantrelV4::ModPatchTarget::disc_raw, u64(lba) * 2352, 2352, digest, &why) ||
          digest != sha_text(sector, 2352))
        return "raw sector " + std::to_string(lba) + " " + why;
    }
  }
  return "";
}

TEST(DiscFuzz, CueParserOnMutatedSheets) {
  TempDir dir("fuzzcue");
  // Long enough for track 1's INDEX 01 at 00:02:00.
  write_file(dir / "a.bin", make_data_track_raw(150 + 4));
  const std::string seed =
      "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
      "FILE a.bin binary\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 99:99:99\n";
  // The same sheet with a time a disc can have: the rounds after the first 400 (which damage the
  // seed as they always have) start from a sheet that mounts.
  const std::string sound = seed.substr(0, seed.rfind("99:99:99")) + "00:00:02\n";
  const char alphabet[] = "FILETRACKINDEXBINARYAUDIO \"\t\r\n:0123456789-\\/.";
  std::mt19937 rng(fuzz_seed(20240607));
  FuzzBudget budget("DiscFuzz.CueParserOnMutatedSheets", kFuzzSectorsPerRound, "sectors");
  int compared = 0, disagreements = 0;
  std::string first_disagreement;
  for (int round = 0; round < 600 && budget.round(round); ++round) {
    std::string text = round < 400 ? seed : sound;
    const int edits = 1 + static_cast<int>(rng() % 24);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = text.empty() ? 0 : rng() % text.size();
      switch (rng() % 4) {
        case 0: if (!text.empty()) text[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: text.insert(pos, 1, static_cast<char>(rng() & 0xFF)); break;
        case 2: if (!text.empty()) text.erase(pos, 1 + rng() % 8); break;
        default: text.insert(pos, text.substr(rng() % (text.size() + 1), rng() % 40)); break;
      }
    }
    // Sheets saved by Windows editors begin with a byte-order mark.
    if (round % 3 == 0) text.insert(0, "\xEF\xBB\xBF");
    write_text(dir / "f.cue", text);
    VantrelV4::CueSheet s = VantrelV4::parse_cue_sheet(dir / "f.cue");
    for (const VantrelV4::CueTrackRef &t : s.tracks) ASSERT_LT(t.file_index, s.files.size());
    PS1::ISOReader r;
    if (r.Open((dir / "f.cue").string())) {
      u8 buf[2352];
      for (u64 lba = 0; lba < u64(r.GetSectorCount()) + 2 && budget.take(); ++lba) r.ReadRawSector(u32(lba), buf);
    }
    compared += VantrelV4::open_disc(dir / "f.cue").layout.usable() ? 1 : 0;
    const std::string differs = mods_disagreement(dir / "f.cue");
    if (!differs.empty() && disagreements++ == 0) first_disagreement = differs + "\n" + text;
  }
  EXPECT_GT(compared, 0);
  EXPECT_EQ(disagreements, 0) << first_disagreement;
}

// Cue sheets, mutated, over track files of a few bytes up to a sector or two, the sheet itself and
// a sheet beside it: whatever the sheet names, mounting it and identifying the disc (through the
// sheet, or through a track file the sheet owns) ends without a crash, and a disc that mounts
// has a sector to read.
TEST(DiscFuzz, CueMountOverTinyTrackFiles) {
  TempDir dir("fuzztiny");
  std::vector<u8> sync_start(2351, 0);
  for (int i = 1; i <= 10; ++i) sync_start[i] = 0xFF;  // a raw sector's sync pattern, cut short
  write_file(dir / "z.bin", {});
  write_file(dir / "b.bin", std::vector<u8>(1, 1));
  write_file(dir / "c.bin", std::vector<u8>(2047, 2));
  write_file(dir / "d.bin", std::vector<u8>(2048, 3));
  write_file(dir / "r.bin", sync_start);
  write_file(dir / "s.bin", make_data_track_raw(1));
  write_text(dir / "o.cue", "FILE \"f.cue\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string seed =
      "FILE \"b.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"f.cue\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:00:01\n    INDEX 01 00:00:00\n"
      "FILE o.cue BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:01\n";
  const char *const names[] = {"z.bin", "b.bin", "c.bin", "d.bin", "r.bin", "s.bin", "f.cue", "o.cue"};
  std::mt19937 rng(fuzz_seed(0x71));
  FuzzBudget budget("DiscFuzz.CueMountOverTinyTrackFiles", kFuzzSectorsPerRound, "sectors");
  int compared = 0, disagreements = 0;
  std::string first_disagreement;
  for (int round = 0; round < 300 && budget.round(round); ++round) {
    std::string text = seed;
    // Every FILE names one of the small files, then the sheet takes random damage.
    for (size_t at = text.find("FILE "); at != std::string::npos; at = text.find("FILE ", at + 5)) {
      const size_t end = text.find(" BINARY", at);
      text.replace(at + 5, end - at - 5, std::string("\"") + names[rng() % 8] + "\"");
    }
    const int edits = static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[pos] = "0123456789:\n \""[rng() % 14]; break;
        case 1: text.erase(pos, 1 + rng() % 6); break;
        default: text.insert(pos, text.substr(rng() % text.size(), rng() % 30)); break;
      }
      if (text.empty()) text = seed;
    }
    write_text(dir / "f.cue", text);
    for (const char *picked : {"f.cue", "b.bin", "s.bin"}) {
      PS1::ISOReader r;
      if (r.Open((dir / picked).string())) {
        ASSERT_GT(r.GetSectorCount(), 0u) << text;
        u8 buf[2352];
        for (u64 lba = 0; lba < u64(r.GetSectorCount()) + 2 && budget.take(); ++lba) r.ReadSector(u32(lba), buf);
      }
      const VantrelV4::DiscIdentity id = VantrelV4::identify_disc((dir / picked).string(), "", 0, false, true, nullptr);
      if (id.toc_mounted) {
        ASSERT_GT(id.leadout_lba, 0u) << text;
      }
      compared += VantrelV4::open_disc(dir / picked).layout.usable() ? 1 : 0;
      const std::string differs = mods_disagreement(dir / picked);
      if (!differs.empty() && disagreements++ == 0) first_disagreement = differs + "\n" + text;
    }
  }
  EXPECT_GT(compared, 0);
  EXPECT_EQ(disagreements, 0) << first_disagreement;
}

// A CHD made of a valid header and random map bytes, or a real CHD with random damage in its
// header, map or metadata, or a hand-made one whose map holds copies.
TEST(DiscFuzz, ChdHeaderAndMapReader) {
  TempDir dir("fuzzchd");
  std::mt19937 rng(fuzz_seed(7));
  std::vector<u8> base;
  if (chdman_available()) {
    // Two tracks, the second with a pregap, in 64 sectors: every round reads the whole disc.
    write_file(dir / "f.bin", make_data_track_raw(24));
    write_file(dir / "f (Track 2).bin", make_audio_track(40, 7));
    write_text(dir / "f.cue", "FILE \"f.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "FILE \"f (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                              "    INDEX 01 00:00:02\n");
    if (make_chd(dir / "f.cue", dir / "base.chd", "cdlz")) base = read_file(dir / "base.chd");
  }
  if (base.empty()) {
    // No chdman: a hand-made header with a compressed map that is pure noise.
    base.assign(4096, 0);
    std::memcpy(base.data(), "MComprHD", 8);
    base[11] = 124;
    base[15] = 5;
    std::memcpy(&base[16], "cdlz", 4);
    base[39] = 0x01;         // logical bytes 0x10000 + ...
    base[38] = 0x00;
    base[47] = 200;          // map at 200
    base[58] = 0x4C;
    base[59] = 0x90;         // hunk bytes 19,584
    base[62] = 0x09;
    base[63] = 0x90;         // unit bytes 2,448
    base[203] = 100;         // map stream length
    for (size_t i = 216; i < 316; ++i) base[i] = static_cast<u8>(rng());
  }
  // A map of copies, which chdman writes only for repeated hunks: damage can make a copy name
  // itself, a later hunk or one past the end, or turn a hunk into a parent's.
  std::vector<HandChdHunk> copies(10);
  copies[2] = {HandChdHunk::CopyOf, 0};
  copies[5] = {HandChdHunk::CopyOf, 4};
  copies[9] = {HandChdHunk::CopyOf, 1};
  const std::vector<u8> hand = make_hand_chd(make_data_track_raw(40), copies);
  std::vector<u8> hunk;
  FuzzBudget budget("DiscFuzz.ChdHeaderAndMapReader", kFuzzSectorsPerRound, "sectors");
  for (int round = 0; round < 450 && budget.round(round); ++round) {
    std::vector<u8> bytes = round % 3 == 2 ? hand : base;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) {
      // Most damage lands in the header and in the last kilobytes (map and metadata).
      size_t pos;
      switch (rng() % 3) {
        case 0: pos = rng() % 124; break;
        case 1: pos = bytes.size() - 1 - rng() % std::min<size_t>(bytes.size(), 2048); break;
        default: pos = rng() % bytes.size(); break;
      }
      bytes[pos] = static_cast<u8>(rng());
    }
    if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    write_file(dir / "x.chd", bytes);
    ChdFile *f = nullptr;
    if (chd_file_open((dir / "x.chd").string().c_str(), &f) == CHD_ERR_NONE) {
      const ChdHeader *h = chd_file_header(f);
      hunk.resize(h->hunk_bytes);
      for (u32 i = 0; i < h->hunk_count && i < 64; ++i) chd_file_read_hunk(f, i, hunk.data());
      char meta[256];
      u32 len = 0;
      for (u32 i = 0; i < 4; ++i) chd_file_get_metadata(f, CHD_META_CD_TRACK2, i, meta, sizeof meta, &len);
      chd_file_close(f);
    }
    PS1::ISOReader r;
    if (r.Open((dir / "x.chd").string())) {
      u8 buf[2352];
      for (u32 lba = 0; lba < r.GetSectorCount() && lba < 200 && budget.take(); ++lba) r.ReadRawSector(lba, buf);
    }
  }
}

// Directory records with random damage: sizes, extents, name lengths and flags read from the
// disc must never size a buffer or a read beyond the image.
TEST(DiscFuzz, IsoDirectoryRecords) {
  TempDir dir("fuzziso");
  const std::vector<u8> base = make_data_track_cooked(40);
  std::mt19937 rng(fuzz_seed(0x150));
  std::vector<u8> out;
  FuzzBudget budget("DiscFuzz.IsoDirectoryRecords", kFuzzSectorsPerRound, "directory entries");
  for (int round = 0; round < 400 && budget.round(round); ++round) {
    std::vector<u8> bytes = base;
    const int flips = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < flips; ++i) {
      // The volume descriptor (sector 16) and the directories (22-24) take most of the damage.
      const u32 sectors[] = {16, 22, 23, 24};
      const size_t sector = rng() % 5 == 0 ? rng() % 40 : sectors[rng() % 4];
      bytes[sector * 2048 + rng() % 2048] = static_cast<u8>(rng() % 2 ? 0xFF : rng());
    }
    write_file(dir / "x.iso", bytes);
    PS1::ISOReader r;
    if (!r.Open((dir / "x.iso").string())) continue;
    for (const char *d : {"", "DATA"}) {
      for (const PS1::ISOFileEntry &e : r.ListFiles(d)) {
        if (!budget.take()) break;
        const std::string path = std::string(d) + (*d ? "/" : "") + e.name;
        r.ReadWholeFile(path, 2u << 20, &out);
        ASSERT_LE(out.size(), 2u << 20);
      }
    }
    PS1::ISOFileEntry e;
    r.FindFile("SYSTEM.CNF", e);
    r.FindFile("DATA/FILE.BIN", e);
  }
}

}  // namespace
