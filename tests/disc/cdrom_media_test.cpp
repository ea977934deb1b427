// Which disc is in the drive. Every road that puts a disc in (the program's start, a start from a
// path, the in-game menu's Change disc, a state's load) lets go of the disc that was in, every track
// file of it, and records the image it put in, so that a state saved afterwards brings that disc
// back after another one went in.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cdrom_test_support.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_media.h"
#include "disc/disc_opening.h"
#include "disc/iso_reader_c.h"
#include "disc_fixture.h"

namespace cdrom_test {
namespace {

using Bytes = std::vector<u8>;

// How many of this process's open file descriptors are `file`.
int open_handles_of(const fs::path &file) {
  std::error_code ec;
  const fs::path want = fs::canonical(file, ec);
  if (ec) return 0;
  int n = 0;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link;
    if (fs::read_symlink(it->path(), link) == want && !link) ++n;
  }
  return n;
}

Bytes media_state() {
  Bytes b(cdrom_media_snapshot_bytes());
  cdrom_media_snapshot_write(b.data());
  return b;
}

// Loads the drive's part of a state as a state's load does; the refusal's words when it fails.
std::string load_media_state(const Bytes &b) {
  char why[256] = "";
  if (!cdrom_media_snapshot_stage(b.data(), static_cast<u32>(b.size()), why, sizeof why)) return why;
  if (!cdrom_media_snapshot_read(b.data(), static_cast<u32>(b.size()))) return "the media section was not read";
  return "";
}

// The user data of sector 16 (the volume descriptor, which tells the test discs apart) as the
// drive reads it.
Bytes volume_descriptor_in_drive() {
  Bytes user(2048, 0);
  if (!iso_read_sector(cdrom_internal::iso_handle, 16, user.data(), user.size())) return {};
  return user;
}

// One road into the drive: `ready` runs before the disc the road replaces goes in (a state's load
// needs a state saved with the disc in); `put_in` takes the disc in.
struct Road {
  const char *name;
  std::function<void(const fs::path &)> ready;
  std::function<bool(const fs::path &)> put_in;
};

std::vector<Road> roads() {
  auto saved = std::make_shared<Bytes>();
  return {
      {"the program's start", [](const fs::path &) {},
       [](const fs::path &disc) {
         cdrom_init_disc(VantrelV4::open_disc(disc).layout);
         return cdrom_has_disc() == 1;
       }},
      {"a start from a path", [](const fs::path &) {},
       [](const fs::path &disc) {
         cdrom_init(disc.c_str());
         return cdrom_has_disc() == 1;
       }},
      {"Change disc", [](const fs::path &) {}, [](const fs::path &disc) { return cdrom_replace_disc(disc.c_str()) == 1; }},
      {"a state's load",
       [saved](const fs::path &disc) {
         cdrom_init(disc.c_str());
         *saved = media_state();
       },
       [saved](const fs::path &) {
         const std::string why = load_media_state(*saved);
         EXPECT_EQ(why, "");
         return why.empty();
       }},
  };
}

class CdromMedia : public CdromTest {
 protected:
  disc_test::TwoTrackDisc old_disc, new_disc;
  fs::path third_disc;
  void SetUp() override {
    CdromTest::SetUp();
    // Three discs that differ in size, so in their volume descriptors too.
    old_disc = disc_test::make_two_track_disc(dir, "old", 32, disc_test::kTwoTrackPregapSectors + 10);
    new_disc = disc_test::make_two_track_disc(dir, "new", 40, disc_test::kTwoTrackPregapSectors + 20);
    third_disc = dir / "third.bin";
    disc_test::write_file(third_disc, disc_test::make_data_track_raw(24));
  }
};

// The disc that was in is closed, both its track files, whichever road the next disc took; the
// new disc is recorded, and a state saved with it in brings it back after Change disc put a third
// disc in. Left open, every disc change kept a reader and its files; unrecorded, a state saved
// after the program's start named no disc and could not be loaded once the disc had changed.
TEST_F(CdromMedia, EveryRoadIntoTheDriveClosesTheDiscThatWasInAndRecordsItsOwn) {
  const fs::path old_files[] = {old_disc.data_bin, old_disc.audio_bin};
  const fs::path new_files[] = {new_disc.data_bin, new_disc.audio_bin};
  for (const Road &road : roads()) {
    SCOPED_TRACE(road.name);
    road.ready(new_disc.cue);
    cdrom_init_disc(VantrelV4::open_disc(old_disc.cue).layout);
    ASSERT_EQ(cdrom_has_disc(), 1);
    for (const fs::path &f : old_files) ASSERT_GT(open_handles_of(f), 0) << f << " is not open while its disc is in";

    ASSERT_TRUE(road.put_in(new_disc.cue));
    for (const fs::path &f : old_files) EXPECT_EQ(open_handles_of(f), 0) << f << " stayed open after its disc went out";
    for (const fs::path &f : new_files) EXPECT_GT(open_handles_of(f), 0) << f;
    EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(new_disc.cue));
    const Bytes in_drive = volume_descriptor_in_drive();
    ASSERT_FALSE(in_drive.empty());

    const Bytes saved = media_state();
    ASSERT_EQ(cdrom_replace_disc(third_disc.c_str()), 1);
    ASSERT_NE(volume_descriptor_in_drive(), in_drive);
    EXPECT_EQ(load_media_state(saved), "") << "a state saved with the disc in";
    EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(new_disc.cue));
    EXPECT_EQ(volume_descriptor_in_drive(), in_drive) << "the state did not bring its disc back";
    EXPECT_EQ(open_handles_of(third_disc), 0);
  }
}

}  // namespace
}  // namespace cdrom_test
