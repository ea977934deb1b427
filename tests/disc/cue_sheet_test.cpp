/*
 * Checks the cue sheet parser by writing small sheets into a temporary folder and comparing the
 * files, tracks and frame positions it reports. Most tests go through sheet_from, so parsing runs
 * on a real file and relative names resolve against the folder that holds it. Each test makes its
 * own folder and shares no state with the others. Size checks use ASSERT because the lines after
 * them index into the lists.
 */
#include <gtest/gtest.h>

#include "disc/cue_sheet.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;
using namespace VantrelV4;

namespace {

// Overwrites the same s.cue on each call, so a test may parse several sheets in one folder.
CueSheet sheet_from(const TempDir &dir, const std::string &text) {
  write_text(dir / "s.cue", text);
  return parse_cue_sheet(dir / "s.cue");
}

TEST(CueSheet, FileLinesNamesAndTypes) {
  TempDir dir("cue1");
  write_text(dir / "My Game (USA).bin", "x");
  write_text(dir / "plain.bin", "x");
  // Five FILE lines go in and three come out: the empty name and the name with no closing quote
  // leave no entry. The first line also mixes a quoted name holding spaces and brackets, a
  // lower-case type and a CRLF ending.
  CueSheet s = sheet_from(dir,
                          "FILE \"My Game (USA).bin\" binary\r\n"
                          "FILE plain.bin BINARY\r\n"
                          "FILE \"song.wav\" WAVE\r\n"
                          "FILE \"\" BINARY\n"
                          "FILE \"unclosed.bin BINARY\n");
  ASSERT_TRUE(s.parsed);
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[0].name, "My Game (USA).bin");
  EXPECT_TRUE(s.files[0].binary);
  EXPECT_TRUE(s.files[0].exists);
  EXPECT_EQ(s.files[1].name, "plain.bin");
  EXPECT_TRUE(s.files[1].binary);
  EXPECT_FALSE(s.files[2].binary);
  // song.wav was never written to the folder, so it is listed but marked as absent.
  EXPECT_FALSE(s.files[2].exists);
  EXPECT_TRUE(s.has_non_binary_file());
  EXPECT_FALSE(s.usable());
}

TEST(CueSheet, NonBinaryTypesMakeTheSheetUnusable) {
  TempDir dir("cue2");
  write_text(dir / "a.bin", "x");
  // BINARYX shows that the type is compared as a whole word, not by its first letters. a.bin
  // exists, so a missing file cannot be what makes these sheets unusable.
  for (const char *type : {"WAVE", "MP3", "AIFF", "MOTOROLA", "BINARYX"}) {
    SCOPED_TRACE(type);
    CueSheet s = sheet_from(dir, std::string("FILE \"a.bin\" ") + type + "\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_FALSE(s.files[0].binary);
    EXPECT_TRUE(s.has_non_binary_file());
    EXPECT_FALSE(s.usable());
  }
}

TEST(CueSheet, IndexPositionsAndTrackState) {
  TempDir dir("cue3");
  write_text(dir / "a.bin", "x");
  CueSheet s = sheet_from(dir,
                          "INDEX 01 00:00:00\n"              // before any FILE: ignored
                          "TRACK 09 MODE2/2352\n"            // before its FILE: loses its INDEX
                          "FILE \"a.bin\" BINARY\n"
                          "  INDEX 01 00:00:05\n"            // no TRACK since the FILE: ignored
                          "  TRACK 01 MODE2/2352\n"
                          "    INDEX 01 00:00:00\n"
                          "    INDEX 01 01:00:00\n"          // after INDEX 01: ignored
                          "  TRACK 02 AUDIO\n"
                          "    INDEX 00 00:00:00\n"
                          "    INDEX 02 00:10:00\n"
                          "    INDEX 01 00:02:00\n"
                          "  TRACK 03 AUDIO\n"
                          "    INDEX 01 02:03:04\n");
  // TRACK 09 leaves no entry because no INDEX 01 completes it before the FILE line.
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].number, 1);
  EXPECT_FALSE(s.tracks[0].audio);
  // Stays at the first INDEX 01; the repeated one at 01:00:00 would have given 4500.
  EXPECT_EQ(s.tracks[0].index1, 0u);
  EXPECT_FALSE(s.tracks[0].has_index0);
  EXPECT_EQ(s.tracks[1].number, 2);
  EXPECT_TRUE(s.tracks[1].audio);
  EXPECT_TRUE(s.tracks[1].has_index0);
  EXPECT_EQ(s.tracks[1].index0, 0u);
  // Positions are in frames, 75 to the second: 00:02:00 is 2 * 75 = 150. The INDEX 02 before it,
  // at 00:10:00 (750), must not be taken for the track's start.
  EXPECT_EQ(s.tracks[1].index1, 150u);
  EXPECT_EQ(s.tracks[2].index1, 2u * 4500 + 3 * 75 + 4);
  EXPECT_EQ(s.data_file_index(), 0u);
}

