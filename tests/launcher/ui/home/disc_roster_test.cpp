// A game of three discs in the launcher, judged by the host's own disc check: a roster member
// that is no disc Play would start is not located and is named for what it is, and the
// dashboard's verdict for the selected disc is the one Play acts on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/shown_text.h"
#include "disc/cue_sheet.h"
#include "disc/disc_fixture.h"
#include "disc/image_crc.h"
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

namespace {

// The test data track's sectors as a disc of another sector format would hold them: Mode 1 raw
// sectors (user data 16 bytes in, where no Mode 2 reader looks) or Mode 2 sectors of 2,336 bytes
// (no sync or header). Neither has its ISO 9660 header where the drive looks for one.
std::vector<u8> data_track_mode1_raw(u32 sectors) {
  std::vector<u8> out;
  for (u32 lba = 0; lba < sectors; ++lba) {
    const std::vector<u8> user = disc_test::data_track_user_data(lba, sectors);
    std::vector<u8> raw = disc_test::make_raw_sector(lba, user);
    raw[15] = 1;
    std::copy(user.begin(), user.end(), raw.begin() + 16);
    std::fill(raw.begin() + 16 + 2048, raw.end(), u8(0));
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}

std::vector<u8> data_track_mode2_2336(u32 sectors) {
  std::vector<u8> out;
  for (u32 lba = 0; lba < sectors; ++lba) {
    const std::vector<u8> user = disc_test::data_track_user_data(lba, sectors);
    out.insert(out.end(), 8, u8(0));
    out.insert(out.end(), user.begin(), user.end());
    out.insert(out.end(), 280, u8(0));
  }
  return out;
}

std::string utf16le_with_bom(const std::string &ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string one_track_sheet(const std::string &file, const char *mode) {
  return "FILE \"" + file + "\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n";
}

}  // namespace

// Disc 3 is a file that opens but that the launcher's check fails for a reason that is no line of
// a cue sheet: a sheet in UTF-16, a sheet whose track file is missing, empty or shorter than a
// sector, a sheet of WAVE files, a disc with no ISO 9660 header where the drive looks (Mode 1, a
// Mode 2 image of 2,336-byte sectors, an audio track picked alone). Picked as the sheet or as its
// track file, the wizard does not count it as located, says why in the words the dashboard's
// verdict and the start give, and will not finish; the dashboard fails it and Play is refused.
TEST(DiscRoster, ADiscTheCheckFailsForAnyReasonIsNotLocatedAndIsNamedInTheChecksWords) {
  const std::string bin = "Game (Disc 3) (Track 1).bin", cue = "Game (Disc 3).cue";
  struct Case {
    const char *what;
    std::function<void(const fs::path &dir)> write;
    std::vector<std::string> picks;
    const char *words;  // a part of the reason that names this fault
  };
  const Case cases[] = {
      {"a sheet in UTF-16",
       [&](const fs::path &d) {
         disc_test::write_file(d / bin, disc_test::make_data_track_raw(32));
         disc_test::write_text(d / cue, utf16le_with_bom(one_track_sheet(bin, "MODE2/2352")));
       },
       {cue}, "names no FILE"},
      {"a sheet whose track file is missing",
       [&](const fs::path &d) { disc_test::write_text(d / cue, one_track_sheet(bin, "MODE2/2352")); }, {cue},
       "not next to it"},
      {"a sheet whose track file is empty",
       [&](const fs::path &d) {
         disc_test::write_file(d / bin, {});
         disc_test::write_text(d / cue, one_track_sheet(bin, "MODE2/2352"));
       },
       {cue, bin}, "empty (0 bytes)"},
      {"a sheet whose track file is shorter than a sector",
       [&](const fs::path &d) {
         disc_test::write_file(d / bin, std::vector<u8>(1000, 0x5a));
         disc_test::write_text(d / cue, one_track_sheet(bin, "MODE2/2352"));
       },
       {cue, bin}, "less than one sector"},
      {"a sheet of WAVE files",
       [&](const fs::path &d) {
         disc_test::write_file(d / "Game (Disc 3).wav", std::vector<u8>(4096, 0));
         disc_test::write_text(d / cue, "FILE \"Game (Disc 3).wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
       },
       {cue}, "non-BINARY"},
      {"a Mode 1 disc",
       [&](const fs::path &d) {
         disc_test::write_file(d / bin, data_track_mode1_raw(40));
         disc_test::write_text(d / cue, one_track_sheet(bin, "MODE1/2352"));
       },
       {cue, bin}, "No ISO9660 CD001 header"},
      {"a Mode 2 disc of 2,336-byte sectors",
       [&](const fs::path &d) {
         disc_test::write_file(d / bin, data_track_mode2_2336(40));
         disc_test::write_text(d / cue, one_track_sheet(bin, "MODE2/2336"));
       },
       {cue, bin}, "No ISO9660 CD001 header"},
      {"an audio track picked alone",
       [&](const fs::path &d) { disc_test::write_file(d / bin, disc_test::make_audio_track(40, 7)); }, {bin},
       "No ISO9660 CD001 header"},
  };
  ThreeDiscs r(true);
  r.open();
  LauncherModel *m = r.h.m.get();
  int row = 0;
  for (const Case &c : cases) {
    const fs::path dir = r.dir.path() / ("case" + std::to_string(row++));
    fs::create_directories(dir);
    c.write(dir);
    for (const std::string &name : c.picks) {
      const fs::path chosen = dir / name;
      SCOPED_TRACE(std::string(c.what) + ", picked as " + name);
      launcher_model_select_disc(m, 0);
      r.pick_for(2, chosen.string());
      ASSERT_EQ(std::string(launcher_model_disc_path(m, 2)), chosen.string());
      EXPECT_EQ(launcher_model_disc_ready(m, 2), 0);
      EXPECT_EQ(launcher_model_discs_ready_count(m), 2) << "a disc the check fails counted as located";
      EXPECT_EQ(launcher_model_can_finish_setup(m), 0);
      char problem[1024] = "";
      EXPECT_EQ(launcher_model_disc_problem(m, 2, problem, sizeof problem), 1);
      const std::string said = problem;
      EXPECT_NE(said.find(c.words), std::string::npos) << said;
      const std::string first = said.substr(0, said.find("\n\n"));
      const std::string warned = drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.warn)));
      EXPECT_NE(warned.find(drawn_without_blanks(first)), std::string::npos) << "the wizard showed: " << warned;
      EXPECT_NE(warned.find("2of3located"), std::string::npos) << "the wizard showed: " << warned;

      // The dashboard's check, asked itself and as the dashboard's verdict for the disc.
      OrlixLauncherCDiscVerify check{};
      ASSERT_EQ(ul_disc_verify(chosen.c_str(), &check), 1);
      EXPECT_EQ(check.verdict, 3);
      EXPECT_EQ(std::string(check.message), psx_fit_shown_message(said, sizeof check.message));
      launcher_model_select_disc(m, 2);
      r.h.frames(2);
      EXPECT_EQ(m->disc_verdict.verdict, 3);
      EXPECT_EQ(std::string(m->disc_verdict.message), psx_fit_shown_message(said, sizeof m->disc_verdict.message));
      EXPECT_EQ(launcher_model_can_launch(m), 0);

      // The start refuses what does not open and warns of a disc with no header, in these words.
      const DiscValidation start = validate_disc_image(chosen, "");
      EXPECT_FALSE(start.opened && start.iso_header_found);
      EXPECT_EQ(start.message, said);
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

// Gives a file or folder a modification time `seconds` from now, as a disc that has sat in its
// folder has (an hour ago), or one written where the clock runs ahead (an hour ahead).
void date(const fs::path &p, long seconds) {
  struct timespec t[2];
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec += seconds;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

// A text file written through a shared mapping. Only the first write to its page marks the file
// changed: a later one leaves its times and size as they were, as a second write within the tick
// of a file system's clock does.
struct MappedText {
  void *at = MAP_FAILED;
  std::size_t size = 0;
  void open(const fs::path &p, const std::string &text) {
    close();
    const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::ftruncate(fd, off_t(text.size())), 0);
    at = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(at, MAP_FAILED);
    size = text.size();
    write(text);
  }
  void write(const std::string &text) {
    ASSERT_EQ(text.size(), size);
    std::memcpy(at, text.data(), size);
  }
  void close() {
    if (at != MAP_FAILED) ::munmap(at, size);
    at = MAP_FAILED;
  }
  ~MappedText() { close(); }
};

// The bytes this thread has read from files since it last asked; the reads of the count itself are
// left out.
struct ThreadReads {
  long long last = -1, own = 0;
  long long since() {
    const int fd = ::open("/proc/thread-self/io", O_RDONLY);
    if (fd < 0) return -1;
    char text[1024];
    ssize_t got = 0, n = 0;
    while ((n = ::read(fd, text + got, sizeof text - 1 - size_t(got))) > 0) got += n;
    ::close(fd);
    text[got > 0 ? got : 0] = '\0';
    const char *at = std::strstr(text, "rchar:");
    const long long now = at ? std::atoll(at + 6) : -1;
    const long long d = last < 0 ? 0 : now - last - own;
    last = now;
    own = got;
    return d;
  }
};

}  // namespace

// A member, picked as its track file beside a sheet of another name ("Game.cue" owning
// "Game (Track 1).bin", so that finding the owner reads the folder) or picked as a sheet, is
// judged again whenever the files its verdict rests on change, however little, while the wizard
// is open: the sheet written in place at the same size, the sheet gone, a sheet added beside a
// track file that had none, the track file cut short of its sheet, another sheet of the folder
// written in place to name the picked file, a folder a name of the sheet resolves into gaining a
// file of that name in its exact case, a second track file of a picked sheet cut short. A change
// that leaves every time and size as it was (a sheet mended with its modification time set back,
// or written again within the tick of the look) is seen once the tick has passed. Whatever the
// files' dates (an hour ago, now, an hour ahead of the clock), a verdict whose files did not
// change is kept: of three asks in a row, at most one reads a file.
TEST(DiscRoster, AMembersVerdictFollowsEveryChangeToTheFilesItRestsOn) {
  const std::string good = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const std::string broken = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:99:00\n";
  const std::string past_its_end =
      "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n";
  ASSERT_EQ(good.size(), broken.size());
  const std::string track_name = "Game (Track 1).bin";
  // The track file and, unless null, "Game.cue" beside it; the track file is picked.
  auto track_beside = [&](const char *sheet) {
    return [&, sheet](const fs::path &folder) {
      disc_test::write_file(folder / track_name, disc_test::make_data_track_raw(32));
      if (sheet) disc_test::write_text(folder / "Game.cue", sheet);
      return folder / track_name;
    };
  };
  MappedText mapped;
  auto mapped_broken_sheet = [&](const fs::path &folder) {
    disc_test::write_file(folder / track_name, disc_test::make_data_track_raw(32));
    mapped.open(folder / "Game.cue", broken);
    return folder / track_name;
  };
  auto mend_mapped = [&](const fs::path &) { mapped.write(good); };
  enum Dated : long { kHourAgo = -3600, kNow = 0, kHourAhead = 3600 };
  struct Case {
    const char *what;
    Dated dated;
    std::function<fs::path(const fs::path &folder)> before;  // writes the files; the one picked
    int ready_before;
    std::function<void(const fs::path &folder)> change;
    int ready_after;
    bool leaves_times;  // the change leaves every time and size as it was
  };
  const Case cases[] = {
      {"the sheet written in place at the same size with a broken line", kHourAgo, track_beside(good.c_str()), 1,
       [&](const fs::path &f) { disc_test::write_text(f / "Game.cue", broken); }, 0, false},
      {"the broken line mended in place", kHourAgo, track_beside(broken.c_str()), 0,
       [&](const fs::path &f) { disc_test::write_text(f / "Game.cue", good); }, 1, false},
      {"the broken sheet removed", kHourAgo, track_beside(broken.c_str()), 0,
       [](const fs::path &f) { fs::remove(f / "Game.cue"); }, 1, false},
      {"a broken sheet added beside a track file that had none", kHourAgo, track_beside(nullptr), 1,
       [&](const fs::path &f) { disc_test::write_text(f / "Game.cue", broken); }, 0, false},
      {"the track file cut short of its second track", kHourAgo, track_beside(past_its_end.c_str()), 1,
       [&](const fs::path &f) { fs::resize_file(f / track_name, 10 * 2352); }, 0, false},
      {"another sheet of the folder, naming another file, written in place to name the picked one with a "
       "broken line",
       kHourAgo,
       [&](const fs::path &folder) {
         disc_test::write_file(folder / "Other.bin", disc_test::make_data_track_raw(32));
         disc_test::write_text(folder / "Game.cue",
                               "FILE \"Other.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
         return track_beside(nullptr)(folder);
       },
       1, [&](const fs::path &f) { disc_test::write_text(f / "Game.cue", broken); }, 0, false},
      {"the folder a picked sheet's name resolves into, by case, gaining a file of the exact name", kHourAgo,
       [&](const fs::path &folder) {
         fs::create_directories(folder / "sub");
         disc_test::write_file(folder / "sub" / "track.bin", disc_test::make_data_track_raw(32));
         disc_test::write_text(folder / "Game.cue",
                               "FILE \"sub\\Track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n");
         return folder / "Game.cue";
       },
       1,
       [&](const fs::path &f) { disc_test::write_file(f / "sub" / "Track.bin", disc_test::make_data_track_raw(10)); },
       0, false},
      {"the second track file of a picked sheet cut short of its track", kHourAgo,
       [&](const fs::path &folder) {
         disc_test::write_file(folder / track_name, disc_test::make_data_track_raw(32));
         disc_test::write_file(folder / "Game (Track 2).bin", disc_test::make_audio_track(40, 3));
         disc_test::write_text(folder / "Game.cue",
                               "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                               "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n");
         return folder / "Game.cue";
       },
       1, [](const fs::path &f) { fs::resize_file(f / "Game (Track 2).bin", 10 * 2352); }, 0, false},
      {"a broken sheet mended with its modification time set back, its times left as they were", kHourAgo,
       mapped_broken_sheet, 0, mend_mapped, 1, true},
      {"a broken sheet written now and mended within the tick, its times left as they were", kNow,
       mapped_broken_sheet, 0, mend_mapped, 1, true},
      {"the files dated an hour ahead, the sheet written in place at the same size with a broken line",
       kHourAhead, track_beside(good.c_str()), 1,
       [&](const fs::path &f) { disc_test::write_text(f / "Game.cue", broken); }, 0, false},
      {"the files dated an hour ahead, the broken sheet mended within the tick", kHourAhead, mapped_broken_sheet,
       0, mend_mapped, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ThreeDiscs r(true);
    r.open();
    LauncherModel *m = r.h.m.get();
    const fs::path folder = r.dir.path() / "picked";
    fs::create_directories(folder);
    const fs::path picked = c.before(folder);
    if (c.dated != kNow) {
      for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder)) date(e.path(), c.dated);
      date(folder, c.dated);
    }
    r.pick_for(2, picked.string());
    ASSERT_EQ(launcher_model_disc_ready(m, 2), c.ready_before);
    // Kept: only the one look again once the tick has passed reads anything.
    ThreadReads reads;
    reads.since();
    int reading_asks = 0;
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(launcher_model_disc_ready(m, 2), c.ready_before) << "asked again with nothing changed";
      const long long n = reads.since();
      ASSERT_GE(n, 0) << "this thread's reads are not counted here";
      reading_asks += n > 0;
    }
    EXPECT_LE(reading_asks, 1) << "the verdict was judged again with nothing changed";
    c.change(folder);
    r.h.frames(1);
    if (c.leaves_times) {
      // Seen once the tick has passed; the deadline only bounds a verdict that never follows.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (launcher_model_disc_ready(m, 2) != c.ready_after && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.h.frames(1);
      }
    }
    EXPECT_EQ(launcher_model_disc_ready(m, 2), c.ready_after) << "the verdict did not follow the change";
    EXPECT_EQ(launcher_model_discs_ready_count(m), 2 + c.ready_after);
    mapped.close();
  }
}

namespace {

// Disc n's data track with its boot file's serial SLUS-9073n (the fixture's disc is SLUS-90731),
// as a game of several discs carries one serial a disc.
void give_serial(const fs::path &track, int n) {
  std::vector<u8> bytes = disc_test::read_file(track);
  const std::string from = "SLUS_907.31", to = "SLUS_907.3" + std::to_string(n);
  for (std::size_t at = 0; at + from.size() <= bytes.size(); ++at)
    if (std::memcmp(&bytes[at], from.data(), from.size()) == 0) std::memcpy(&bytes[at], to.data(), to.size());
  disc_test::write_file(track, bytes);
}

// The expected serials the host's check holds while a test runs, put back after it.
struct ExpectedSerials {
  std::string serial = g_lnch_expected_serial;
  std::map<std::string, std::string> serials = g_disc_serials;
  ExpectedSerials(const std::string &id) {
    g_lnch_expected_serial = id;
    g_disc_serials.clear();
  }
  ~ExpectedSerials() {
    g_lnch_expected_serial = serial;
    g_disc_serials = serials;
  }
};

}  // namespace

// A game of three discs whose game.toml gives its `id` and no `disc_serials`: every disc is held
// to the id, so discs 2 and 3, each with its own serial, are refused. The wizard says why under
// its list, with the serial each disc carries and the one expected, and the dashboard's verdict
// for disc 2 says so too while it keeps showing the serial and region read from the disc.
TEST(DiscRoster, ADiscRefusedForItsSerialIsNamedWithTheSerialReadAndTheOneExpected) {
  ExpectedSerials expected("SLUS-90731");
  ThreeDiscs r(true);
  for (int n = 2; n <= 3; ++n) give_serial(r.dir.path() / ("Game (Disc " + std::to_string(n) + ").bin"), n);
  r.open();
  LauncherModel *m = r.h.m.get();
  ASSERT_EQ(m->wizard_open, 1);
  EXPECT_EQ(launcher_model_discs_ready_count(m), 1);
  EXPECT_EQ(launcher_model_can_finish_setup(m), 0);
  const std::string warned = drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.warn)));
  for (int n = 2; n <= 3; ++n) {
    const std::string words = "this is disc " + std::to_string(n) + "'s serial SLUS-9073" + std::to_string(n) +
                              "; game.toml expects SLUS-90731";
    EXPECT_NE(warned.find(drawn_without_blanks(words)), std::string::npos) << "the wizard showed: " << warned;
  }

  launcher_model_select_disc(m, 1);
  r.h.frame();
  EXPECT_EQ(m->disc_verdict.verdict, 3);
  EXPECT_STREQ(m->disc_verdict.serial, "SLUS-90732");
  EXPECT_STREQ(m->disc_verdict.region, "NTSC-U");
  EXPECT_EQ(m->disc_verdict.iso_header_found, 1);
  const std::string words = "this is disc 2's serial SLUS-90732; game.toml expects SLUS-90731";
  EXPECT_NE(std::string(m->disc_verdict.message).find(words), std::string::npos) << m->disc_verdict.message;
  m->wizard_open = 0;
  r.h.frames(2);
  EXPECT_TRUE(r.h.saw("Disc verification failed"));
  const std::string shown = drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.warn)));
  EXPECT_NE(shown.find(drawn_without_blanks(words)), std::string::npos) << "the dashboard showed: " << shown;
}

