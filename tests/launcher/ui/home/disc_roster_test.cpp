// A game of three discs in the launcher, judged by the host's own disc check: a roster member
// that is no disc the drive can open is not located and is named for what it is, and the
// dashboard's verdict for the selected disc is the one Play acts on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/shown_text.h"
#include "disc/cue_sheet.h"
#include "disc/disc_fixture.h"
#include "host/startup/startup_disc.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/ui/drawn_lines.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/ui_harness.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// "Game (Disc n).cue" with its data track "Game (Disc n).bin" (an ISO 9660 volume) in dir.
fs::path write_disc(const fs::path &dir, int n) {
  const std::string stem = "Game (Disc " + std::to_string(n) + ")";
  disc_test::write_file(dir / (stem + ".bin"), disc_test::make_data_track_raw(32));
  disc_test::write_text(dir / (stem + ".cue"),
                        "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  return dir / (stem + ".cue");
}

// A setup build's launcher for the three discs, opened on disc 1, checking discs as the host does.
struct ThreeDiscs {
  test_files::TempDir dir;
  std::vector<std::string> paths;
  OrlixLauncherCDisc discs[3];
  UiHarness h{false};
  explicit ThreeDiscs(bool wizard) {
    for (int n = 1; n <= 3; ++n) paths.push_back(write_disc(dir.path(), n).string());
    for (int i = 0; i < 3; ++i) discs[i] = OrlixLauncherCDisc{i + 1, nullptr, paths[size_t(i)].c_str()};
    h.cfg.discs = discs;
    h.cfg.disc_count = 3;
    h.cfg.disc_verify = ul_disc_verify;
    h.cfg.setup_mode = 1;
    h.cfg.open_setup_wizard = wizard ? 1 : 0;
  }
  void open() {
    h.init_model(paths[0].c_str());
    h.frames(3);
  }
  // What the picker does with a file picked for roster member i.
  void pick_for(int i, const std::string &path) {
    g_rom_picker.kind = kPickDiscSlot;
    g_disc_slot_target = i;
    apply_builtin_picker_selection(h.m.get(), path.c_str());
    h.frames(3);
  }
};

}  // namespace

// A folder picked for disc 3 in the first-run wizard: two of three discs are located, the wizard
// names the folder as the disc check names one and will not finish, and the dashboard's verdict
// for that disc fails with the same words.
TEST(DiscRoster, AFolderPickedAsAMemberIsNotLocatedAndIsNamedAsAFolder) {
  ThreeDiscs r(true);
  r.open();
  ASSERT_EQ(r.h.m->wizard_open, 1);
  EXPECT_EQ(launcher_model_discs_ready_count(r.h.m.get()), 3);
  const fs::path folder = r.dir.path() / "picked" / "Game (Disc 3).cue";
  fs::create_directories(folder);
  r.pick_for(2, folder.string());
  LauncherModel *m = r.h.m.get();
  ASSERT_EQ(std::string(launcher_model_disc_path(m, 2)), folder.string());
  const std::string named = "The disc image \"Game (Disc 3).cue\" can't be read: it is a folder, not a file.";
  EXPECT_EQ(launcher_model_disc_ready(m, 2), 0);
  EXPECT_EQ(launcher_model_discs_ready_count(m), 2) << "a folder counted as a located disc";
  EXPECT_EQ(launcher_model_can_finish_setup(m), 0);
  const std::string warned = drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.warn)));
  EXPECT_NE(warned.find(drawn_without_blanks(named)), std::string::npos) << "the wizard showed: " << warned;
  EXPECT_NE(warned.find("2of3located"), std::string::npos) << "the wizard showed: " << warned;
  ASSERT_TRUE(r.h.click("Continue to launcher"));
  EXPECT_EQ(m->wizard_open, 1) << "the wizard finished with a folder as a disc";

  // The folder as the dashboard's disc: failed, for that reason, and Play does not start it.
  launcher_model_select_disc(m, 2);
  r.h.frames(2);
  EXPECT_EQ(m->disc_verdict.verdict, 3);
  EXPECT_EQ(std::string(m->disc_verdict.message), named);
  EXPECT_TRUE(r.h.saw("Disc verification failed"));
  EXPECT_EQ(launcher_model_can_launch(m), 0);
}

