// One opening of a disc: whoever takes it (the identification, a reader, the drive's handle)
// sees the disc as it was opened, without reading its cue sheet again.
#include <gtest/gtest.h>

#include "disc/disc_identity.h"
#include "disc/disc_opening.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;
using namespace VantrelV4;

namespace {

// The sheet is replaced after the opening by one naming a file that is not there: a user of the
// opening that read the sheet again would find the disc gone or of one track.
TEST(DiscOpening, ItsUsersDoNotReadTheCueSheetAgain) {
  TempDir dir("open1");
  const TwoTrackDisc two = make_two_track_disc(dir.path(), "game", 40, 150 + 30);
  for (const fs::path &chosen : {two.cue, two.data_bin}) {
    SCOPED_TRACE(chosen.filename().string());
    const DiscOpening disc = open_disc(chosen);
    ASSERT_TRUE(disc.layout.usable()) << disc.layout.problem;
    EXPECT_EQ(disc.layout.kind, DiscImageKind::Cue);
    ASSERT_EQ(disc.layout.files.size(), 2u);
    EXPECT_EQ(disc.layout.files[1].sectors, 180u);
    EXPECT_TRUE(disc.layout.files[1].raw);
    const std::vector<u8> sheet = read_file(two.cue);
    write_text(two.cue, "FILE \"nothing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
    EXPECT_TRUE(id.opened) << id.message;
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_TRUE(id.toc_mounted);
    EXPECT_EQ(id.track_count, 2);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Mount(disc.layout));
    EXPECT_EQ(reader.TrackCount(), 2);
    EXPECT_EQ(reader.TrackStartLBA(2), 40u + 150u);
    IsoReaderHandle drive = iso_mount(disc.layout);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(iso_track_count(drive), 2);
    EXPECT_EQ(iso_sector_count(drive), 220u);
    iso_close(drive);
    write_file(two.cue, sheet);
  }
}

// The first file that keeps a disc from mounting is the opening's problem, named with its
// reason, whichever track it holds.
TEST(DiscOpening, NamesTheFirstFileThatCannotBeMounted) {
  TempDir dir("open2");
  write_file(dir / "data.bin", make_data_track_raw(20));
  write_file(dir / "tiny.bin", std::vector<u8>(100, 1));
  write_file(dir / "empty.bin", {});
  fs::create_directory(dir / "folder.bin");
  const std::string track1 = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const auto second = [](const std::string &file) {
    return "FILE \"" + file + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  };
  write_text(dir / "tiny.cue", track1 + second("tiny.bin"));
  write_text(dir / "empty.cue", track1 + second("empty.bin"));
  write_text(dir / "device.cue", track1 + second("/dev/null"));
  const struct {
    const char *disc;
    const char *problem;
  } cases[] = {
      {"tiny.cue", "The disc image \"tiny.bin\" can't be read: it holds less than one sector (100 bytes; a sector is "
                   "2,048 bytes)."},
      {"empty.cue", "The disc image \"empty.bin\" can't be read: it is empty (0 bytes)."},
      {"device.cue", "The disc image \"null\" can't be read: it is a device, not a regular file."},
      {"missing.bin", "The disc image \"missing.bin\" can't be read: it does not exist."},
      {"folder.bin", "The disc image \"folder.bin\" can't be read: it is a folder, not a file."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.disc);
    const DiscOpening disc = open_disc(dir / c.disc);
    EXPECT_EQ(disc.layout.problem, c.problem);
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Mount(disc.layout));
    const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.message, c.problem);
  }
}

// Some Windows editors save a cue sheet in UTF-8 with a byte-order mark, most with CRLF line
// ends: a one-track and a two-track sheet so saved open as the same disc as the plain sheet, with
// the same files, tracks and table of contents, and nothing to say.
TEST(DiscOpening, ByteOrderMarkAndWindowsLineEndsOpenTheSameDisc) {
  TempDir dir("openbom");
  const TwoTrackDisc two = make_two_track_disc(dir.path(), "Game", 40, 150 + 30);
  const std::vector<u8> sheet2 = read_file(two.cue);
  const std::string plain2(sheet2.begin(), sheet2.end());
  const std::string plain1 = "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const auto crlf = [](std::string text) {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    return text;
  };
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string &plain : {plain1, plain2}) {
    write_text(dir / "plain.cue", plain);
    const DiscOpening want = open_disc(dir / "plain.cue");
    ASSERT_TRUE(want.layout.usable()) << want.layout.problem;
    const DiscIdentity want_id = identify_disc(want, "", 0, false, false, nullptr);
    ASSERT_TRUE(want_id.iso_header_found) << want_id.message;
    for (const std::string &text : {bom + plain, bom + crlf(plain), crlf(plain)}) {
      SCOPED_TRACE(text);
      write_text(dir / "saved.cue", text);
      const DiscOpening disc = open_disc(dir / "saved.cue");
      EXPECT_TRUE(disc.resolution.cue_mounted);
      EXPECT_EQ(disc.resolution.message, "");
      ASSERT_TRUE(disc.layout.usable()) << disc.layout.problem;
      ASSERT_EQ(disc.sheet.files.size(), want.sheet.files.size());
      EXPECT_EQ(disc.sheet.files[0].name, "Game.bin");
      EXPECT_EQ(disc.sheet.tracks.size(), want.sheet.tracks.size());
      EXPECT_EQ(disc.layout.sector_count, want.layout.sector_count);
      const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
      EXPECT_TRUE(id.opened);
      EXPECT_TRUE(id.iso_header_found);
      EXPECT_EQ(id.volume_id, "CASTLE  DISC");
      EXPECT_EQ(id.track_count, want_id.track_count);
      EXPECT_EQ(id.toc_fingerprint, want_id.toc_fingerprint);
      EXPECT_EQ(id.message, "");
    }
  }
}

