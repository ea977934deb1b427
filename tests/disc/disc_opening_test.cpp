// One opening of a disc: whoever takes it (the identification, a reader, the drive's handle)
// sees the disc as it was opened, without reading its cue sheet again.
#include <gtest/gtest.h>

#include "disc/disc_identity.h"
#include "disc/disc_opening.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "disc_fixture.h"

using namespace disc_test;
using namespace VantrelV4;

namespace {

// The sheet is replaced after the opening by one naming a file that is not there: a user of the
// opening that read the sheet again would find the disc gone or of one track.
TEST(DiscOpening, ItsUsersDoNotReadTheCueSheetAgain) {
  TempDir dir("open1");
  const TwoTrackDisc two = make_two_track_disc(dir.path, "game", 40, 30);
  for (const fs::path &chosen : {two.cue, two.data_bin}) {
    SCOPED_TRACE(chosen.filename().string());
    const DiscOpening disc = open_disc(chosen);
    ASSERT_TRUE(disc.layout.usable()) << disc.layout.problem;
    EXPECT_EQ(disc.layout.kind, DiscImageKind::Cue);
    ASSERT_EQ(disc.layout.files.size(), 2u);
    EXPECT_EQ(disc.layout.files[1].sectors, 30u);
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
    EXPECT_EQ(iso_sector_count(drive), 70u);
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

}  // namespace
