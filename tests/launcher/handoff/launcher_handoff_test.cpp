// The launcher hand-off: the host's BIOS and disc verdicts, the pad-hotkey repair, the settings
// block round trip, and a first start with nothing beside the program under Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/shown_text.h"
#include "disc/disc_fixture.h"
#include "folder_seam.h"
#include "full_folder.h"
#include "json_check.h"
#include "guest/programs/disc_probe.h"
#include "launcher/handoff/startup_launcher.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "launcher/model/launcher_model.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

TEST(LauncherHandoff, BiosVerdicts) {
  TempDir t;
  OrlixLauncherCBiosVerify r;
  EXPECT_EQ(ul_bios_verify("", nullptr), 0);
  ASSERT_EQ(ul_bios_verify("", &r), 1);
  // This build links no translated BIOS: the open one is generated on Generate & rebuild.
  EXPECT_EQ(r.ok, 1);
  EXPECT_STREQ(r.message,
               "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses build-release/ "
               "after rebuild.");
  ASSERT_EQ(ul_bios_verify((t / "none.bin").c_str(), &r), 1);
  EXPECT_EQ(r.ok, 0);
  EXPECT_STREQ(r.message, "BIOS file not found.");
  startup_test::write_bytes(t / "short.bin", std::vector<std::uint8_t>(1000));
  ASSERT_EQ(ul_bios_verify((t / "short.bin").c_str(), &r), 1);
  EXPECT_STREQ(r.message, "BIOS must be exactly 512 KiB (got 1000). Use SCPH1001.BIN.");
  // What is no file is named for what it is, never opened: a pipe would block the launcher.
  fs::create_directory(t / "folder.bin");
  ASSERT_EQ(mkfifo((t / "pipe.bin").c_str(), 0600), 0);
  // Held open for writing, so that a judge that opens the pipe fails this test instead of hanging it.
  const int writer = open((t / "pipe.bin").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const struct {
    const char *name, *why;
  } unreadable[] = {{"folder.bin", "it is a folder, not a file"},
                    {"pipe.bin", "it is a pipe (FIFO), not a regular file"}};
  for (const auto &u : unreadable) {
    ASSERT_EQ(ul_bios_verify((t / u.name).c_str(), &r), 1);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(std::string(r.message), "The BIOS \"" + (t / u.name).string() + "\" can't be read: " + u.why + ".");
  }
  close(writer);
  startup_test::write_bytes(t / "zeros.bin", std::vector<std::uint8_t>(524288));
  ASSERT_EQ(ul_bios_verify((t / "zeros.bin").c_str(), &r), 1);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.warning, 1);
  EXPECT_EQ(r.needs_rebuild, 0);
  EXPECT_EQ(std::string(r.message).rfind("CRC32 ", 0), 0u) << r.message;
  EXPECT_NE(std::string(r.message).find("(validated dump is SCPH1001 CRC32 37157331)."), std::string::npos);
}

TEST(LauncherHandoff, DiscVerdicts) {
  TempDir t;
  OrlixLauncherCDiscVerify r;
  EXPECT_EQ(ul_disc_verify("", &r), 0);
  EXPECT_EQ(ul_disc_verify("x", nullptr), 0);
  ASSERT_EQ(ul_disc_verify((t / "missing.bin").c_str(), &r), 1);
  EXPECT_EQ(r.verdict, 3);
  const fs::path disc = t / "game.bin";
  startup_test::write_bytes(disc, disc_test::make_data_track_raw(32));
  ASSERT_EQ(ul_disc_verify(disc.c_str(), &r), 1);
  EXPECT_EQ(r.iso_header_found, 1);
  EXPECT_EQ(r.verdict, 1);
  EXPECT_EQ(r.netplay_ok, 1);
}

// The launcher's disc check tells what the run will find: a disc that mounts less than it
// describes (a cue sheet that falls back to its data file and so loses its CD audio, a raw image
// cut inside its last sector) is a warning with the reason, never "verified".
TEST(LauncherHandoff, DiscVerdictsWarnOfWhatTheRunWillLose) {
  TempDir t;
  const disc_test::TwoTrackDisc two = disc_test::make_two_track_disc(t.path(), "whole", 32, 150 + 20);
  std::vector<u8> cut = disc_test::make_data_track_raw(32);
  cut.resize(cut.size() - 1000);
  startup_test::write_bytes(t / "cut.bin", cut);
  startup_test::write_bytes(t / "data.bin", disc_test::make_data_track_raw(32));
  startup_test::write_file(t / "gone_track.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                 "FILE \"gone (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n"
                                                 "    INDEX 01 00:00:00\n");
  startup_test::write_file(t / "cut_line.cue", "FILE \"whole.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                               "FILE \"whole (Track 2).bin\" BINARY\n  TRACK 0");
  const struct {
    fs::path disc;
    int verdict;
    const char *said;
  } cases[] = {
      {two.cue, 1, ""},
      {t / "data.bin", 1, ""},
      {t / "gone_track.cue", 2, "references files that are not next to it: \"gone (Track 2).bin\"."},
      {t / "cut_line.cue", 2, "has no complete TRACK and INDEX 01 lines for \"whole (Track 2).bin\""},
      {t / "cut.bin", 2, "(a partial sector) are ignored"},
  };
  for (const auto &c : cases) {
    OrlixLauncherCDiscVerify r;
    ASSERT_EQ(ul_disc_verify(c.disc.c_str(), &r), 1);
    EXPECT_EQ(r.verdict, c.verdict) << c.disc << ": " << r.message;
    EXPECT_NE(std::string(r.message).find(c.said), std::string::npos) << c.disc << ": " << r.message;
  }
}