// A sheet whose second track cannot be used falls back to its data track; the message says why
// the track cannot be used first, so that a reader who sees only its start (the launcher's check
// holds 159 characters) still learns it.
TEST(DiscOpening, FallbackNamesWhyTheTrackCannotBeUsedFirst) {
  TempDir dir("openwhy");
  write_file(dir / "data.bin", make_data_track_raw(32));
  fs::create_directory(dir / "folder.bin");
  fs::create_symlink("loop.bin", dir / "loop.bin");
  const std::string data = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const auto audio = [](const std::string &file) {
    return "FILE \"" + file + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  };
  write_text(dir / "folder.cue", data + audio("folder.bin"));
  write_text(dir / "loop.cue", data + audio("loop.bin"));
  write_text(dir / "gone.cue", data + audio("gone (Track 2).bin"));
  const struct {
    const char *disc, *reason;
  } cases[] = {
      {"folder.cue", "The disc image \"folder.bin\" can't be read: it is a folder, not a file."},
      {"loop.cue", "The disc image \"loop.bin\" can't be read: Too many levels of symbolic links."},
      {"gone.cue", "The cue sheet \"gone.cue\" references files that are not next to it: \"gone (Track 2).bin\"."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.disc);
    const DiscOpening disc = open_disc(dir / c.disc);
    EXPECT_TRUE(disc.resolution.fell_back_from_cue);
    ASSERT_TRUE(disc.layout.usable()) << disc.layout.problem;
    const std::string fallback = "The cue sheet \"" + std::string(c.disc) +
                                 "\" does not resolve to a usable BINARY payload; falling back to \"data.bin\". CD "
                                 "audio tracks described by the cue will not be available.";
    EXPECT_EQ(disc.resolution.message, std::string(c.reason) + "\n\n" + fallback);
    const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
    EXPECT_TRUE(id.opened);
    EXPECT_EQ(id.message, disc.resolution.message);
  }
}

// A FILE name is the sheet author's text: control bytes and escape sequences in it reach the
// player's terminal and the launcher only escaped, in every message that names the file.
TEST(DiscOpening, ControlBytesInAFileNameAreShownEscaped) {
  TempDir dir("openctl");
  write_file(dir / "data.bin", make_data_track_raw(32));
  const std::string name = "../../other/\x01\x1b[31mred\x7f\xc2\x9b.bin";
  const std::string shown = "../../other/\\x01\\x1b[31mred\\x7f\\xc2\\x9b.bin";
  const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  write_text(dir / "alone.cue", "FILE \"" + name + "\" BINARY\n" + track);
  write_text(dir / "beside.cue", "FILE \"data.bin\" BINARY\n" + track + "FILE \"" + name + "\" BINARY\n");
  // A file that is there but that no track describes is named too.
  write_file(dir / "\x1b[31mred.bin", make_data_track_raw(2));
  write_text(dir / "untracked.cue", "FILE \"data.bin\" BINARY\n" + track + "FILE \"\x1b[31mred.bin\" BINARY\n");
  const struct {
    const char *disc;
    std::string shown;
  } cases[] = {{"alone.cue", shown}, {"beside.cue", shown}, {"untracked.cue", "\"\\x1b[31mred.bin\""}};
  for (const auto &c : cases) {
    const char *disc = c.disc;
    SCOPED_TRACE(disc);
    const DiscOpening opened = open_disc(dir / disc);
    const DiscIdentity id = identify_disc(opened, "", 0, false, false, nullptr);
    for (const std::string &text : {opened.resolution.message, opened.layout.problem, id.message}) {
      for (char ch : text) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << text;
      EXPECT_EQ(text.find("\x7f"), std::string::npos) << text;
      EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    }
    EXPECT_NE(id.message.find(c.shown), std::string::npos) << id.message;
  }
}

}  // namespace