namespace {

// The host's check, counting the asks about one file.
std::string g_counted_path;
std::atomic<int> g_counted_checks{0};
int counting_check(const char *path, OrlixLauncherCDiscVerify *out) {
  if (g_counted_path == path) ++g_counted_checks;
  return ul_disc_verify(path, out);
}

}  // namespace

// Where file times cannot tell a change (a FAT stick, a share of fixed times) a verdict kept for
// good stays as it was: the sheet of disc 3 mended, or broken again, with every time and size left
// as they were. The wizard looks again when the player asks and each time it opens.
TEST(DiscRoster, WhereFileTimesCannotTellTheWizardLooksAgainWhenAskedAndWhenItOpens) {
  const std::string good = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const std::string broken = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:99:00\n";
  ThreeDiscs r(true);
  r.h.cfg.disc_verify = counting_check;
  r.open();
  LauncherModel *m = r.h.m.get();
  const fs::path folder = r.dir.path() / "picked";
  fs::create_directories(folder);
  const fs::path track = folder / "Game (Track 1).bin";
  disc_test::write_file(track, disc_test::make_data_track_raw(32));
  MappedText sheet;
  sheet.open(folder / "Game.cue", broken);
  g_counted_path = track.string();
  // Kept for good once judged a second time after the tick; the deadline only bounds a verdict
  // that is never confirmed.
  auto kept_for_good = [&] {
    const int first = g_counted_checks;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_counted_checks < first + 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      launcher_model_disc_ready(m, 2);
    }
    ASSERT_GE(g_counted_checks, first + 1) << "the verdict was never judged a second time";
  };
  r.pick_for(2, track.string());
  kept_for_good();
  ASSERT_EQ(launcher_model_disc_ready(m, 2), 0);

  sheet.write(good);
  r.h.frames(2);
  EXPECT_EQ(launcher_model_disc_ready(m, 2), 0) << "the change was seen: the test shows nothing";
  ASSERT_TRUE(r.h.click("Look again"));
  r.h.frames(2);
  EXPECT_EQ(launcher_model_disc_ready(m, 2), 1) << "the wizard did not look again when asked";
  EXPECT_NE(drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.ok))).find("3of3located"), std::string::npos);

  kept_for_good();
  sheet.write(broken);
  m->wizard_open = 0;
  r.h.frames(2);
  EXPECT_EQ(launcher_model_disc_ready(m, 2), 1);
  m->wizard_open = 1;
  r.h.frames(2);
  EXPECT_EQ(launcher_model_disc_ready(m, 2), 0) << "the wizard did not look again when it opened";
}