namespace {

// Whether text is whole UTF-8: no character cut in two, none made of stray bytes.
bool whole_utf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80                ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The test product started headless from a home of its own, on one of its exit ROMs (copied in
// as the BIOS) and a disc; its run report lands in the home.
RunResult run_product_on_disc(const fs::path &home, const char *exit_rom, const fs::path &disc) {
  const fs::path testproduct = fs::path(startup_test::binary_dir()) / "testproduct";
  fs::create_symlink(testproduct / "psx-runtime-testproduct", home / "game");
  fs::copy_file(testproduct / exit_rom, home / "rom.bin");
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
  o.env = {"PSX_DEBUG_DUMP_DIR=" + home.string()};
  return startup_test::run_program(
      {(home / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", disc.string()},
      home, o);
}

}  // namespace

// A folder as track 2 of a sheet: the check's message keeps its reason whole within the record's
// 160 bytes however long the folder's name (120 characters, or 60 Japanese ones of three bytes
// each): the name is shown by its end, marked as cut, the reason follows whole, then the fall-back
// sentence as far as it fits, and no character is cut in two.
TEST(LauncherHandoff, TheDiscChecksMessageKeepsItsReasonWithALongTrackName) {
  TempDir t;
  startup_test::write_bytes(t / "data.bin", disc_test::make_data_track_raw(32));
  std::string japanese;
  // 長い名前のゲーム, eight characters of three bytes each.
  for (int i = 0; i < 7; ++i)
    japanese += "\xE9\x95\xB7\xE3\x81\x84\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAE\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
  const std::string names[] = {
      std::string("A Game Whose Title Goes On And On, As Redump Names Often Do, With Its Regions, Languages, ") +
          "And Its Version (Track 02).bin",
      japanese + ".bin",
  };
  ASSERT_EQ(names[0].size(), 120u);
  ASSERT_EQ(japanese.size(), 168u);  // 56 characters, 60 with ".bin"
  const std::string reason = "\" can't be read: it is a folder, not a file.";
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    TempDir d;
    fs::copy_file(t / "data.bin", d / "data.bin");
    fs::create_directory(d / name);
    startup_test::write_file(d / "game.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                              "FILE \"" + name + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    OrlixLauncherCDiscVerify r;
    ASSERT_EQ(ul_disc_verify((d / "game.cue").c_str(), &r), 1);
    const std::string said = r.message;
    EXPECT_EQ(r.verdict, 2) << said;
    EXPECT_TRUE(whole_utf8(said)) << said;
    const std::string opening = "The disc image \"\xE2\x80\xA6";
    const size_t end = said.find(reason);
    if (said.rfind(opening, 0) != 0 || end == std::string::npos) {
      ADD_FAILURE() << "the reason does not follow the end of the name whole: " << said;
      continue;
    }
    // The name's end, as much of it as is shown.
    const std::string tail = said.substr(opening.size(), end - opening.size());
    EXPECT_GE(tail.size(), 12u) << said;
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << said;
    EXPECT_EQ(said.find("\n\nThe cue sheet \""), end + reason.size()) << said;
  }
}

// A disc whose track file holds less than one sector is bad, with the file and its size named,
// whether it is picked itself, through a cue sheet beside it, or through a cue sheet that names
// itself or another cue sheet.
TEST(LauncherHandoff, DiscWithoutAWholeSectorIsBad) {
  TempDir t;
  const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  startup_test::write_bytes(t / "tiny.bin", std::vector<std::uint8_t>(100, 7));
  startup_test::write_bytes(t / "paired.bin", std::vector<std::uint8_t>(2000, 7));
  startup_test::write_file(t / "paired.cue", "FILE \"paired.bin\" BINARY\n" + track);
  startup_test::write_file(t / "self.cue", "FILE \"self.cue\" BINARY\n" + track);
  startup_test::write_file(t / "ping.cue", "FILE \"pong.cue\" BINARY\n" + track);
  startup_test::write_file(t / "pong.cue", "FILE \"ping.cue\" BINARY\n" + track);
  const struct {
    const char *disc;
    const char *said;
  } cases[] = {
      {"tiny.bin", "The disc image \"tiny.bin\" can't be read: it holds less than one sector (100 bytes; a sector "
                   "is 2,048 bytes)."},
      {"paired.bin", "The disc image \"paired.bin\" can't be read: it holds less than one sector (2000 bytes;"},
      {"self.cue", "The disc image \"self.cue\" can't be read: it holds less than one sector ("},
      {"ping.cue", "The disc image \"pong.cue\" can't be read: it holds less than one sector ("},
  };
  for (const auto &c : cases) {
    OrlixLauncherCDiscVerify r;
    ASSERT_EQ(ul_disc_verify((t / c.disc).c_str(), &r), 1);
    EXPECT_EQ(r.verdict, 3) << c.disc << ": " << r.message;
    EXPECT_EQ(std::string(r.message).rfind(c.said, 0), 0u) << c.disc << ": " << r.message;
  }
}

// The launcher's check and the start judge a disc alike: for every shape of disc a user may
// pick, a disc the check grades bad is refused at start with the check's own reason (which the
// check's record holds fitted to its size), and a disc the check lets through starts. A special file as a track (a FIFO, a device) is refused by both,
// named for what it is; a folder or a link loop as a track is no file, so the sheet falls back to
// its data track in both, and the check's message begins with why. A sheet saved with a
// byte-order mark and CRLF is the disc it describes; a CHD whose map loops or needs a parent is
// damaged; a control byte in a FILE name is shown escaped; a sheet that breaks what a cue sheet can
// say is refused by its line.
TEST(LauncherHandoff, TheChecksVerdictIsWhatTheStartDoes) {
  const fs::path bin = startup_test::binary_dir();
  const fs::path product = bin / "testproduct" / "psx-runtime-testproduct";
  if (!fs::exists(product)) GTEST_SKIP() << "the test product is not built";
  TempDir t;
  const std::string track1 = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const auto audio = [](const std::string &file) {
    return "FILE \"" + file + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  };
  const std::string data = "FILE \"data.bin\" BINARY\n" + track1;
  startup_test::write_bytes(t / "good.bin", disc_test::make_data_track_raw(32));
  startup_test::write_bytes(t / "data.bin", disc_test::make_data_track_raw(32));
  const disc_test::TwoTrackDisc whole = disc_test::make_two_track_disc(t.path(), "whole", 32, 150 + 20);
  startup_test::write_bytes(t / "tiny.bin", std::vector<std::uint8_t>(100, 7));
  startup_test::write_file(t / "tiny1.cue", "FILE \"tiny.bin\" BINARY\n" + track1);
  startup_test::write_file(t / "tiny2.cue", data + audio("tiny.bin"));
  startup_test::write_file(t / "gone.cue", data + audio("gone (Track 2).bin"));
  ASSERT_EQ(mkfifo((t / "pipe.bin").c_str(), 0600), 0);
  startup_test::write_file(t / "fifo.cue", data + audio("pipe.bin"));
  startup_test::write_file(t / "device.cue", data + audio("/dev/zero"));
  fs::create_directory(t / "folder.bin");
  startup_test::write_file(t / "folder.cue", data + audio("folder.bin"));
  fs::create_symlink("loop.bin", t / "loop.bin");
  startup_test::write_file(t / "loop.cue", data + audio("loop.bin"));
  // Saved by a Windows editor: a UTF-8 byte-order mark and CRLF line ends.
  const auto windows = [](const std::string &text) {
    std::string out = "\xEF\xBB\xBF";
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
  };
  startup_test::write_file(t / "bom1.cue", windows("FILE \"good.bin\" BINARY\n" + track1));
  startup_test::write_file(t / "bom2.cue", windows(data + audio("whole (Track 2).bin")));
  // A FILE name that would turn the terminal red.
  startup_test::write_file(t / "ctl.cue", "FILE \"../../other/\x01\x1b[31mred.bin\" BINARY\n" + track1);
  startup_test::write_file(t / "self.cue", "FILE \"self.cue\" BINARY\n" + track1);
  startup_test::write_file(t / "ping.cue", "FILE \"pong.cue\" BINARY\n" + track1);
  startup_test::write_file(t / "pong.cue", "FILE \"ping.cue\" BINARY\n" + track1);
  // The user picks the good data track; the sheet of the same name beside it is what mounts.
  fs::create_directory(t / "beside");
  startup_test::write_bytes(t / "beside" / "game.bin", disc_test::make_data_track_raw(32));
  ASSERT_EQ(mkfifo((t / "beside" / "pipe.bin").c_str(), 0600), 0);
  startup_test::write_file(t / "beside" / "game.cue", "FILE \"game.bin\" BINARY\n" + track1 + audio("pipe.bin"));
  struct Case {
    std::string disc;
    int verdict;
    std::string said;
  };
  std::vector<Case> cases = {
      {"good.bin", 1, ""},
      {"whole.cue", 1, ""},
      {"tiny1.cue", 3, "The disc image \"tiny.bin\" can't be read: it holds less than one sector (100 bytes;"},
      {"tiny2.cue", 3, "The disc image \"tiny.bin\" can't be read: it holds less than one sector (100 bytes;"},
      {"gone.cue", 2, "The cue sheet \"gone.cue\" references files that are not next to it: \"gone (Track 2).bin\"."},
      {"fifo.cue", 3, "The disc image \"pipe.bin\" can't be read: it is a pipe (FIFO), not a regular file."},
      {"device.cue", 3, "The disc image \"zero\" can't be read: it is a device, not a regular file."},
      {"folder.cue", 2, "The disc image \"folder.bin\" can't be read: it is a folder, not a file."},
      {"loop.cue", 2, "The disc image \"loop.bin\" can't be read: Too many levels of symbolic links."},
      {"bom1.cue", 1, ""},
      {"bom2.cue", 1, ""},
      {"ctl.cue", 3, "The cue sheet \"ctl.cue\" references files that are not next to it: "
                     "\"../../other/\\x01\\x1b[31mred.bin\"."},
      {"self.cue", 3, "The disc image \"self.cue\" can't be read: it holds less than one sector ("},
      {"ping.cue", 3, "The disc image \"pong.cue\" can't be read: it holds less than one sector ("},
      {"beside/game.bin", 3, "The disc image \"pipe.bin\" can't be read: it is a pipe (FIFO), not a regular file."},
  };
  // Sheets that break what a cue sheet can say (a negative or impossible time, indexes or tracks
  // out of order, a track past its file's end): refused by both by the sheet's line.
  disc_test::write_broken_cue_sheet_files(t.path());
  const size_t broken = disc_test::broken_cue_sheets("").size();
  for (size_t i = 0; i < broken; ++i) {
    const std::string name = "broken" + std::to_string(i) + ".cue";
    const disc_test::BrokenCueSheet b = disc_test::broken_cue_sheets(name)[i];
    startup_test::write_file(t / name, b.text);
    cases.push_back({name, 3, b.problem});
  }
  // chdman 0.251 writes a damaged map for a very short disc: the CHD is made from a longer one.
  const disc_test::TwoTrackDisc chd_source = disc_test::make_two_track_disc(t.path(), "long", 203, 301);
  if (disc_test::chdman_available() && disc_test::make_chd(chd_source.cue, t / "good.chd", "cdlz")) {
    cases.push_back({"good.chd", 1, ""});
    // Cut in half: its map or its hunks are gone.
    fs::copy_file(t / "good.chd", t / "damaged.chd");
    fs::resize_file(t / "damaged.chd", fs::file_size(t / "good.chd") / 2);
    cases.push_back({"damaged.chd", 3, "Could not open or decode the CHD disc image. \"damaged.chd\""});
  }
  // Maps chdman never writes: a hunk that copies a later hunk that copies it back, and one kept in
  // a parent image that a standalone image does not have. Both hold LBA 30, after the header.
  std::vector<disc_test::HandChdHunk> loop(10), parent(10);
  loop[7] = {disc_test::HandChdHunk::CopyOf, 8};
  loop[8] = {disc_test::HandChdHunk::CopyOf, 7};
  parent[7] = {disc_test::HandChdHunk::FromParent, 7};
  const std::vector<u8> raw = disc_test::make_data_track_raw(40);
  disc_test::write_file(t / "hand.chd", disc_test::make_hand_chd(raw));
  disc_test::write_file(t / "loop.chd", disc_test::make_hand_chd(raw, loop));
  disc_test::write_file(t / "parent.chd", disc_test::make_hand_chd(raw, parent));
  cases.push_back({"hand.chd", 1, ""});
  cases.push_back({"loop.chd", 3,
                   "Could not open or decode the CHD disc image. \"loop.chd\" is damaged: a hunk of its hunk map refers "
                   "to itself or to a later hunk. Convert the disc again."});
  cases.push_back({"parent.chd", 3,
                   "Could not open or decode the CHD disc image. \"parent.chd\" is damaged: a hunk of its hunk map needs "
                   "a parent image. Convert the disc again."});
  // A hunk whose bytes no longer match its checksum, in the first sectors the check reads: the
  // image cannot be decoded there, and neither can the drive read it in play.
  std::vector<u8> bad = disc_test::make_hand_chd(raw);
  u64 map_at = 0;
  for (int i = 0; i < 8; ++i) map_at = map_at << 8 | bad[40 + i];
  const u64 hunk_bytes = u64{disc_test::kHandChdFramesPerHunk} * 2448;
  bad[map_at - 10 * hunk_bytes + 100] ^= 0x5A;  // hunk 0 of ten, stored just before the map
  disc_test::write_file(t / "badhunk.chd", bad);
  cases.push_back({"badhunk.chd", 3,
                   "Could not open or decode the CHD disc image. \"badhunk.chd\" is damaged: its sector 0 cannot be "
                   "decoded. Convert the disc again."});
  // What the guest prints for the sector it probes on every data track made here.
  const std::vector<u8> user = disc_test::data_track_user_data(DISC_PROBE_LBA, 32);
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02x", DISC_PROBE_LBA);
  std::string data_probe = "tty: disc lba " + std::string(hex) + ": ";
  for (int i = 0; i < DISC_PROBE_BYTES; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", user[DISC_PROBE_OFFSET + i]);
    data_probe += hex;
  }
  data_probe += "\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.disc);
    const fs::path disc = t / c.disc;
    OrlixLauncherCDiscVerify v;
    ASSERT_EQ(ul_disc_verify(disc.c_str(), &v), 1);
    const std::string said = v.message;
    EXPECT_EQ(v.verdict, c.verdict) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    TempDir home;
    const RunResult r = run_product_on_disc(home.path(), "disc_probe_exit.rom", disc);
    EXPECT_EQ(r.err.find("Disc Could Not Be Mounted"), std::string::npos) << both(r);
    // A name from the sheet never reaches the terminal with its control bytes.
    EXPECT_EQ((r.out + r.err + said).find('\x1b'), std::string::npos) << both(r);
    if (v.verdict == 1) {
      EXPECT_EQ(r.err.find("Disc Image Warning"), std::string::npos) << both(r);
    }
    if (v.verdict == 3) {
      EXPECT_EQ(r.status, 1) << both(r);
      // The start's reason, as the check's record holds it.
      const std::string refused = "Disc Image Unusable: ";
      const size_t at = r.err.find(refused), end = r.err.find("\n\nSelected path:", at);
      ASSERT_NE(end, std::string::npos) << both(r);
      EXPECT_EQ(psx_fit_shown_message(r.err.substr(at + refused.size(), end - at - refused.size()), sizeof v.message),
                said)
          << both(r);
    } else {
      EXPECT_EQ(r.status, 0) << both(r);
      EXPECT_EQ(r.err.find("Disc Image Unusable"), std::string::npos) << both(r);
      EXPECT_NE(r.out.find("vantrel runtime: execution completed"), std::string::npos) << both(r);
      // The game reads its data track, whatever else the sheet lost.
      EXPECT_NE(r.err.find(data_probe), std::string::npos) << both(r);
    }
  }
}

// A CHD damaged only past the sectors the launcher's check reads passes the check and starts. The
// game that reads there gets zeros for the sectors that cannot be decoded, as for any sector the
// drive cannot read, and the run names the first of them once, on standard error and in the run
// report, in the words the check uses for damage within its range. The file's name is shown
// escaped, and the report's JSON escapes it again. A sound CHD that ends before the sectors the
// game reads is not damaged: those reads fail too, but nothing is named.
TEST(LauncherHandoff, ASectorThatCannotBeDecodedInPlayIsNamedOnce) {
  const fs::path bin = startup_test::binary_dir();
  const fs::path product = bin / "testproduct" / "psx-runtime-testproduct";
  if (!fs::exists(product)) GTEST_SKIP() << "the test product is not built";
  const std::string shown = "Could not open or decode the CHD disc image. \"far \\x1b[31m\"red\".chd\" is damaged: its "
                            "sector 8400 cannot be decoded. Convert the disc again.";
  const struct {
    std::string name;
    std::vector<u8> image;
    u32 sectors;   // on the disc: the guest reads zeros past them
    bool damaged;  // sectors 8,400 and on cannot be decoded
  } discs[] = {
      {"far \x1b[31m\"red\".chd", disc_test::make_far_bad_hunk_chd(), disc_test::kFarBadChdSectors, true},
      {"short.chd", disc_test::make_hand_chd(disc_test::make_data_track_raw(40)), 40, false},
  };
  const auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const auto &d : discs) {
    SCOPED_TRACE(d.name);
    TempDir t;
    disc_test::write_file(t / d.name, d.image);
    OrlixLauncherCDiscVerify v;
    ASSERT_EQ(ul_disc_verify((t / d.name).c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1) << v.message;

    TempDir home;
    const RunResult r = run_product_on_disc(home.path(), "disc_probe_far_exit.rom", t / d.name);
    ASSERT_EQ(r.status, 0) << both(r);
    EXPECT_NE(r.out.find("vantrel runtime: execution completed"), std::string::npos) << both(r);
    // The sectors before the damage read as written, those in it or past the disc as zeros.
    for (u32 lba = DISC_PROBE_FAR_LBA; lba < DISC_PROBE_FAR_LBA + DISC_PROBE_FAR_COUNT; ++lba) {
      const bool zeros = lba >= d.sectors || (d.damaged && lba >= disc_test::kFarBadChdFirstSector);
      const std::vector<u8> user = disc_test::data_track_user_data(lba, d.sectors);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", lba);
      std::string line = "tty: disc lba " + std::string(hex) + ": ";
      for (int i = 0; i < DISC_PROBE_BYTES; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", zeros ? 0 : user[DISC_PROBE_OFFSET + i]);
        line += hex;
      }
      EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line << "\n" << both(r);
    }
    EXPECT_EQ(count(r.err, shown + "\n"), d.damaged ? 1u : 0u) << both(r);
    EXPECT_EQ(count(r.err, "cannot be decoded"), d.damaged ? 1u : 0u) << both(r);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << both(r);
    const std::string report = startup_test::read_file(home / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report.substr(0, 400);
    const std::string noted =
        d.damaged ? "Could not open or decode the CHD disc image. \\\"far \\\\x1b[31m\\\"red\\\".chd\\\" is damaged: "
                    "its sector 8400 cannot be decoded. Convert the disc again."
                  : "";
    EXPECT_NE(report.find("\"disc_damage\": \"" + noted + "\",\n"), std::string::npos) << report.substr(0, 600);
    EXPECT_TRUE(JsonCheck(report).whole_object());
  }
}

TEST(LauncherHandoff, PadHotkeysAndSettingsRoundTrip) {
  const struct {
    int in, rewind, menu;
  } cases[] = {{50, 1272, 2040}, {105, 105, 105}, {2000, 2000, 2000}, {0, 0, 0}, {27, 1272, 2040}};
  for (const auto &c : cases) {
    EXPECT_EQ(launcher_sanitize_pad_hotkey(c.in, 1272), c.rewind) << c.in;
    EXPECT_EQ(launcher_sanitize_pad_hotkey(c.in, 2040), c.menu) << c.in;
  }
  VantrelV4::UserSettings us;
  us.window_width = 1600;
  us.fmv_filter = 2;
  us.aspect_w = 21;
  us.aspect_h = 9;
  us.player_deadzone[0] = 3277;
  us.rewind_pad = 50;
  StartupConfig sc;
  sc.writable_dir = "/saves";
  sc.language = "en";
  sc.language_codes = {"en", "fr", "de"};
  us.language = "fr";
  us.language_set = true;
  OrlixLauncherCSettings b;
  launcher_settings_from_user(us, sc, &b);
  EXPECT_EQ(b.window_scale, 4);
  EXPECT_EQ(b.fmv_filter, 3);
  EXPECT_EQ(b.view_mode, 2);
  EXPECT_EQ(b.deadzone_pct[0], 10);
  EXPECT_EQ(b.renderer, 1);
  EXPECT_EQ(b.assist_pads[0], 1272);
  EXPECT_STREQ(b.memcard1_path, "/saves/card1.mcd");
  EXPECT_EQ(b.language, 1);
  b.language = 2;
  b.fmv_filter = 4;
  b.view_mode = 1;
  b.player_source[0] = 1;
  VantrelV4::UserSettings back;
  launcher_settings_to_user(b, sc, &back);
  EXPECT_EQ(back.fmv_filter, 3);
  EXPECT_EQ(back.aspect_w, 16);
  EXPECT_EQ(back.device[0], "keyboard");
  EXPECT_EQ(back.mode[0], 2);
  EXPECT_EQ(back.rewind_pad, 1272);
  EXPECT_TRUE(back.player_name_set);
  EXPECT_EQ(back.language, "de");
}

TEST(LauncherHandoff, FirstStartStateBiosOptionalDiscRequired) {
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.offers_bios_panel = 1;
  cfg.setup_mode = 1;
  cfg.bios_verify = ul_bios_verify;
  cfg.disc_verify = ul_disc_verify;
  cfg.open_setup_wizard = 1;
  OrlixLauncherCSettings s{};
  std::unique_ptr<LauncherModel> m(new LauncherModel);
  launcher_model_init(m.get(), &s, &cfg, nullptr);
  EXPECT_TRUE(m->wizard_open);
  EXPECT_TRUE(m->bios_ok);   // the open BIOS will do
  EXPECT_FALSE(m->rom_set);  // but a disc must be chosen
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
}

TEST(LauncherHandoff, AStartWithoutOptionsOpensTheLauncherAndClosingEndsTheProgram) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  ASSERT_TRUE(fs::exists(program));
  TempDir t;
  fs::create_symlink(program, t / "game");
  const fs::path shot = t / "first.png";
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
  o.env = {"LNG_SCRIPT=wait:2;shot:" + shot.string() + ";quit"};
  const RunResult r = startup_test::run_program({(t / "game").string()}, t.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.out.find("vantrel: launcher closed; exiting.\n"), std::string::npos) << both(r);
  EXPECT_NE(r.err.find("[dbg] script: 3 commands"), std::string::npos) << both(r);
  EXPECT_TRUE(fs::exists(shot)) << both(r);
  // Nothing was started and no settings were written by a closed launcher.
  EXPECT_FALSE(fs::exists(t / "settings.toml"));
}

TEST(LauncherHandoff, BootTimingMarksFollowTheFirstVariableThatIsSet) {
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  TempDir t;
  const struct {
    std::vector<std::string> env;
    bool on;
  } cases[] = {{{"PSX_LAUNCHER_BOOT_TIMING=0", "LNG_BOOT_TIMING=1"}, false},
               {{"PSX_LAUNCHER_BOOT_TIMING=", "LNG_BOOT_TIMING=yes"}, true},
               {{"LNG_BOOT_TIMING=1"}, true},
               {{}, false}};
  for (const auto &c : cases) {
    RunOptions o;
    o.unset = {"PSX_LAUNCHER_BOOT_TIMING", "LNG_BOOT_TIMING"};
    o.env = c.env;
    const RunResult r = startup_test::run_program({program.string(), "--help"}, t.path(), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("[boot-timing] +") != std::string::npos, c.on) << both(r);
    if (c.on) {
      EXPECT_NE(r.err.find("host:main_enter\n"), std::string::npos) << both(r);
    }
  }
}

// A setup build started from anywhere, with the project named by its environment variable:
// without generated sources it opens its launcher in setup mode; once the product is built it
// forwards to it with "--launcher".
TEST(LauncherHandoff, SetupBuildOpensItsLauncherThenForwardsToTheBuiltProduct) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  TempDir project, user;
  startup_test::write_file(project / "game.toml", "[game]\nname = \"Castavel\"\n");
  fs::create_directories(project / "vantrel");
  fs::copy_file(fs::path(PSX_TEST_SOURCE_DIR) / "vantrel" / "vantrel_cli.py", project / "vantrel" / "vantrel_cli.py");
  fs::create_symlink(program, user / "game");
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "VANTREL_NO_FORWARD", "CASTAVEL_FORCE_SETUP"};
  o.env = {"CASTAVEL_PROJECT_ROOT=" + project.path().string(), "LNG_SCRIPT=shot:" + (user / "setup.png").string() + ";quit"};
  RunResult r = startup_test::run_program({(user / "game").string()}, user.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.out.find("vantrel: launcher closed; exiting."), std::string::npos) << both(r);
  EXPECT_TRUE(fs::exists(user / "setup.png"));

