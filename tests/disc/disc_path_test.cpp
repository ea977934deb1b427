/*
 * Pins down what resolve_disc_path answers for a chosen path: a usable sheet, the sheet that owns
 * a chosen track file, a data file in place of an unusable sheet, or the path as it was given. The
 * tests build small folders of sheets and images, resolve a path in them and compare the mounted
 * path, flags and message that come back. Many of the images hold a single byte, so those results
 * rest on names, presence and the sheet's text, not on disc contents.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bounded_child.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "disc_fixture.h"
#include "tests/temp_dir.h"

using namespace disc_test;
using test_files::TempDir;
using namespace VantrelV4;

namespace {

// With a usable sheet, mounted is the sheet while data_file is the image of its data track.
TEST(DiscPath, UsableCueIsMountedWithItsDataFile) {
  TempDir dir("path1");
  TwoTrackDisc d = make_two_track_disc(dir.path(), "game", 40, 200);
  DiscPathResolution r = resolve_disc_path(d.cue);
  EXPECT_TRUE(r.cue_mounted);
  EXPECT_EQ(r.mounted, d.cue);
  EXPECT_EQ(r.data_file, d.data_bin);
  EXPECT_TRUE(r.message.empty());
}

// The image exists, but one WAVE entry is enough to reject the whole sheet, so mounted and
// data_file both become the image.
TEST(DiscPath, WaveTrackFallsBackToTheDataFile) {
  TempDir dir("path2");
  write_text(dir / "a.img", "x");
  write_text(dir / "a.cue", "FILE \"a.img\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                            "FILE \"a.wav\" WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
  DiscPathResolution r = resolve_disc_path(dir / "a.cue");
  EXPECT_TRUE(r.fell_back_from_cue);
  EXPECT_FALSE(r.cue_mounted);
  EXPECT_EQ(r.mounted, dir / "a.img");
  EXPECT_EQ(r.data_file, dir / "a.img");
  // Why the sheet is not mounted whole comes first, then what is mounted instead.
  EXPECT_EQ(r.message,
            "The cue sheet \"a.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
            "geometry and cannot be mounted.\n\n"
            "The cue sheet \"a.cue\" does not resolve to a usable BINARY payload; falling back to \"a.img\". "
            "CD audio tracks described by the cue will not be available.");
}

// The same sheet is resolved twice. With no image to fall back to, mounted stays the sheet and the
// message lists the absent files in sheet order.
TEST(DiscPath, MissingFilesWithAndWithoutSiblingImage) {
  TempDir dir("path3");
  write_text(dir / "g.cue", "FILE \"g1.bin\" BINARY\nFILE \"g2.bin\" BINARY\n");
  DiscPathResolution r = resolve_disc_path(dir / "g.cue");
  EXPECT_FALSE(r.fell_back_from_cue);
  EXPECT_EQ(r.mounted, dir / "g.cue");
  EXPECT_EQ(r.message, "The cue sheet \"g.cue\" references files that are not next to it: \"g1.bin\", \"g2.bin\".");

  // The sheet does not name this image, which only shares its stem "g"; adding it turns the same
  // sheet's result into a fallback.
  write_text(dir / "g.img", "x");
  r = resolve_disc_path(dir / "g.cue");
  EXPECT_TRUE(r.fell_back_from_cue);
  EXPECT_EQ(r.mounted, dir / "g.img");
}

// The whole message is compared, so no fallback text may follow. x.wav is absent too, yet its type
// is reported rather than its absence.
TEST(DiscPath, UnusableSheetMessages) {
  TempDir dir("path4");
  struct Case { const char *text; const char *tail; } cases[] = {
      {"FILE \"x.wav\" WAVE\n", " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be mounted."},
      {"REM nothing\n", " names no FILE."},
  };
  for (const Case &c : cases) {
    write_text(dir / "u.cue", c.text);
    EXPECT_EQ(resolve_disc_path(dir / "u.cue").message, std::string("The cue sheet \"u.cue\"") + c.tail);
  }
  // This sheet was never written: one that can't be read is told apart from one that names no
  // FILE.
  EXPECT_EQ(resolve_disc_path(dir / "absent.cue").message, "The cue sheet \"absent.cue\" could not be read.");
}

// Choosing track 2 still gives t1.bin as data_file, and the 3 in the message matches the sheet's
// three TRACK lines.
TEST(DiscPath, TrackFileIsRedirectedToItsSheet) {
  TempDir dir("path5");
  write_text(dir / "t1.bin", "x");
  write_text(dir / "t2.bin", "x");
  write_text(dir / "t3.bin", "x");
  // The sheet's stem differs from the track file's: the folder walk finds it.
  write_text(dir / "Disc.CUE", "FILE \"t1.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                               "FILE \"t2.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
                               "FILE \"t3.bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 01 00:00:00\n");
  DiscPathResolution r = resolve_disc_path(dir / "t2.bin");
  EXPECT_TRUE(r.cue_mounted);
  EXPECT_TRUE(r.redirected_to_cue);
  EXPECT_EQ(r.mounted, dir / "Disc.CUE");
  EXPECT_EQ(r.data_file, dir / "t1.bin");
  EXPECT_EQ(r.message, "Mounting \"Disc.CUE\" instead of \"t2.bin\" so the disc's 3 tracks (including CD audio) are available.");

  // An unusable sheet never claims a track file.
  write_text(dir / "lone.bin", "x");
  // The absent gone.bin is what makes this sheet unusable, although lone.bin is there.
  write_text(dir / "lone.cue", "FILE \"lone.bin\" BINARY\nFILE \"gone.bin\" BINARY\n");
  r = resolve_disc_path(dir / "LONE.BIN");
  EXPECT_FALSE(r.redirected_to_cue);
  EXPECT_EQ(r.mounted, dir / "LONE.BIN");
}

// Every *.cue beside an image is read to find the sheet that owns it: a FIFO or a link to
// /dev/zero named like a cue sheet blocked start-up for ever.
TEST(DiscPath, SpecialFilesNamedCueDoNotBlockTheOwnerSearch) {
  TempDir dir("path7");
  write_text(dir / "x.iso", "x");
  // Opening a FIFO to read normally waits for a writer, and none comes here. x.cue shares the
  // image's stem and other.cue does not, so neither a lookup by stem nor a folder walk may block.
  ASSERT_EQ(mkfifo((dir / "x.cue").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "other.cue").c_str(), 0600), 0);
  // /dev/zero has no end, so reading this sheet to end of file would never finish.
  fs::create_symlink("/dev/zero", dir / "zero.cue");
  const std::string image = (dir / "x.iso").string();
  EXPECT_EQ(bounded_child::run_within(
                [&] {
                  const DiscPathResolution r = resolve_disc_path(image);
                  return r.mounted == fs::path(image) && !r.cue_mounted ? 0 : 1;
                },
                20000),
            0);
  // Here the FIFO itself is chosen as the disc: Open must return, and with a refusal, so success
  // maps to 1.
  EXPECT_EQ(bounded_child::run_within(
                [&] {
                  PS1::ISOReader reader;
                  return reader.Open((dir / "x.cue").string()) ? 1 : 0;
                },
                20000),
            0);
}

// None of these files is created, so a path that is no sheet or track file comes back as given,
// without a message, even when nothing is there.
TEST(DiscPath, OtherPathsComeBackUnchanged) {
  TempDir dir("path6");
  for (const char *name : {"x.chd", "x.CHD", "x.ecm", "x"}) {
    DiscPathResolution r = resolve_disc_path(dir / name);
    EXPECT_EQ(r.mounted, dir / name);
    EXPECT_FALSE(r.cue_mounted || r.redirected_to_cue || r.fell_back_from_cue);
    EXPECT_TRUE(r.message.empty());
  }
  DiscPathResolution r = resolve_disc_path("");
  EXPECT_TRUE(r.message.empty());
  EXPECT_FALSE(r.cue_mounted);
}

}  // namespace