// Only the command word makes a FILE line: CD-TEXT lines that merely contain the letters once
// dropped the track they stood in.
TEST(CueSheet, LinesThatMerelyContainFile) {
  TempDir dir("cue4");
  write_text(dir / "a.bin", "x");
  CueSheet s = sheet_from(dir,
                          "FILE \"a.bin\" BINARY\n"
                          "  TRACK 01 MODE2/2352\n"
                          "CDTEXTFILE \"a.cdt\"\n"
                          "    TITLE \"Profile\"\n"
                          "    PERFORMER \"FILE\"\n"
                          "    INDEX 01 00:00:00\n");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "a.bin");
  ASSERT_EQ(s.tracks.size(), 1u);
  EXPECT_EQ(s.tracks[0].number, 1);
}

TEST(CueSheet, PregapAndPostgapBelongToTheirTracks) {
  TempDir dir("cue4g");
  write_text(dir / "a.bin", "x");
  CueSheet s = sheet_from(dir,
                          "FILE \"a.bin\" BINARY\n"
                          "  TRACK 01 MODE2/2352\n"
                          "    INDEX 01 00:00:00\n"
                          "    POSTGAP 00:02:00\n"
                          "  TRACK 02 AUDIO\n"
                          "    PREGAP 00:01:05\n"
                          "    INDEX 01 00:10:00\n"
                          "  TRACK 03 AUDIO\n"
                          "    INDEX 01 00:20:00\n");
  // The gaps are frames too: 00:02:00 gives 150 and 00:01:05 gives 75 + 5 = 80. Track 3 has no gap
  // lines, so its zero shows that nothing carries over from track 2.
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].pregap, 0u);
  EXPECT_EQ(s.tracks[0].postgap, 150u);
  EXPECT_EQ(s.tracks[1].pregap, 80u);
  EXPECT_EQ(s.tracks[1].postgap, 0u);
  EXPECT_EQ(s.tracks[2].pregap, 0u);
}

TEST(CueSheet, ResolutionIgnoresCaseAndAcceptsBackslashes) {
  TempDir dir("cue5");
  fs::create_directories(dir / "sub");
  write_text(dir / "game.bin", "x");
  write_text(dir / "sub" / "t2.bin", "x");
  EXPECT_EQ(resolve_cue_relative_file(dir.path(), "GAME.BIN"), dir / "game.bin");
  EXPECT_EQ(resolve_cue_relative_file(dir.path(), "sub\\t2.bin"), dir / "sub/t2.bin");
  // A name that matches nothing comes back simply joined to the folder.
  EXPECT_EQ(resolve_cue_relative_file(dir.path(), "none.bin"), dir / "none.bin");
  // An absolute name (a bin kept elsewhere) is taken as it stands.
  EXPECT_EQ(resolve_cue_relative_file("/nowhere", (dir / "game.bin").string()), dir / "game.bin");
  CueSheet s = sheet_from(dir, "FILE \"GAME.BIN\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  // The sheet says GAME.BIN while the disk has game.bin, so being usable depends on the lookup
  // that ignores case.
  EXPECT_TRUE(s.usable());
  EXPECT_EQ(s.data_file_index(), 0u);  // only an audio track
}

TEST(CueSheet, UnreadableSheetAndExtensions) {
  CueSheet s = parse_cue_sheet("/nonexistent/dir/x.cue");
  EXPECT_FALSE(s.parsed);
  EXPECT_FALSE(s.usable());
  // The last dot of the final name decides, so the dot in the folder a.b does not count and
  // game.cue.bin is a .bin. An empty extension matches a name without one. A file called just
  // ".cue" counts as having that extension, unlike with std::filesystem's extension().
  struct Case { const char *path, *ext; bool expect; } cases[] = {
      {"a/GAME.CUE", ".cue", true}, {"a/game.Cue", ".CUE", true}, {"a/game.bin", ".cue", false},
      {"a/game", "", true},         {"a/game", ".cue", false},    {"a.b/game.cue.bin", ".bin", true},
      {"a/.cue", ".cue", true},
  };
  for (const Case &c : cases) EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.expect) << c.path << " " << c.ext;
}

}  // namespace