  startup_test::write_file(project / "generated" / "psx_bios_registry.cpp", "// generated\n");
  const fs::path args = project / "args.txt";
  fs::create_directories(project / "build-release");
  startup_test::write_file(project / "build-release" / "Castavel",
                           "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\n");
  fs::permissions(project / "build-release" / "Castavel", fs::perms::owner_all, fs::perm_options::add);
  r = startup_test::run_program({(user / "game").string(), "--disc", "x.cue"}, user.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.err.find("vantrel-codegen: setup host forwarding to product build:"), std::string::npos) << both(r);
  EXPECT_EQ(startup_test::read_file(args), "--disc\nx.cue\n--launcher\n");
}

// What settings.toml says comes back from the launcher unchanged: the file is read, shown,
// committed by Play and written again, as the start-up hand-off does, and reads back byte for byte.
TEST(LauncherHandoff, SettingsFileRoundTripThroughTheLauncherKeepsEveryOfferedValue) {
  const char *cases[] = {
      "[video]\nantialiasing = true\n",      "[video]\nantialiasing = false\n",
      "[video]\nrewind_interval = 30\n",     "[video]\nrewind_interval = 12\n",
      "[video]\nrewind_interval = 1\n",      "[video]\nvsync = \"immediate\"\n",
      "[video]\naspect_ratio = \"16:9\"\n", "[controller]\np1_deadzone = 5000\n",
      "[memcard]\nenable1 = false\n",
  };
  for (const char *text : cases) {
    TempDir t;
    startup_test::write_file(t / "settings.toml", text);
    VantrelV4::UserSettings us = VantrelV4::load_user_settings(t / "settings.toml");
    StartupConfig sc;
    sc.writable_dir = t.path().string();
    OrlixLauncherCSettings b{};
    launcher_settings_from_user(us, sc, &b);
    OrlixLauncherCConfig cfg{};
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.offers_antialiasing = cfg.offers_rewind = cfg.offers_vsync = cfg.deadzone_in_steps = 1;
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    launcher_model_init(m.get(), &b, &cfg, nullptr);
    OrlixLauncherCSettings shown_block{};
    launcher_model_commit(m.get(), &shown_block);
    launcher_model_commit(m.get(), &b);
    VantrelV4::UserSettings shown = us;
    launcher_settings_to_user(shown_block, sc, &shown);
    launcher_settings_to_user(b, sc, &us);
    ASSERT_TRUE(VantrelV4::update_user_settings(t / "settings.toml", shown, us));
    EXPECT_EQ(startup_test::read_file(t / "settings.toml"), text);
  }
}