// A cue sheet for disc 3 whose own lines break what a sheet can say (a negative time, the sheet
// that once made a disc of four billion sectors, a track past its file's end, ...), picked as the
// sheet or as the track file it names, which the disc's opening takes to its sheet: it is not
// located, the wizard names it by its line in the disc check's words and will not finish, the
// dashboard's verdict fails in them, Play is refused, and the start would refuse it in them too.
TEST(DiscRoster, ASheetThatBreaksWhatASheetCanSayIsNotLocatedAndIsNamedByItsLine) {
  ThreeDiscs r(true);
  r.open();
  LauncherModel *m = r.h.m.get();
  const fs::path picked = r.dir.path() / "picked";
  fs::create_directories(picked);
  disc_test::write_broken_cue_sheet_files(picked);
  const fs::path sheet = picked / "Game (Disc 3).cue";
  for (const disc_test::BrokenCueSheet &b : disc_test::broken_cue_sheets(sheet.filename().string())) {
    disc_test::write_text(sheet, b.text);
    const VantrelV4::CueSheet read = VantrelV4::parse_cue_sheet(sheet);
    ASSERT_FALSE(read.files.empty()) << b.what;
    for (const fs::path &chosen : {sheet, read.files[0].resolved}) {
      SCOPED_TRACE(std::string(b.what) + ", picked as " + chosen.filename().string());
      launcher_model_select_disc(m, 0);
      r.pick_for(2, chosen.string());
      ASSERT_EQ(std::string(launcher_model_disc_path(m, 2)), chosen.string());
      EXPECT_EQ(launcher_model_disc_ready(m, 2), 0);
      EXPECT_EQ(launcher_model_discs_ready_count(m), 2) << "the sheet counted as a located disc";
      EXPECT_EQ(launcher_model_can_finish_setup(m), 0);
      const std::string warned = drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.warn)));
      EXPECT_NE(warned.find(drawn_without_blanks(b.problem)), std::string::npos) << "the wizard showed: " << warned;
      launcher_model_select_disc(m, 2);
      r.h.frames(2);
      EXPECT_EQ(m->disc_verdict.verdict, 3);
      // The verdict's record is short: a long reason keeps its words with the names in it shortened.
      EXPECT_EQ(std::string(m->disc_verdict.message), psx_fit_shown_message(b.problem, sizeof m->disc_verdict.message));
      EXPECT_EQ(launcher_model_can_launch(m), 0);
      // The start gives the same reason first; for a track file it then says which sheet it took.
      const DiscValidation start = validate_disc_image(chosen, "");
      EXPECT_FALSE(start.opened);
      EXPECT_EQ(start.message.substr(0, start.message.find("\n\n")), b.problem);
    }
  }
}

// Disc 3's cue sheet is gone while its data track is still there. The dashboard does not call the
// disc verified (the check would mount the data track beside the sheet; Play refuses the sheet):
// it fails, naming the missing sheet. Play refused says so and opens the wizard; once disc 3 is
// picked again and the wizard finished, Play starts and the refusal is no longer shown.
TEST(DiscRoster, ADiscWhoseCueSheetIsGoneFailsAsPlayDoesAndTheRefusalGoesWhenItIsBack) {
  ThreeDiscs r(false);
  fs::remove(r.paths[2]);
  r.open();
  LauncherModel *m = r.h.m.get();
  ASSERT_EQ(m->wizard_open, 0);
  launcher_model_select_disc(m, 2);  // the dashboard's disc selection
  r.h.frames(2);
  EXPECT_FALSE(r.h.saw("Disc verified (warnings)"));
  EXPECT_FALSE(r.h.saw("Disc verified"));
  EXPECT_TRUE(r.h.saw("Disc verification failed"));
  EXPECT_EQ(m->disc_verdict.verdict, 3);
  EXPECT_EQ(m->disc_verdict.iso_header_found, 0);
  EXPECT_STREQ(m->disc_verdict.serial, "");
  const std::string gone = "The disc image \"Game (Disc 3).cue\" can't be read: it does not exist.";
  EXPECT_EQ(std::string(m->disc_verdict.message), gone);
  EXPECT_EQ(launcher_model_can_launch(m), 0);

  ASSERT_TRUE(r.h.click("##play"));
  EXPECT_STREQ(m->notice, "Select a valid Disc first");
  ASSERT_EQ(m->wizard_open, 1);

  write_disc(r.dir.path(), 3);
  r.pick_for(2, r.paths[2]);
  ASSERT_EQ(launcher_model_can_finish_setup(m), 1);
  ASSERT_TRUE(r.h.click("Continue to launcher"));
  r.h.frames(2);
  EXPECT_EQ(m->wizard_open, 0);
  EXPECT_EQ(m->disc_verdict.verdict, 1) << m->disc_verdict.message;
  EXPECT_EQ(launcher_model_can_launch(m), 1);
  EXPECT_STREQ(m->notice, "") << "the refusal stays over a Play that starts";
  EXPECT_EQ(drawn_joined(lines_drawn_in(r.h.theme.warn)).find("Selectavalid"), std::string::npos);
}