// A game whose description gives its disc's CRC-32: the launcher opens on the disc without
// reading it whole, the image is read once, on a thread of its own, while the frames go on, and
// the dashboard's verdict takes the checksum in when it is read (this image is not the one the
// description names: a warning). Picking the same unchanged file again reads nothing again.
TEST(DiscRoster, AConfiguredCrcIsReadOnceOffTheLaunchersThread) {
  struct Crc {
    bool had = g_lnch_has_crc;
    u32 crc = g_lnch_expected_crc;
    ~Crc() {
      g_lnch_has_crc = had;
      g_lnch_expected_crc = crc;
    }
  } restore;
  g_lnch_has_crc = true;
  g_lnch_expected_crc = 0x12345678u;
  test_files::TempDir dir;
  const fs::path image = dir.path() / "Game.bin";
  std::vector<u8> bytes = disc_test::make_data_track_raw(32);
  // Larger than what identifying a disc reads of it (its first 16 MiB).
  bytes.resize(bytes.size() + 2352u * 21000u, 0);
  disc_test::write_file(image, bytes);
  UiHarness h(false);
  h.cfg.disc_verify = ul_disc_verify;
  h.cfg.setup_mode = 1;
  h.cfg.open_setup_wizard = 1;
  ThreadReads reads;
  reads.since();
  const unsigned long readings = VantrelV4::image_crc_readings_finished();
  auto until_read = [&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (h.frame(); h.m->disc_verdict.checking && std::chrono::steady_clock::now() < give_up; h.frame())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(h.m->disc_verdict.checking, 0) << "the checksum was never taken in";
  };
  h.init_model(image.c_str());
  until_read();
  EXPECT_EQ(h.m->disc_verdict.verdict, 2);
  EXPECT_STREQ(h.m->disc_verdict.serial, "SLUS-90731");
  launcher_model_set_rom(h.m.get(), image.c_str());
  until_read();
  EXPECT_EQ(h.m->disc_verdict.verdict, 2);
  EXPECT_EQ(VantrelV4::image_crc_readings_finished() - readings, 1u) << "the image was not read exactly once";
  const long long read_here = reads.since();
  EXPECT_LT(read_here, (long long)bytes.size()) << "the launcher's thread read the image";
}