// Ctrl+C or a TERM from a service manager closes the open launcher as its close button does,
// whether it is drawing or asleep waiting for input, and the program ends cleanly.
TEST(LauncherHandoff, AStopSignalClosesTheOpenLauncherAndTheProgramEndsCleanly) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  const struct {
    int sig;
    int delay_ms;  // after the first frame: at once, or once the idle launcher sleeps
  } cases[] = {{SIGTERM, 0}, {SIGINT, 0}, {SIGTERM, 2500}};
  for (const auto &c : cases) {
    TempDir t;
    fs::create_symlink(program, t / "game");
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT",
               "PSX_LAUNCHER_BOOT_TIMING"};
    o.env = {"LNG_BOOT_TIMING=1"};
    o.term_after_err = "oui:first_swap";
    o.term_delay_ms = c.delay_ms;
    o.term_signal = c.sig;
    // Only bounds a hang: a loaded machine has taken over twenty seconds to draw the launcher's
    // first frame (SDL, GL and the font atlas start on a software rasteriser).
    o.timeout_ms = 120000;
    const RunResult r = startup_test::run_program({(t / "game").string()}, t.path(), o);
    EXPECT_EQ(r.status, 0) << c.sig << " " << c.delay_ms
                           << (r.status == 137 ? " (killed: no first frame and end within 120 s)" : "") << "\n"
                           << both(r);
    // A launcher that kept waiting for input would be ended by the stop signal's grace period
    // instead, with the signal's status and without this line.
    EXPECT_NE(r.out.find("vantrel: launcher closed; exiting.\n"), std::string::npos) << both(r);
    EXPECT_GE(r.ms_after_term, 0);
  }
}

// Preloaded into the program: SDL's last call first waits $SLOW_QUIT_MS, as on a machine too
// loaded to give the program a CPU.
const char kSlowQuitSource[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
void SDL_Quit(void) {
  const char *ms = getenv("SLOW_QUIT_MS");
  const long v = ms ? atol(ms) : 0;
  struct timespec left = {v / 1000, (v % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
  ((void (*)(void))dlsym(RTLD_NEXT, "SDL_Quit"))();
}
)";

// A launcher closed by a stop signal has acted on it: an end that then takes longer than the
// signal's grace period is slow, not hung, and is not cut short.
TEST(LauncherHandoff, ALauncherClosedByAStopSignalEndsCleanlyHoweverLongItsEndTakes) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  TempDir t;
  const fs::path slow = startup_test::build_preload(t.path(), "slow_quit", kSlowQuitSource);
  ASSERT_FALSE(slow.empty()) << "gcc could not build the preload library";
  fs::create_symlink(program, t / "game");
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT",
             "PSX_LAUNCHER_BOOT_TIMING"};
  // Two seconds past the grace period of five.
  o.env = {"LNG_BOOT_TIMING=1", "LD_PRELOAD=" + slow.string(), "SLOW_QUIT_MS=7000"};
  o.term_after_err = "oui:first_swap";
  o.timeout_ms = 120000;  // only bounds a hang
  const RunResult r = startup_test::run_program({(t / "game").string()}, t.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.out.find("vantrel: launcher closed; exiting.\n"), std::string::npos) << both(r);
  EXPECT_EQ(r.err.find("was not acted on"), std::string::npos) << both(r);
}

// What keeps a start from going as the player expects is named when the launcher opens: a
// settings file set aside, a remembered disc that is gone (naming the missing file), a folder
// the program cannot write, and a program that cannot play at all.
TEST(LauncherHandoff, TheLauncherOpensWithANoticeNamingWhatWentWrong) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  struct Case {
    const char *name;
    void (*prepare)(const fs::path &dir);
    int uid;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"corrupt settings", [](const fs::path &d) { startup_test::write_file(d / "settings.toml", "[video\nx = = 1\n"); },
       -1, {"settings.toml has a TOML syntax error", "settings.toml.bad"}},
      {"cue whose track is gone",
       [](const fs::path &d) {
         startup_test::write_file(d / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
         startup_test::write_file(d / "settings.toml", "[disc]\npath = \"" + (d / "game.cue").string() + "\"\n");
       },
       -1, {"The disc chosen last time cannot be opened: ", "game.bin, which is missing"}},
      // A track that is there but is a folder is named as a folder, not as a file that is missing.
      {"cue whose track is a folder",
       [](const fs::path &d) {
         startup_test::write_file(d / "a120.cue",
                                  "FILE \"a120 (Track 01).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
         fs::create_directory(d / "a120 (Track 01).bin");
         startup_test::write_file(d / "settings.toml", "[disc]\npath = \"" + (d / "a120.cue").string() + "\"\n");
       },
       -1, {"The disc image \"a120 (Track 01).bin\" can't be read: it is a folder, not a file."}},
      {"image that is gone",
       [](const fs::path &d) {
         startup_test::write_file(d / "settings.toml", "[disc]\npath = \"" + (d / "gone.bin").string() + "\"\n");
       },
       -1, {"The disc chosen last time is missing: ", "gone.bin"}},
      {"read-only folder", [](const fs::path &d) { fs::permissions(d, fs::perms(0555)); }, 65534,
       {"Choices cannot be saved: the folder ", "cannot be written"}},
      {"plain build", [](const fs::path &) {}, -1, {"links no BIOS code", "-DPSX_PRODUCT_BIOS=path/to/bios.bin"}},
      // A disc whose path is longer than the launcher keeps is refused, never cut to another path.
      {"disc path too long",
       [](const fs::path &d) {
         fs::path deep = d;
         for (char c : {'a', 'b', 'c'}) deep /= std::string(200, c);
         fs::create_directories(deep);
         startup_test::write_bytes(deep / "game.bin", disc_test::make_data_track_raw(32));
         startup_test::write_file(d / "settings.toml", "[disc]\npath = \"" + (deep / "game.bin").string() + "\"\n");
       },
       -1, {"The disc path is too long: the launcher keeps paths of at most 511 bytes"}},
  };
  // The case run as an ordinary user runs a copy of the program that user can reach.
  const startup_test::ProgramForAnyUser for_any_user(program);
  std::string skipped;
  for (const Case &c : cases) {
    TempDir t;
    fs::permissions(t.path(), fs::perms(0755));
    if (c.uid >= 0) {
      const std::string why = for_any_user.why_not().empty() ? startup_test::closed_to_others(t.path()) : for_any_user.why_not();
      if (!why.empty()) {
        skipped += std::string(c.name) + ": " + why + "\n";
        continue;
      }
    }
    fs::create_symlink(c.uid >= 0 ? for_any_user.path() : program, t / "game");
    c.prepare(t.path());
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=wait:2;quit", "HOME=" + t.path().string()};
    // Permissions bind an ordinary user running the test as they are; only the superuser needs
    // another user to meet them.
    o.uid = ::geteuid() == 0 ? c.uid : -1;
    // The run's output is kept in a folder of its own: the game's folder may be read-only.
    TempDir work;
    const RunResult r = startup_test::run_program({(t / "game").string()}, work.path(), o);
    fs::permissions(t.path(), fs::perms(0755));
    EXPECT_EQ(r.status, 0) << c.name << "\n" << both(r);
    const size_t at = r.err.find("vantrel: the launcher opens with this notice:\n");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << both(r);
    for (const std::string &w : c.want) EXPECT_NE(r.err.find(w, at), std::string::npos) << c.name << ": " << w << "\n" << both(r);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run as an ordinary user:\n" << skipped;
}

// Starts argv on a 1920x1080 display of its own (large enough for the launcher's whole window), in
// `cwd`, with `env` beside the launcher's own, clicks Play at the bottom right of the launcher's
// 1100 x 880 window (a first-run wizard would cover the window and take no click outside it) and
// ends the program once its game runs. *display_failed is set when no display could be started.
static RunResult run_clicking_play(const std::vector<std::string> &argv, int display_base, bool *display_failed,
                                   const fs::path &cwd, const std::vector<std::string> &env) {
  pid_t server = 0;
  int display = 0;
  for (int n = display_base + int(getpid() % 200); n < display_base + 1000 && !server; n += 200)
    server = xvfb_start_on(display = n, "1920x1080x24");
  *display_failed = server == 0;
  if (!server) return RunResult{};
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
  o.env = {"LNG_SCRIPT=wait:3;click:970,818;wait:600", "SDL_AUDIODRIVER=dummy", "DISPLAY=:" + std::to_string(display)};
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.term_after_out = "vantrel runtime: executing from PC=";
  o.timeout_ms = 120000;  // only bounds a hang: the launcher alone may take twenty seconds under load
  const RunResult r = startup_test::run_program(argv, cwd, o);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return r;
}

// Starts the demo through a link in a folder of its own, with `args`, and clicks Play (as
// run_clicking_play). The link is made in `folder` when one is given, and the run's output then
// kept in `work`.
static RunResult run_demo_clicking_play(const fs::path &demo_dir, const std::vector<std::string> &args,
                                        int display_base, bool *display_failed, const fs::path &folder = {},
                                        const fs::path &work = {}) {
  TempDir t;
  const fs::path at = folder.empty() ? t.path() : folder;
  if (!fs::exists(at / "demo")) fs::create_symlink(demo_dir / "psx-runtime-demo", at / "demo");
  std::vector<std::string> argv = {(at / "demo").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  if (!folder.empty()) env.push_back("HOME=" + t.path().string());
  return run_clicking_play(argv, display_base, display_failed, folder.empty() ? t.path() : work, env);
}

// tools/run.sh with no arguments: the demo program opens its launcher with the demo boot ROM
// chosen and no setup wizard in the way, and Play starts it.
TEST(LauncherHandoff, TheDemoOpensItsLauncherWithItsBootRomAndPlayStartsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  bool display_failed = false;
  const RunResult r = run_demo_clicking_play(demo_dir, {"--bios", (demo_dir / "demo.rom").string()}, 400, &display_failed);
  ASSERT_FALSE(display_failed) << "no display for the demo";
  EXPECT_EQ(r.status, 0) << (r.status == 137 ? "killed: the game did not start from the launcher within 120 s\n" : "")
                          << both(r);
  EXPECT_NE(r.out.find("vantrel runtime: executing from PC="), std::string::npos) << both(r);
  EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << both(r);
}

// Runs body(failure, base, work, game) for a game folder that is full and then for one that is
// read-only, each made fresh as "game" in a temporary folder of its own (base) beside another
// (work); a failure that cannot be made here is named in the test's skip.
template <class Body>
void for_each_failing_game_folder(Body body) {
  using test_files::FullFolder;
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == FullFolder::kFull ? "full folder" : "read-only folder");
    TempDir base, work;
    FullFolder game(base / "game");
    if (!game.ready(failure)) {
      skipped += game.why() + "\n";
      continue;
    }
    body(failure, base, work, game);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

// A key bound on the launcher's controller page where keybinds.ini cannot be written: the file
// keeps its bytes and the launcher's notice, on screen, says the binding was not saved and why.
TEST(LauncherHandoff, AKeyBindingThatCannotBeSavedIsSaidOnTheNotice) {
  using test_files::FullFolder;
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  for_each_failing_game_folder([&](FullFolder::Failure failure, const TempDir &base, const TempDir &work,
                                   FullFolder &game) {
    fs::create_symlink(program, game.path() / "game");
    const std::string old_keys = "[player1]\ncross     = J\n";
    startup_test::write_file(game.path() / "keybinds.ini", old_keys);
    ASSERT_TRUE(game.fail(failure));
    const fs::path texts = work / "texts.txt";
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=wait:2;view:controller;wait:2;capbtn:6;wait:2;key:k;wait:3;texts:" + texts.string() + ";quit",
             "HOME=" + base.path().string()};
    const RunResult r = startup_test::run_program({(game.path() / "game").string()}, work.path(), o);
    EXPECT_EQ(r.status, 0) << both(r);
    std::ifstream f(texts);
    const std::string said((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t at = said.find("notice: ");
    ASSERT_NE(at, std::string::npos) << said << both(r);
    const std::string notice = said.substr(at, said.find('\n', at) - at);
    EXPECT_EQ(notice.rfind("notice: The bindings could not be saved to keybinds.ini: ", 0), 0u) << notice;
    EXPECT_NE(notice.find(game.cause(failure)), std::string::npos) << notice;
    std::ifstream k(game.path() / "keybinds.ini");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(k)), std::istreambuf_iterator<char>()), old_keys);
  });
}