namespace {

// Gives a file or folder a time an hour old, as a disc that has sat in its folder has.
void age(const fs::path &p) {
  struct timespec t[2];
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 3600;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

}  // namespace

// A member picked as its track file, beside its sheet of another name ("Game.cue" owning
// "Game (Track 1).bin", so that finding the owner reads the folder), is judged again whenever the
// files its verdict rests on change, however little, while the wizard is open: the sheet written
// in place at the same size, the sheet gone, a sheet added beside a track file that had none, the
// track file cut short of its sheet.
TEST(DiscRoster, AMembersVerdictFollowsEveryChangeToTheFilesItRestsOn) {
  const std::string good = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const std::string broken = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:99:00\n";
  const std::string past_its_end =
      "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n";
  ASSERT_EQ(good.size(), broken.size());
  struct Case {
    const char *what;
    const char *sheet_before;  // null: no sheet
    int ready_before;
    std::function<void(const fs::path &sheet, const fs::path &track)> change;
    int ready_after;
  };
  const Case cases[] = {
      {"the sheet written in place at the same size with a broken line", good.c_str(), 1,
       [&](const fs::path &sheet, const fs::path &) { disc_test::write_text(sheet, broken); }, 0},
      {"the broken line mended in place", broken.c_str(), 0,
       [&](const fs::path &sheet, const fs::path &) { disc_test::write_text(sheet, good); }, 1},
      {"the broken sheet removed", broken.c_str(), 0, [](const fs::path &sheet, const fs::path &) { fs::remove(sheet); }, 1},
      {"a broken sheet added beside a track file that had none", nullptr, 1,
       [&](const fs::path &sheet, const fs::path &) { disc_test::write_text(sheet, broken); }, 0},
      {"the track file cut short of its second track", past_its_end.c_str(), 1,
       [](const fs::path &, const fs::path &track) { fs::resize_file(track, 10 * 2352); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ThreeDiscs r(true);
    r.open();
    LauncherModel *m = r.h.m.get();
    const fs::path folder = r.dir.path() / "picked";
    fs::create_directories(folder);
    const fs::path sheet = folder / "Game.cue", track = folder / "Game (Track 1).bin";
    disc_test::write_file(track, disc_test::make_data_track_raw(32));
    if (c.sheet_before) disc_test::write_text(sheet, c.sheet_before);
    for (const fs::path &p : {track, sheet, folder})
      if (fs::exists(p)) age(p);
    r.pick_for(2, track.string());
    ASSERT_EQ(launcher_model_disc_ready(m, 2), c.ready_before);
    ASSERT_EQ(launcher_model_disc_ready(m, 2), c.ready_before) << "asked again with nothing changed";
    c.change(sheet, track);
    r.h.frames(1);
    EXPECT_EQ(launcher_model_disc_ready(m, 2), c.ready_after) << "the verdict did not follow the change";
    EXPECT_EQ(launcher_model_discs_ready_count(m), 2 + c.ready_after);
  }
}
