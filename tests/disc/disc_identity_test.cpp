/*
 * Tests what identify_disc reports about images that each test writes into its own temporary
 * directory. A call takes the path, an expected serial, an expected CRC, a switch for comparing
 * the CRC, one for computing it, and an optional set of netplay demands. The DiscIdentity it
 * returns is checked field by field, with file facts, TOC facts and netplay verdict judged apart,
 * since one can fail while another holds. Expected CRCs are computed from the file's own bytes,
 * and expected TOC fingerprints by hashing the fingerprint's text with sha_hex, so a change to
 * that text's layout fails here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "core/crc32.h"
#include "core/sha256.h"
#include "disc/disc_identity.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;
using namespace VantrelV4;

namespace {

// Gives the digest as 64 lower-case hex digits, high nibble first, the form toc_fingerprint is
// compared in.
std::string sha_hex(const std::string &text) {
  u8 d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  std::string out;
  static const char hex[] = "0123456789abcdef";
  for (u8 b : d) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// The same 40 sectors in both layouts, 94,080 bytes raw and 81,920 cooked, must give the same
// volume, serial and lead-out.
TEST(DiscIdentity, RawAndCookedImages) {
  TempDir dir("id1");
  write_file(dir / "r.bin", make_data_track_raw(40));
  write_file(dir / "c.iso", make_data_track_cooked(40));
  for (const char *name : {"r.bin", "c.iso"}) {
    SCOPED_TRACE(name);
    const std::vector<u8> bytes = read_file(dir / name);
    // The expected serial is in lower case, yet it must match the SLUS-90731 read from the disc.
    // The CRC covers the file as stored, raw sector headers included, so it is computed afresh for
    // each layout.
    DiscIdentity id = identify_disc((dir / name).string(), "slus-90731", crc32_compute(bytes.data(), bytes.size()),
                                    true, true, nullptr);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_EQ(id.volume_id, "CASTLE  DISC");
    EXPECT_EQ(id.serial, "SLUS-90731");
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_TRUE(id.serial_checked);
    EXPECT_TRUE(id.serial_matched);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_TRUE(id.crc_matched);
    EXPECT_TRUE(id.toc_mounted);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, 40u);
    EXPECT_TRUE(id.netplay_ok);
    EXPECT_TRUE(id.message.empty()) << id.message;
  }
}

// 2,352,000 zero bytes make 1,000 raw sectors with no file system: the TOC is still fingerprinted,
// though no volume descriptor is found.
TEST(DiscIdentity, FingerprintOfAThousandSectorImage) {
  TempDir dir("id2");
  write_file(dir / "k.bin", std::vector<u8>(2352u * 1000, 0));
  DiscIdentity id = identify_disc((dir / "k.bin").string(), "", 0, false, false, nullptr);
  EXPECT_EQ(id.toc_fingerprint, sha_hex("vantrel-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n"));
  EXPECT_FALSE(id.iso_header_found);
  EXPECT_EQ(id.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  EXPECT_FALSE(id.crc_computed);
}

TEST(DiscIdentity, CrcOnlyComparedWhenBothAsked) {
  TempDir dir("id3");
  write_file(dir / "r.bin", make_data_track_raw(30));
  DiscIdentity id = identify_disc((dir / "r.bin").string(), "", 0x1234, true, false, nullptr);
  // crc_checked says only that a comparison was asked for. With computing switched off crc_matched
  // is false too, so it means a mismatch only when crc_computed is true.
  EXPECT_TRUE(id.crc_checked);
  EXPECT_FALSE(id.crc_computed);
  EXPECT_FALSE(id.crc_matched);
  id = identify_disc((dir / "r.bin").string(), "", 0x1234, true, true, nullptr);
  EXPECT_TRUE(id.crc_computed);
  EXPECT_FALSE(id.crc_matched);
}

TEST(DiscIdentity, SmallImagesAreNotProbed) {
  TempDir dir("id4");
  // Sector 16 of a cooked image ends at 17 × 2,048 = 34,816 bytes, so this file is one byte too
  // short to hold the whole volume descriptor.
  write_file(dir / "s.iso", std::vector<u8>(34815, 0));
  DiscIdentity id = identify_disc((dir / "s.iso").string(), "SCES-00001", 0, false, false, nullptr);
  EXPECT_TRUE(id.opened);
  EXPECT_EQ(id.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  EXPECT_EQ(id.region, "PAL");  // from the expected serial
}

TEST(DiscIdentity, SerialScanAndMatching) {
  TempDir dir("id5");
  std::vector<u8> img = make_data_track_cooked(40);
  // The first "cdrom:" names no serial, the scan goes on; an underscore form matches elsewhere.
  const char text[] = "BOOT=cdrom:PSX.EXE\nBOOT = cdrom:\\SCPS_100.01;1\nSLES_908.42";
  // Sector 25 holds SYSTEM.CNF; clearing it first leaves no other text there for the scan to meet.
  std::memset(&img[25 * 2048], 0, 2048);
  std::memcpy(&img[25 * 2048], text, sizeof text - 1);
  write_file(dir / "s.iso", img);
  DiscIdentity id = identify_disc((dir / "s.iso").string(), "SLES-90842", 0, false, false, nullptr);
  EXPECT_EQ(id.serial, "SCPS-10001");
  EXPECT_EQ(id.region, "NTSC-J");
  // A match is not equality with id.serial: SCPS-10001 is the serial reported, while the expected
  // SLES-90842 is found as SLES_908.42 further on.
  EXPECT_TRUE(id.serial_matched);
  id = identify_disc((dir / "s.iso").string(), "SLUS-00000", 0, false, false, nullptr);
  EXPECT_FALSE(id.serial_matched);
}

TEST(DiscIdentity, NetplayExpectations) {
  TempDir dir("id6");
  write_file(dir / "r.bin", make_data_track_raw(30));
  // In the expectations a track count of 0 demands no count, and a lead-out counts only when the
  // flag before it is true.
  struct Case { NetplayDiscExpect expect; bool ok; const char *message; } cases[] = {
      {{false, 2, false, 0, ""}, false, "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
      {{true, 0, false, 0, ""}, false, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {{false, 0, true, 31, ""}, false, "Disc lead-out LBA 30 != required 31."},
      {{false, 0, false, 0, "00"}, false, "Disc TOC fingerprint does not match this build's required dump."},
      {{false, 1, true, 30, ""}, true, ""},
  };
  // The image is a bare file with one track of 30 sectors. Each of the first four rows makes one
  // demand it fails, so each message is tied to its own check; the last asks for one track and
  // lead-out 30, which it meets.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    DiscIdentity id = identify_disc((dir / "r.bin").string(), "", 0, false, false, &c.expect);
    EXPECT_EQ(id.netplay_ok, c.ok);
    EXPECT_EQ(id.netplay_message, c.message);
  }
  // Without an expectation an image that cannot be opened is netplay-ok only if its TOC mounted.
  DiscIdentity id = identify_disc((dir / "absent.bin").string(), "", 0, false, false, nullptr);
  EXPECT_FALSE(id.opened);
  EXPECT_FALSE(id.netplay_ok);
  EXPECT_EQ(id.message, "The disc image \"absent.bin\" can't be read: it does not exist.");
  // Even an expectation left at its defaults needs a mounted TOC, and the netplay message is
  // separate from the one about the file.
  NetplayDiscExpect any;
  id = identify_disc((dir / "absent.bin").string(), "", 0, false, false, &any);
  EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");
}

TEST(DiscIdentity, TrackFileWithSheetIsFingerprintedAsTheWholeDisc) {
  TempDir dir("id7");
  TwoTrackDisc d = make_two_track_disc(dir.path(), "game", 40, 300);
  DiscIdentity by_track = identify_disc(d.data_bin.string(), "", 0, false, true, nullptr);
  DiscIdentity by_cue = identify_disc(d.cue.string(), "", 0, false, true, nullptr);
  EXPECT_TRUE(by_track.redirected_to_cue);
  EXPECT_TRUE(by_track.cue_mounted);
  EXPECT_EQ(by_track.track_count, 2);
  EXPECT_EQ(by_track.toc_fingerprint, by_cue.toc_fingerprint);
  // Track 2's file begins at LBA 40, after the data track, and its INDEX 01 lies 150 sectors in,
  // so start is 190 and the lead-out is 40 + 300 = 340. The pregap field holds the LBA where the
  // pregap begins, 40, not its length.
  EXPECT_EQ(by_track.toc_fingerprint,
            sha_hex("vantrel-toc-v1\ntracks=2\nleadout=340\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=190,pregap=40\n"));
  // The CRC covers only the data track's file.
  const std::vector<u8> data = read_file(d.data_bin);
  EXPECT_EQ(by_track.crc32, crc32_compute(data.data(), data.size()));
  // The resolution's message is only taken over when the probed file cannot be opened.
  EXPECT_TRUE(by_track.message.empty());
}

TEST(DiscIdentity, BrokenCueWithoutFallbackIsProbedAsAFile) {
  TempDir dir("id8");
  write_text(dir / "b.cue", "FILE \"gone.bin\" BINARY\n");
  DiscIdentity id = identify_disc((dir / "b.cue").string(), "", 0, false, false, nullptr);
  // It is refused with the sheet's own account, not probed as an image first ("No ISO9660 ...
  // will try to run it anyway") and then refused.
  EXPECT_FALSE(id.opened);
  EXPECT_FALSE(id.toc_mounted);
  // Searching backwards from position 0 can match only at the start, so this checks the message's
  // opening words and leaves the rest free.
  EXPECT_EQ(id.message.rfind("The cue sheet \"b.cue\"", 0), 0u) << id.message;
}

TEST(DiscIdentity, EmptyAndTruncatedFiles) {
  TempDir dir("id9");
  write_file(dir / "e.iso", {});
  std::vector<u8> t = make_data_track_raw(30);
  // Sectors 0 to 15 stay whole and sector 16 keeps 100 bytes. After 24 bytes of sync, header and
  // subheader that leaves 76 of the descriptor, enough for its CD001 mark, yet iso_header_found
  // must be false below.
  t.resize(16 * 2352 + 100);  // cut inside the volume descriptor's sector
  write_file(dir / "t.bin", t);
  DiscIdentity id = identify_disc((dir / "e.iso").string(), "", 0, false, true, nullptr);
  EXPECT_FALSE(id.toc_mounted);
  EXPECT_FALSE(id.opened) << "an empty file is no disc";
  EXPECT_EQ(id.message, "The disc image \"e.iso\" can't be read: it is empty (0 bytes).");
  // A FIFO or a device is refused without being opened (open() on a FIFO blocks).
  ASSERT_EQ(mkfifo((dir / "f.iso").c_str(), 0600), 0);
  id = identify_disc((dir / "f.iso").string(), "", 0, false, true, nullptr);
  EXPECT_FALSE(id.opened);
  EXPECT_EQ(id.message, "The disc image \"f.iso\" can't be read: it is a pipe (FIFO), not a regular file.");
  id = identify_disc((dir / "t.bin").string(), "", 0, false, true, nullptr);
  EXPECT_FALSE(id.iso_header_found);
  EXPECT_FALSE(id.message.empty());
}

}  // namespace