// Play where the program's folder is full, or closed, while mods/ has room: the game starts,
// bios.cfg, disc.cfg and settings.toml keep their old bytes, and standard error says of each that
// it was not saved and why (the game's screen says it too once it is up).
TEST(LauncherHandoff, PlaySaysWhichChoicesItCouldNotSaveAndWhy) {
  using test_files::FullFolder;
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  for_each_failing_game_folder([&](FullFolder::Failure failure, const TempDir &base, const TempDir &work,
                                   FullFolder &game) {
    fs::create_symlink(demo_dir / "psx-runtime-demo", game.path() / "demo");
    const std::string old_bios = "/nowhere/old-bios.bin\n", old_disc = "/nowhere/old-disc.cue\n",
                      old_settings = "[video]\nwindow_width = 1280\n";
    {
      std::ofstream(game.path() / "bios.cfg") << old_bios;
      std::ofstream(game.path() / "disc.cfg") << old_disc;
      std::ofstream(game.path() / "settings.toml") << old_settings;
    }
    // A disc chosen on the command line: Play takes it as the player's choice.
    const disc_test::TwoTrackDisc disc = disc_test::make_two_track_disc(base.path(), "chosen", 32, 150 + 20);
    FullFolder mods(game.path() / "mods");  // with room, whatever the game's folder has
    ASSERT_TRUE(game.fail(failure));
    bool display_failed = false;
    const RunResult r =
        run_demo_clicking_play(demo_dir, {"--bios", (demo_dir / "demo.rom").string(), "--disc", disc.cue.string()}, 430,
                               &display_failed, game.path(), work.path());
    ASSERT_FALSE(display_failed) << "no display for the demo";
    EXPECT_NE(r.out.find("vantrel runtime: executing from PC="), std::string::npos) << both(r);
    const auto read = [](const fs::path &p) {
      std::ifstream f(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(game.path() / "bios.cfg"), old_bios);
    EXPECT_EQ(read(game.path() / "disc.cfg"), old_disc);
    EXPECT_EQ(read(game.path() / "settings.toml"), old_settings);
    const std::string cause = game.cause(failure);
    for (const std::string &said : {std::string("vantrel: the chosen BIOS was not saved to bios.cfg: "),
                                    std::string("vantrel: the chosen disc was not saved to disc.cfg: "),
                                    std::string("vantrel: the launcher's settings were not saved to settings.toml: ")}) {
      const size_t at = r.err.find(said);
      ASSERT_NE(at, std::string::npos) << said << "\n" << both(r);
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      EXPECT_NE(line.find(cause), std::string::npos) << line;
    }
  });
}

// Play with the game's own game.toml beside the program, in a folder that is full or closed: Play
// stores the multitap's analog choice there, and standard error says it was not saved and why,
// as it says it of the other files Play writes; game.toml keeps its bytes.
TEST(LauncherHandoff, PlaySaysWhyTheGamesOwnGameTomlWasNotUpdated) {
  using test_files::FullFolder;
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  for_each_failing_game_folder([&](FullFolder::Failure failure, const TempDir &, const TempDir &work,
                                   FullFolder &game) {
    fs::create_symlink(demo_dir / "psx-runtime-demo", game.path() / "demo");
    const std::string old_game =
        "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
        "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n";
    std::ofstream(game.path() / "game.toml") << old_game;
    FullFolder mods(game.path() / "mods");  // with room, whatever the game's folder has
    ASSERT_TRUE(game.fail(failure));
    bool display_failed = false;
    const RunResult r = run_demo_clicking_play(demo_dir, {"--bios", (demo_dir / "demo.rom").string()}, 460,
                                               &display_failed, game.path(), work.path());
    ASSERT_FALSE(display_failed) << "no display for the demo";
    std::ifstream f(game.path() / "game.toml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), old_game);
    const std::string said = "vantrel: the multitap's analog choice was not saved to game.toml: ";
    const size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << both(r);
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(game.cause(failure)), std::string::npos) << line;
  });
}

// Play in the setup build with OpenBIOS kept (no BIOS chosen) where the program's folder is full,
// or closed: bios.cfg keeps the BIOS chosen before, and standard error says the choice of none was
// not saved and why.
TEST(LauncherHandoff, PlayWithNoBiosChosenSaysThatChoiceCouldNotBeSaved) {
  using test_files::FullFolder;
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  for_each_failing_game_folder([&](FullFolder::Failure failure, const TempDir &base, const TempDir &work,
                                   FullFolder &game) {
    // A project whose sources are generated: the setup build opens its launcher on it, the
    // BIOS optional, and is kept from handing over to the product it would build.
    const fs::path project = base / "project";
    startup_test::write_file(project / "game.toml", "[game]\nname = \"Castavel\"\n");
    fs::create_directories(project / "vantrel");
    fs::copy_file(fs::path(PSX_TEST_SOURCE_DIR) / "vantrel" / "vantrel_cli.py", project / "vantrel" / "vantrel_cli.py");
    startup_test::write_file(project / "generated" / "psx_bios_registry.cpp", "// generated\n");
    const disc_test::TwoTrackDisc disc = disc_test::make_two_track_disc(base.path(), "chosen", 32, 150 + 20);
    fs::create_symlink(program, game.path() / "game");
    const std::string old_bios = "/nowhere/old-bios.bin\n";
    std::ofstream(game.path() / "bios.cfg") << old_bios;
    FullFolder mods(game.path() / "mods");  // with room, whatever the game's folder has
    ASSERT_TRUE(game.fail(failure));
    bool display_failed = false;
    const RunResult r = run_clicking_play(
        {(game.path() / "game").string(), "--disc", disc.cue.string()}, 440, &display_failed, work.path(),
        {"HOME=" + base.path().string(), "CASTAVEL_PROJECT_ROOT=" + project.string(), "VANTREL_NO_FORWARD=1"});
    ASSERT_FALSE(display_failed) << "no display for the launcher";
    EXPECT_EQ(startup_test::read_file(game.path() / "bios.cfg"), old_bios) << both(r);
    const std::string said = "vantrel: the choice of no BIOS was not saved to bios.cfg: ";
    const size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << said << "\n" << both(r);
    EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find(game.cause(failure)), std::string::npos) << both(r);
  });
}

// 512 KiB whose CRC-32 is `crc`: the program knows a retail BIOS by its size and checksum alone,
// so this stands in for one. The last four bytes are chosen to bring the checksum there.
static std::vector<std::uint8_t> bytes_with_crc32(std::size_t size, u32 crc) {
  std::vector<std::uint8_t> bytes(size, 0);
  u32 table[256];
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  const u32 before = crc32_update(0xFFFFFFFFu, bytes.data(), size - 4);
  // Run the register back from the one that ends in `crc` over four bytes: each table entry has a
  // top byte of its own, which names the entry a step used.
  u32 reg = ~crc;
  for (int step = 0; step < 4; ++step) {
    u32 k = 0;
    while ((table[k] >> 24) != (reg >> 24)) ++k;
    reg = ((reg ^ table[k]) << 8) | k;
  }
  const u32 patch = reg ^ before;
  for (int i = 0; i < 4; ++i) bytes[size - 4 + std::size_t(i)] = std::uint8_t(patch >> (8 * i));
  return bytes;
}