namespace {

// A disc's table of contents as the drive answers it, one "number audio start pregap" a track.
std::string track_table(const DiscLayout &layout) {
  PS1::ISOReader reader;
  if (!reader.Mount(layout)) return "not mounted: " + layout.problem;
  std::string table = std::to_string(reader.GetSectorCount()) + " sectors;";
  for (const DiscTrack &t : layout.tracks)
    table += " " + std::to_string(t.number) + (t.audio ? " audio " : " data ") + std::to_string(t.start_lba) + " " +
             std::to_string(t.pregap_lba) + ";";
  return table;
}

std::string windows_saved(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
  return "\xEF\xBB\xBF" + text;
}

}  // namespace

// What real discs' sheets hold (several FILEs, INDEX 00 before INDEX 01, PREGAP and POSTGAP on
// audio tracks, several tracks in one file, a byte-order mark and CRLF) lays out as it always
// has: the sector counts and track tables below are those the reader gave before it checked the
// sheets' times and order.
TEST(DiscOpening, RealSheetsKeepTheirSectorCountsAndTrackTables) {
  TempDir dir("openreal");
  make_two_track_disc(dir.path(), "two", 40, 150 + 30);
  make_two_track_disc(dir.path(), "long", 203, 301);
  write_file(dir / "one.bin", std::vector<u8>(2352u * 1000, 0));
  write_file(dir / "music.bin", make_audio_track(400, 3));
  write_file(dir / "all.bin", make_data_track_raw(900));
  const std::string segments = "FILE \"one.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                               "FILE \"music.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n";
  const std::string gaps = "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                           "    POSTGAP 00:00:10\n"
                           "FILE \"music.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                           "  TRACK 03 AUDIO\n    INDEX 00 00:03:00\n    INDEX 01 00:04:10\n";
  const std::string one_file = "REM a single-file dump\nFILE \"all.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                               "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PREGAP 00:00:05\n    INDEX 01 00:04:00\n"
                               "  TRACK 03 AUDIO\n    INDEX 00 00:06:00\n    INDEX 01 00:08:00\n    INDEX 02 00:09:00\n"
                               "  TRACK 04 AUDIO\n    FLAGS DCP\n    INDEX 00 00:10:00\n    INDEX 01 00:11:74\n";
  write_text(dir / "segments.cue", segments);
  write_text(dir / "gaps.cue", gaps);
  write_text(dir / "one_file.cue", one_file);
  write_text(dir / "windows.cue", windows_saved(gaps));
  write_text(dir / "windows_one_file.cue", windows_saved(one_file));
  const struct {
    const char *chosen;
    const char *table;
  } cases[] = {
      {"two.cue", "220 sectors; 1 data 0 0; 2 audio 190 40;"},
      {"two.bin", "220 sectors; 1 data 0 0; 2 audio 190 40;"},
      {"long.cue", "504 sectors; 1 data 0 0; 2 audio 353 203;"},
      {"segments.cue", "1400 sectors; 1 data 0 0; 2 audio 1150 1000;"},
      {"gaps.cue", "1560 sectors; 1 data 0 0; 2 audio 1160 1010; 3 audio 1470 1385;"},
      {"windows.cue", "1560 sectors; 1 data 0 0; 2 audio 1160 1010; 3 audio 1470 1385;"},
      {"one_file.cue", "905 sectors; 1 data 0 0; 2 audio 305 300; 3 audio 605 455; 4 audio 904 755;"},
      {"windows_one_file.cue", "905 sectors; 1 data 0 0; 2 audio 305 300; 3 audio 605 455; 4 audio 904 755;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chosen);
    const DiscOpening disc = open_disc(dir / c.chosen);
    EXPECT_TRUE(disc.layout.usable()) << disc.layout.problem;
    EXPECT_EQ(track_table(disc.layout), c.table);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open((dir / c.chosen).string()));
  }
}

// A sheet that breaks what a cue sheet can say is refused at the one opening, by its line, and
// whoever takes the opening (the identification the launcher's check and the start show, the
// reader, the drive) refuses it in those words. Taken as written, a negative time once made a
// disc of 4,294,934,320 sectors out of a file of four.
TEST(DiscOpening, SheetsThatBreakWhatACueSheetCanSayAreRefusedByLine) {
  TempDir dir("openbroken");
  write_broken_cue_sheet_files(dir.path());
  for (const BrokenCueSheet &c : broken_cue_sheets("broken.cue")) {
    SCOPED_TRACE(c.what);
    write_text(dir / "broken.cue", c.text);
    const DiscOpening disc = open_disc(dir / "broken.cue");
    EXPECT_EQ(disc.layout.problem, c.problem);
    const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.message, c.problem);
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open((dir / "broken.cue").string())) << reader.GetSectorCount() << " sectors";
    IsoReaderHandle drive = iso_open((dir / "broken.cue").c_str());
    EXPECT_EQ(drive, nullptr);
    iso_close(drive);
    // The data file chosen alone is the sheet's: the sheet is what is refused.
    if (c.text.find("a.bin") != std::string::npos) {
      EXPECT_EQ(open_disc(dir / "a.bin").layout.problem, c.problem);
    }
  }
}