// A retail BIOS found beside the program, in a folder that is full or closed, is taken for this
// run; that it cannot be remembered for the next is said on the launcher's notice, with why.
TEST(LauncherHandoff, ARetailBiosFoundThatCannotBeRememberedIsSaidOnTheNotice) {
  using test_files::FullFolder;
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  const std::vector<std::uint8_t> retail = bytes_with_crc32(524288, 0x37157331u);
  ASSERT_EQ(crc32_compute(retail.data(), retail.size()), 0x37157331u);
  for_each_failing_game_folder([&](FullFolder::Failure failure, const TempDir &base, const TempDir &work,
                                   FullFolder &game) {
    fs::create_symlink(program, game.path() / "game");
    startup_test::write_bytes(game.path() / "bios" / "SCPH1001.BIN", retail);
    ASSERT_TRUE(game.fail(failure));
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=wait:2;quit", "HOME=" + base.path().string()};
    const RunResult r = startup_test::run_program({(game.path() / "game").string()}, work.path(), o);
    EXPECT_EQ(r.status, 0) << both(r);
    EXPECT_NE(r.err.find("vantrel: setup adopted retail BIOS " + (game.path() / "bios" / "SCPH1001.BIN").string()),
              std::string::npos)
        << both(r);
    const size_t at = r.err.find("vantrel: the launcher opens with this notice:\n");
    ASSERT_NE(at, std::string::npos) << both(r);
    const std::string said = "The BIOS found beside the program will not be remembered: ";
    const size_t line = r.err.find(said, at);
    ASSERT_NE(line, std::string::npos) << "the notice does not say \"" << said << "\"\n" << both(r);
    EXPECT_NE(r.err.substr(line, r.err.find('\n', line) - line).find(game.cause(failure)), std::string::npos) << both(r);
    EXPECT_FALSE(fs::exists(game.path() / "bios.cfg")) << both(r);
  });
}

// The launcher's title is the game's name from the configuration the program starts with: the
// demo (started as tools/run.sh starts it) goes by its own name, a game.toml names its game, and
// a program with neither shows "Unknown Game".
TEST(LauncherHandoff, TheLauncherIsTitledWithTheNameTheProgramStartsWith) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path build = startup_test::binary_dir();
  const fs::path demo_rom = build / "demo" / "demo.rom";
  const struct {
    const char *what;
    fs::path program;
    std::vector<std::string> args;
    const char *game_toml;
    const char *title;
  } cases[] = {
      {"the demo", build / "demo" / "psx-runtime-demo", {"--bios", demo_rom.string()}, nullptr, "psx-runtime demo"},
      {"a game.toml with a name", build / "testproduct" / "psx-runtime-testproduct", {}, "name = \"Spin\"\n", "Spin"},
      {"a game.toml with an empty one", build / "testproduct" / "psx-runtime-testproduct", {}, "name = \"\"\n",
       "Unknown Game"},
      {"no game.toml", build / "testproduct" / "psx-runtime-testproduct", {}, nullptr, "Unknown Game"},
  };
  std::string not_built;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.program)) {
      not_built += c.program.string() + " is not built\n";
      continue;
    }
    TempDir t;
    fs::create_symlink(c.program, t / "game");
    if (c.game_toml)
      startup_test::write_file(t / "game.toml", std::string("[game]\n") + c.game_toml +
                                                    "id = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
                                                    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                                    "[recompiler]\nseeds = \"s.txt\"\n");
    const fs::path texts = t / "texts.txt";
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=wait:3;texts:" + texts.string() + ";quit", "SDL_AUDIODRIVER=dummy", "HOME=" + t.path().string()};
    std::vector<std::string> argv = {(t / "game").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = startup_test::run_program(argv, t.path(), o);
    EXPECT_EQ(r.status, 0) << both(r);
    const std::string shown = startup_test::read_file(texts);
    EXPECT_NE(shown.find(std::string("\ntitle: ") + c.title + "\n"), std::string::npos) << shown << both(r);
  }
  if (!not_built.empty()) GTEST_SKIP() << not_built;
}

// The demo started by hand (no tools/run.sh, no --bios, through a link elsewhere) runs its own
// boot ROM: its launcher opens on the dashboard, asks for no BIOS dump and no disc the demo never
// reads, and Play starts it.
TEST(LauncherHandoff, TheDemoStartedWithoutOptionsChoosesItsOwnBootRomAndAsksForNoDisc) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  bool display_failed = false;
  const RunResult r = run_demo_clicking_play(demo_dir, {}, 410, &display_failed);
  ASSERT_FALSE(display_failed) << "no display for the demo";
  EXPECT_EQ(r.status, 0) << (r.status == 137 ? "killed: Play did not start the demo within 120 s\n" : "") << both(r);
  EXPECT_NE(r.out.find("vantrel runtime: executing from PC="), std::string::npos) << both(r);
  EXPECT_EQ(r.err.find("SCPH1001"), std::string::npos) << both(r);
}

// The demo runs on its own boot ROM, demo.rom, found beside the program. A copy of the demo
// without it opens the first-run wizard, which asks for that file alone (the demo reads no disc),
// names where it looked for it, and speaks of no retail BIOS dump.
TEST(LauncherHandoff, TheDemoWithoutItsBootRomSaysWhichFileItNeedsAndWhereItLooked) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  TempDir top;
  // A folder with a long path, as a user's often is: the message names it whole.
  const fs::path home = top / "a folder with a long name, as the games folders of users often have" / "the demo";
  fs::create_directories(home);
  // A copy, not a link: the demo also looks beside its own image, where the build's ROM is.
  fs::copy_file(demo_dir / "psx-runtime-demo", home / "demo");
  const fs::path texts = home / "texts.txt";
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
  o.env = {"LNG_SCRIPT=wait:3;texts:" + texts.string() + ";quit", "SDL_AUDIODRIVER=dummy", "HOME=" + home.string()};
  o.timeout_ms = 60000;  // only bounds a hang
  const RunResult r = startup_test::run_program({(home / "demo").string()}, home, o);
  EXPECT_EQ(r.status, 0) << both(r);
  const std::string shown = startup_test::read_file(texts);
  ASSERT_FALSE(shown.empty()) << "the launcher wrote no texts\n" << both(r);
  EXPECT_NE(shown.find("wizard open: 1\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("bios ok: 0\n"), std::string::npos) << shown;
  const size_t at = shown.find("bios message: ");
  ASSERT_NE(at, std::string::npos) << shown;
  const std::string message = shown.substr(at, shown.find('\n', at) - at);
  EXPECT_NE(message.find("demo.rom"), std::string::npos) << message;
  EXPECT_NE(message.find((home / "demo.rom").string()), std::string::npos) << message;
  EXPECT_EQ(shown.find("SCPH1001"), std::string::npos) << shown;
  EXPECT_NE(shown.find("label: 1. Boot ROM (required)\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("label: Browse for demo.rom, the boot ROM this program runs on"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("BIOS"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("label: Browse Disc##setup"), std::string::npos) << shown;
}

// The same copy of the demo without its boot ROM, started past the launcher (with a display and a
// desktop file picker at hand, and without): it names demo.rom and where it looked, says how to
// name it on the command line, and asks for no retail BIOS dump.
TEST(LauncherHandoff, TheDemoWithoutItsBootRomPastTheLauncherSaysWhichFileItNeedsAndWhereItLooked) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  TempDir home;
  fs::copy_file(demo_dir / "psx-runtime-demo", home / "demo");
  // A desktop file picker on the PATH, which the run must not pretend is missing.
  fs::create_directories(home / "bin");
  startup_test::write_file(home / "bin" / "zenity", "#!/bin/sh\nexit 1\n");
  fs::permissions(home / "bin" / "zenity", fs::perms::owner_all, fs::perm_options::add);
  const std::vector<std::string> starts[] = {{"--no-launcher"}, {"--headless"}};
  for (const std::vector<std::string> &extra : starts) {
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT", "LNG_SCRIPT"};
    o.env = {"SDL_AUDIODRIVER=dummy", "HOME=" + home.path().string(),
             "PATH=" + (home / "bin").string() + ":/usr/bin:/bin"};
    o.timeout_ms = 60000;  // only bounds a hang
    std::vector<std::string> argv = {(home / "demo").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const RunResult r = startup_test::run_program(argv, home.path(), o);
    EXPECT_EQ(r.status, 1) << extra[0] << "\n" << both(r);
    EXPECT_NE(r.err.find("vantrel: This demo runs on its own boot ROM, demo.rom, which is not at " +
                         (home / "demo.rom").string()),
              std::string::npos)
        << extra[0] << "\n" << both(r);
    EXPECT_NE(r.err.find("--bios /path/to/demo.rom"), std::string::npos) << extra[0] << "\n" << both(r);
    EXPECT_NE(r.err.find("vantrel: no BIOS selected; exiting."), std::string::npos) << extra[0] << "\n" << both(r);
    EXPECT_EQ(r.err.find("SCPH1001"), std::string::npos) << extra[0] << "\n" << both(r);
    EXPECT_EQ(r.err.find("no graphical file picker"), std::string::npos) << extra[0] << "\n" << both(r);
    EXPECT_EQ(r.err.find("PlayStation BIOS"), std::string::npos) << extra[0] << "\n" << both(r);
  }
}

// Every program that opens the launcher finds its fonts and pictures beside it: the setup
// program, the demo and the product (the test product stands for a user's product build). A
// missing font would leave the launcher on a built-in font that shows "?" for "—" and "…".
TEST(LauncherHandoff, EveryProgramThatOpensTheLauncherHasItsFontsAndPictures) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path bin = startup_test::binary_dir();
  const struct {
    fs::path program;
    std::vector<std::string> args;
  } programs[] = {
      {bin / "psx-runtime", {}},
      {bin / "demo" / "psx-runtime-demo", {"--bios", (bin / "demo" / "demo.rom").string()}},
      {bin / "testproduct" / "psx-runtime-testproduct",
       {"--bios", (bin / "testproduct" / "checksum_exit.rom").string()}},
  };
  int started = 0;
  for (const auto &p : programs) {
    if (!fs::exists(p.program)) continue;
    ++started;
    TempDir t;
    fs::create_symlink(p.program, t / "game");
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=wait:3;quit", "LNG_BOOT_TIMING=1", "HOME=" + t.path().string(), "SDL_AUDIODRIVER=dummy"};
    o.timeout_ms = 60000;
    std::vector<std::string> args = {(t / "game").string(), "--launcher"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const RunResult r = startup_test::run_program(args, t.path(), o);
    const std::string what = p.program.filename().string();
    EXPECT_EQ(r.status, 0) << what << "\n" << both(r);
    // The fonts were built, so the launcher opened and its notices below would have been given.
    EXPECT_NE(r.err.find("oui:fonts_built"), std::string::npos) << what << "\n" << both(r);
    EXPECT_EQ(r.err.find("the launcher's font"), std::string::npos) << what << "\n" << both(r);
    EXPECT_EQ(r.err.find("the launcher's pictures are missing"), std::string::npos) << what << "\n" << both(r);
  }
  if (started == 0) GTEST_SKIP() << "no program built";
}

// The product's first-run wizard, read back from the frame it drew: a product plays only with a
// BIOS its registry holds, so the BIOS step is required and offers no OpenBIOS; the ROM the
// product was built for is its own BIOS and is taken without a warning, while a remembered dump
// it was not built for is not taken.
TEST(LauncherHandoff, TheProductsWizardAsksForItsOwnBiosAndNeverOffersOpenBios) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path bin = startup_test::binary_dir();
  const fs::path product = bin / "testproduct" / "psx-runtime-testproduct";
  if (!fs::exists(product)) GTEST_SKIP() << "the test product is not built";
  const struct {
    const char *what;
    const char *rom;  // a ROM of the test product remembered in bios.cfg, "" for a foreign dump, or none
    int ok, warning;
    const char *message;
  } cases[] = {
      {"no BIOS chosen", nullptr, 0, 0, "PlayStation BIOS required"},
      {"the product's own ROM", "checksum_exit.rom", 1, 0, "This build's BIOS (CRC32 "},
      {"a dump the product was not built for", "", 0, 0, "PlayStation BIOS required"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    fs::create_symlink(product, home / "game");
    if (c.rom) {
      if (c.rom[0])
        fs::copy_file(bin / "testproduct" / c.rom, home / "my dump.bin");
      else
        startup_test::write_bytes(home / "my dump.bin", std::vector<std::uint8_t>(524288, 0x5A));
      startup_test::write_file(home / "bios.cfg", (home / "my dump.bin").string() + "\n");
    }
    const fs::path texts = home / "texts.txt";
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=wait:3;texts:" + texts.string() + ";quit", "SDL_AUDIODRIVER=dummy",
             "HOME=" + home.path().string()};
    o.timeout_ms = 60000;  // only bounds a hang
    const RunResult r = startup_test::run_program({(home / "game").string(), "--launcher"}, home.path(), o);
    EXPECT_EQ(r.status, 0) << both(r);
    const std::string shown = startup_test::read_file(texts);
    ASSERT_FALSE(shown.empty()) << "the launcher wrote no texts\n" << both(r);
    EXPECT_NE(shown.find("wizard open: 1\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("label: 1. PlayStation BIOS (required)\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("OpenBIOS"), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.ok ? "label: OK\n" : "label: Needed\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bios ok: " + std::to_string(c.ok) + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bios warning: " + std::to_string(c.warning) + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("bios message: ") + c.message), std::string::npos) << shown;
  }
}

// A CHD whose hunk map is damaged (as chdman 0.251 writes it for a 32-sector disc), remembered
// from last time: the product's launcher opens with a notice that names the damage, not merely a
// disc without an ISO header.
TEST(LauncherHandoff, ADamagedChdFromLastTimeIsNamedWithItsDamage) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path product = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
  if (!fs::exists(product)) GTEST_SKIP() << "the test product is not built";
  if (!disc_test::chdman_available()) GTEST_SKIP() << "chdman (package mame-tools) is not installed";
  TempDir home;
  const disc_test::TwoTrackDisc two = disc_test::make_two_track_disc(home.path(), "two", 203, 301);
  ASSERT_TRUE(disc_test::make_chd(two.cue, home / "good.chd", "cdlz"));
  std::string chd = startup_test::read_file(home / "good.chd");
  // The map's header sits where bytes 40-47 of the file header say; bytes 10-11 of it are its CRC.
  std::uint64_t map = 0;
  for (int i = 40; i < 48; ++i) map = (map << 8) | static_cast<std::uint8_t>(chd[i]);
  ASSERT_LT(map + 12, chd.size());
  chd[map + 10] = static_cast<char>(chd[map + 10] ^ 0x5A);
  startup_test::write_file(home / "damaged.chd", chd);
  fs::create_symlink(product, home / "game");
  startup_test::write_file(home / "settings.toml", "[disc]\npath = \"" + (home / "damaged.chd").string() + "\"\n");
  const fs::path texts = home / "texts.txt";
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
  o.env = {"LNG_SCRIPT=wait:3;texts:" + texts.string() + ";quit", "SDL_AUDIODRIVER=dummy",
           "HOME=" + home.path().string()};
  o.timeout_ms = 60000;  // only bounds a hang
  const RunResult r = startup_test::run_program({(home / "game").string(), "--launcher"}, home.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  const std::string shown = startup_test::read_file(texts);
  EXPECT_NE(shown.find("notice: The disc chosen last time cannot be used: " + (home / "damaged.chd").string()),
            std::string::npos)
      << shown << both(r);
  EXPECT_NE(shown.find("\"damaged.chd\" is damaged: its hunk map does not match its checksum"), std::string::npos)
      << shown << both(r);
}

// The product's launcher takes every disc format the run opens: a disc chosen with Browse For
// Disc as a .iso or a .chd is the disc Play starts the game with (the guest prints the bytes it
// read). The picker is a stand-in zenity on the PATH; the launcher gets a display of its own.
TEST(LauncherHandoff, TheProductsDiscPickerTakesIsoAndChdImages) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path bin = startup_test::binary_dir();
  const fs::path product = bin / "testproduct" / "psx-runtime-testproduct";
  if (!fs::exists(product)) GTEST_SKIP() << "the test product is not built";
  pid_t server = 0;
  int display = 0;
  for (int n = 1400 + int(getpid() % 200); n < 2400 && !server; n += 200) server = xvfb_start_on(display = n, "1920x1080x24");
  ASSERT_NE(server, 0) << "no display for the launcher";
  TempDir t;
  const std::vector<u8> user = disc_test::data_track_user_data(DISC_PROBE_LBA, 32);
  std::string want = "tty: disc lba ";
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02x", DISC_PROBE_LBA);
  want += std::string(hex) + ": ";
  for (int i = 0; i < DISC_PROBE_BYTES; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", user[DISC_PROBE_OFFSET + i]);
    want += hex;
  }
  want += "\n";
  disc_test::write_file(t / "game.iso", disc_test::make_data_track_cooked(32));
  std::vector<std::string> discs = {"game.iso"};
  const disc_test::TwoTrackDisc two = disc_test::make_two_track_disc(t.path(), "two", 203, 301);
  if (disc_test::chdman_available() && disc_test::make_chd(two.cue, t / "game.chd", "")) discs.push_back("game.chd");
  fs::create_directory(t / "bin");
  for (const std::string &disc : discs) {
    SCOPED_TRACE(disc);
    TempDir home;
    fs::create_symlink(product, home / "game");
    fs::copy_file(bin / "testproduct" / "disc_probe_exit.rom", home / "rom.bin");
    startup_test::write_file(t / "bin" / "zenity", "#!/bin/sh\necho '" + (t / disc).string() + "'\n");
    fs::permissions(t / "bin" / "zenity", fs::perms::owner_all, fs::perm_options::add);
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT", "ORLIX_UI_BUILTIN_FILE_PICKER",
               "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"};
    // Browse For Disc sits at the bottom of the disc panel, Play at the bottom right of the
    // launcher's 1100 x 880 window. Play is clicked once the picked image is verified, however long a
    // busy machine takes over its check: a click while the disc is still being checked is not Play.
    const fs::path watch = home / "watch.txt", go = home / "go";
    o.env = {"LNG_SCRIPT=watch:" + watch.string() + ";wait:3;click:223,703;await:" + go.string() +
                 ";click:970,818;wait:600",
             "SDL_AUDIODRIVER=dummy", "DISPLAY=:" + std::to_string(display), "HOME=" + home.path().string(),
             "PATH=" + (t / "bin").string() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    o.term_signal = 0;  // the moment below only lets the script go on
    std::string shown;  // the launcher's last watch, for a failure
    o.term_when = [&] {
      shown = startup_test::read_file(watch);
      if (shown.find("label: Disc verified\n") == std::string::npos || shown.find("disc checking: 0 ") == std::string::npos)
        return false;
      startup_test::write_file(go, "");
      return true;
    };
    o.timeout_ms = 180000;  // only bounds a hang
    // The discs' folder crawls (15 ms a call), so the picked image's check outlasts any fixed
    // count of frames, as on a busy machine.
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    for (const std::string &kv : seam.env({t.path()}, 15)) o.env.push_back(kv);
    seam.arm();
    const RunResult r = startup_test::run_program({(home / "game").string(), "--launcher", "--bios", "rom.bin"},
                                                  home.path(), o);
    EXPECT_EQ(r.status, 0) << both(r) << "--- the launcher's last watch ---\n" << shown;
    EXPECT_EQ(r.err.find("That file type is not allowed"), std::string::npos) << both(r);
    EXPECT_NE(r.err.find(want), std::string::npos) << "the game did not read the chosen disc\n" << both(r);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

namespace {

// Every key settings.toml knows, with comments, blank lines, a key of the user's own, values the
// launcher shows only approximately (a dead zone as a percentage), values it does not show (the
// aspect ratio), and a card taken out.
std::string every_key_settings(const fs::path &rom) {
  return "# Hand-edited: keep these notes.\n"
         "\n"
         "[video]\n"
         "renderer          = \"opengl\"  # the default\n"
         "supersampling     = 2\n"
         "window_width      = 1280\n"
         "antialiasing      = true\n"
         "texture_filtering = \"bilinear\"\n"
         "fmv_filter        = \"sharp\"\n"
         "geometry_correction   = true\n"
         "perspective_texturing = false\n"
         "crt_filter        = \"composite\"\n"
         "auto_skip_fmv     = false\n"
         "fast_boot         = false\n"
         "bios_hle          = false\n"
         "fullscreen        = 0\n"
         "low_latency_input = true\n"
         "vsync             = \"immediate\"\n"
         "frame_interpolation = false\n"
         "frame_interpolation_fps = 0\n"
         "aspect_ratio      = \"16:9\"\n"
         "adaptive_view     = false\n"
         "rewind            = true\n"
         "rewind_depth      = 100\n"
         "rewind_interval   = 8\n"
         "my_own_key = \"mine\"\n"
         "\n"
         "[audio]\n"
         "volume = 80\n"
         "frequency = 48000\n"
         "spu_hq = true\n"
         "\n"
         "[hotkeys]\n"
         "rewind_pad = 1272\n"
         "save_state_menu_pad = 2040\n"
         "\n"
         "[launcher]\n"
         "skip_launcher = false\n"
         "\n"
         "[netplay]\n"
         "player_name = \"Ann\"\n"
         "lobby_url = \"https://lobby.example\"\n"
         "\n"
         "[bios]\n"
         "path = \"" + rom.generic_string() + "\"\n"
         "\n"
         "[memcard]\n"
         "enable1 = false\n"
         "enable2 = true\n"
         "\n"
         "[controller]\n"
         "p1_device = \"keyboard\"\n"
         "p1_mode   = \"digital\"\n"
         "p1_deadzone = 5000\n"
         "multitap  = false\n"
         "multitap_analog = true\n"
         "deadzone  = 5000\n"
         "\n"
         "[localization]\n"
         "language = \"en\"\n"
         "\n"
         "[tambrel_timing]\n"
         "mode = \"stock\"\n"
         "extra_early = 0\n"
         "extra_late = 0\n";
}

// A display of the demo's own, large enough for the launcher's whole window; 0 when none.
pid_t demo_display(int *display) {
  pid_t server = 0;
  for (int n = 400 + int(getpid() % 200) + 7; n < 1400 && !server; n += 200) server = xvfb_start_on(*display = n, "1920x1080x24");
  return server;
}

}  // namespace

// A settings file that lists every key, hand-edited with comments, goes through the demo's
// launcher and Play untouched: the file afterwards is the same byte for byte.
TEST(LauncherHandoff, EverySettingComesBackFromPlayByteForByte) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  int display = 0;
  const pid_t server = demo_display(&display);
  ASSERT_NE(server, 0) << "no display for the demo";
  TempDir t;
  fs::create_symlink(demo_dir / "psx-runtime-demo", t / "demo");
  const fs::path rom = fs::weakly_canonical(demo_dir / "demo.rom");
  const std::string text = every_key_settings(rom);
  startup_test::write_file(t / "settings.toml", text);
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
  // Play sits at the bottom right of the launcher's 1100 x 880 window.
  o.env = {"LNG_SCRIPT=wait:3;click:970,818;wait:600", "SDL_AUDIODRIVER=dummy", "DISPLAY=:" + std::to_string(display),
           "HOME=" + t.path().string()};
  o.term_after_out = "vantrel runtime: executing from PC=";
  o.timeout_ms = 60000;
  const RunResult r = startup_test::run_program({(t / "demo").string(), "--bios", rom.string()}, t.path(), o);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  EXPECT_EQ(r.status, 0) << both(r);
  ASSERT_NE(r.out.find("vantrel runtime: executing from PC="), std::string::npos) << both(r);
  EXPECT_EQ(startup_test::read_file(t / "settings.toml"), text) << both(r);
}

// With no display to open (DISPLAY unset) the program says so and how to run without a window,
// and ends with a failure status, from the launcher and from a start without it alike.
TEST(LauncherHandoff, WithoutADisplayTheProgramSaysSoAndFails) {
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  const std::vector<std::string> starts[] = {{}, {"--no-launcher"}};
  for (const std::vector<std::string> &extra : starts) {
    TempDir t;
    fs::create_symlink(demo_dir / "psx-runtime-demo", t / "demo");
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT", "DISPLAY", "WAYLAND_DISPLAY",
               "SDL_VIDEODRIVER", "LNG_SCRIPT"};
    o.env = {"SDL_AUDIODRIVER=dummy", "HOME=" + t.path().string()};
    o.timeout_ms = 30000;
    std::vector<std::string> argv = {(t / "demo").string(), "--bios", (demo_dir / "demo.rom").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const RunResult r = startup_test::run_program(argv, t.path(), o);
    const std::string name = extra.empty() ? "launcher" : extra[0];
    EXPECT_NE(r.status, 0) << name << "\n" << both(r);
    EXPECT_LT(r.status, 128) << name << ": the run had to be killed\n" << both(r);
    EXPECT_NE(r.err.find("vantrel: no display could be opened (neither DISPLAY nor WAYLAND_DISPLAY is set)"),
              std::string::npos)
        << name << "\n" << both(r);
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << name << "\n" << both(r);
  }
}

// "Use OpenBIOS" on the demo's Settings page, with its boot ROM found beside it or named with
// --bios: the demo runs on nothing else, and the line under the button says so, naming the ROM
// where it is, never that it is missing.
TEST(LauncherHandoff, UseOpenBiosOnTheDemoSaysItRunsOnlyOnItsOwnBootRom) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  int display = 0;
  const pid_t server = demo_display(&display);
  ASSERT_NE(server, 0) << "no display for the demo";
  const fs::path rom = fs::weakly_canonical(demo_dir / "demo.rom");
  const std::vector<std::string> starts[] = {{}, {"--bios", rom.string()}};
  for (const std::vector<std::string> &extra : starts) {
    const std::string name = extra.empty() ? "found beside the program" : "named with --bios";
    TempDir t;
    fs::create_symlink(demo_dir / "psx-runtime-demo", t / "demo");
    const fs::path texts = t / "texts.txt";
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
    // "Use OpenBIOS" sits under the BIOS row of the Settings page's System panel.
    o.env = {"LNG_SCRIPT=wait:3;view:settings;wait:5;click:690,464;wait:5;texts:" + texts.string() + ";quit",
             "SDL_AUDIODRIVER=dummy", "DISPLAY=:" + std::to_string(display), "HOME=" + t.path().string()};
    o.timeout_ms = 60000;  // only bounds a hang
    std::vector<std::string> argv = {(t / "demo").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const RunResult r = startup_test::run_program(argv, t.path(), o);
    EXPECT_EQ(r.status, 0) << name << "\n" << both(r);
    const std::string shown = startup_test::read_file(texts);
    EXPECT_NE(shown.find("bios message: This demo runs only on its own boot ROM, demo.rom (at " + rom.string() +
                         "): OpenBIOS cannot stand in for it.\n"),
              std::string::npos)
        << name << "\n" << shown << both(r);
    EXPECT_EQ(shown.find("is not at"), std::string::npos) << name << "\n" << shown;
    EXPECT_EQ(shown.find("SCPH1001"), std::string::npos) << name << "\n" << shown;
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

namespace {

// A copy of the demo (a copy: the demo also looks for its boot ROM beside its own image) with its
// fonts and pictures in `home`, as a user unpacks it, started with `args` and a launcher script on
// a display of its own, with a desktop file picker that answers `picked`, as a user picks that
// file. *display_failed is set when no display could be started.
RunResult run_demo_copy_picking(const fs::path &home, const fs::path &picked, const std::vector<std::string> &args,
                                const std::string &script, const std::string &term_after_out, bool *display_failed) {
  int display = 0;
  const pid_t server = demo_display(&display);
  *display_failed = server == 0;
  if (!server) return RunResult{};
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  fs::copy_file(demo_dir / "psx-runtime-demo", home / "demo");
  fs::create_directory_symlink(demo_dir / "assets", home / "assets");
  fs::create_directories(home / "bin");
  startup_test::write_file(home / "bin" / "zenity", "#!/bin/sh\necho '" + picked.string() + "'\n");
  fs::permissions(home / "bin" / "zenity", fs::perms::owner_all, fs::perm_options::add);
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT", "ORLIX_UI_BUILTIN_FILE_PICKER",
             "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"};
  o.env = {"LNG_SCRIPT=" + script, "SDL_AUDIODRIVER=dummy", "DISPLAY=:" + std::to_string(display),
           "HOME=" + home.string(),
           "PATH=" + (home / "bin").string() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  o.term_after_out = term_after_out;
  o.timeout_ms = 120000;  // only bounds a hang: the launcher alone may take twenty seconds under load
  std::vector<std::string> argv = {(home / "demo").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = startup_test::run_program(argv, home, o);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return r;
}

// Where the demo's launcher draws what the tests press in its 1100 x 880 window: the first-run
// wizard's "Browse ROM" (over the three lines that say where the ROM was looked for), its
// "Continue to launcher" once a ROM is chosen, the Settings page's BIOS "Browse", and Play.
constexpr const char *kWizardBrowseRom = "click:313,467";
constexpr const char *kWizardContinue = "click:363,594";
constexpr const char *kSettingsBrowseBios = "click:989,422";
constexpr const char *kPlay = "click:970,818";

}  // namespace

// The demo's folder without its boot ROM: the first-run wizard asks for the ROM alone, and once
// one is chosen Continue closes it, as Play starts a program whose disc is optional; Play then
// runs the demo on the chosen ROM, which is remembered for the next start.
TEST(LauncherHandoff, TheDemoWithoutItsBootRomFinishesItsWizardWithAChosenRom) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  TempDir t;
  const fs::path home = t / "demo", rom = t / "dumps" / "demo.rom";
  fs::create_directories(home);
  fs::create_directories(rom.parent_path());
  fs::copy_file(demo_dir / "demo.rom", rom);
  const fs::path picked = t / "picked.txt", continued = t / "continued.txt";
  const std::string script = std::string("wait:5;") + kWizardBrowseRom + ";wait:10;texts:" + picked.string() + ";" +
                             kWizardContinue + ";wait:10;texts:" + continued.string() + ";" + kPlay + ";wait:600";
  bool display_failed = false;
  const RunResult r =
      run_demo_copy_picking(home, rom, {}, script, "vantrel runtime: executing from PC=", &display_failed);
  ASSERT_FALSE(display_failed) << "no display for the demo";
  const std::string before = startup_test::read_file(picked), after = startup_test::read_file(continued);
  EXPECT_NE(before.find("wizard open: 1\nbios ok: 1\n"), std::string::npos) << before << both(r);
  EXPECT_NE(before.find("bios message: This build's BIOS"), std::string::npos) << before;
  EXPECT_NE(after.find("wizard open: 0\n"), std::string::npos) << "Continue left the wizard open\n" << after;
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.out.find("vantrel runtime: executing from PC="), std::string::npos) << both(r);
  EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << both(r);
  EXPECT_EQ(startup_test::read_file(home / "bios.cfg"), fs::weakly_canonical(rom).string() + "\n");
}

// A folder picked as the BIOS, wherever the launcher offers the pick (the demo's first-run wizard,
// the Settings page), is named as a folder with the reason the command line gives, never graded
// by a size it does not have; the choice is not taken.
TEST(LauncherHandoff, AFolderPickedAsTheBiosIsNamedAsAFolder) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  struct Case {
    const char *where;
    bool rom_given;
    std::string steps;
    const char *wizard;
  };
  const Case cases[] = {
      {"first-run wizard", false, std::string("wait:5;") + kWizardBrowseRom + ";wait:10", "wizard open: 1\nbios ok: 0\n"},
      {"Settings page", true, std::string("wait:3;view:settings;wait:5;") + kSettingsBrowseBios + ";wait:10",
       "wizard open: 0\nbios ok: 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    TempDir t;
    const fs::path home = t / "demo", rom = t / "dumps" / "demo.rom", folder = t / "picked" / "demo.rom";
    fs::create_directories(home);
    fs::create_directories(folder);
    fs::create_directories(rom.parent_path());
    fs::copy_file(demo_dir / "demo.rom", rom);
    const fs::path texts = t / "texts.txt";
    std::vector<std::string> args;
    if (c.rom_given) args = {"--bios", rom.string()};
    bool display_failed = false;
    const RunResult r =
        run_demo_copy_picking(home, folder, args, c.steps + ";texts:" + texts.string() + ";quit", "", &display_failed);
    ASSERT_FALSE(display_failed) << "no display for the demo";
    EXPECT_EQ(r.status, 0) << both(r);
    const std::string shown = startup_test::read_file(texts);
    const std::string named = "The BIOS \"" + folder.string() + "\" can't be read: it is a folder, not a file.";
    EXPECT_NE(shown.find("bios message: " + named + "\n"), std::string::npos)
        << shown << both(r);
    EXPECT_NE(shown.find(c.wizard), std::string::npos) << shown;
    EXPECT_EQ(shown.find("512 KiB"), std::string::npos) << shown;
  }
}
