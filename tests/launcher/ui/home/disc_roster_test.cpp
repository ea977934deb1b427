// A game of three discs in the launcher, judged by the host's own disc check: a roster member
// that is no disc Play would start is not located and is named for what it is, and the
// dashboard's verdict for the selected disc is the one Play acts on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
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
    open_without_frames();
    h.frames(3);
  }
  void open_without_frames() { h.init_model(paths[0].c_str()); }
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

// A folder in memory (tmpfs), where a page written through a mapping is never written back: a
// later write to it never marks the file changed. On a disk's file system any sync (another
// program's syncfs, the flusher) cleans the page, and the next write through the mapping sets the
// file's times after all.
struct MemoryFolder {
  fs::path path;
  MemoryFolder() {
    struct statfs f {};
    if (::statfs("/dev/shm", &f) != 0 || f.f_type != TMPFS_MAGIC) return;
    std::string tmpl = "/dev/shm/roster_XXXXXX";
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~MemoryFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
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
  MemoryFolder memory;
  if (memory.path.empty()) GTEST_SKIP() << "no folder in memory (tmpfs) to hold a file whose times never change";
  ThreeDiscs r(true);
  r.h.cfg.disc_verify = counting_check;
  r.open();
  LauncherModel *m = r.h.m.get();
  const fs::path folder = memory.path / "picked";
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

namespace {

// The host's check, held on its thread for one path until let go: that disc stays "checking"
// while the window draws on.
struct HeldCheck {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline std::string path;
  static inline bool holding = false;
  static inline std::atomic<int> held_now{0};  // checks waiting to be let go
  static int check(const char *p, OrlixLauncherCDiscVerify *out) {
    {
      std::unique_lock<std::mutex> l(lock);
      ++held_now;
      changed.wait(l, [&] { return !holding || path != p; });
      --held_now;
    }
    return ul_disc_verify(p, out);
  }
  explicit HeldCheck(const std::string &p) {
    std::lock_guard<std::mutex> l(lock);
    path = p;
    holding = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> l(lock);
      holding = false;
    }
    changed.notify_all();
    launcher_model_wait_disc_checks();
  }
  ~HeldCheck() { release(); }
};

// Asks the roster as a frame does, which never waits for a verdict.
template <class Ask>
auto in_a_frame(Ask ask) {
  launcher_model_frame_begin();
  auto got = ask();
  launcher_model_frame_end();
  return got;
}

// The host's check as it answers while the image's CRC-32 is still being read: a record of what it
// read, a verdict that the checksum may yet turn to warnings, and how far it has read.
constexpr float kCheckReadSoFar = 0.25f;
int check_still_reading(const char *path, OrlixLauncherCDiscVerify *out) {
  const int got = ul_disc_verify(path, out);
  out->checking = 1;
  out->check_progress = kCheckReadSoFar;
  return got;
}

}  // namespace

// The player picks a file of their own for disc 2 (named unlike the others) and presses "Find other
// discs" while it is still being checked: the guess derived from disc 1's name goes only where the
// player chose nothing. Disc 3, which has no file, gets its guess.
TEST(DiscRoster, FindOtherDiscsNeverPutsAGuessInPlaceOfAFileThePlayerPicked) {
  ThreeDiscs r(true);
  const std::string nowhere2 = (r.dir.path() / "gone" / "Game (Disc 2).cue").string();
  const std::string nowhere3 = (r.dir.path() / "gone" / "Game (Disc 3).cue").string();
  r.discs[1].path = nowhere2.c_str();
  r.discs[2].path = nowhere3.c_str();
  r.h.cfg.disc_verify = HeldCheck::check;
  // The player's folder is made before disc 1 is judged: a folder made in disc 1's folder later
  // would have disc 1 judged again, behind the held check, and the search would have no disc to
  // start from.
  fs::create_directories(r.dir.path() / "mine");
  const std::string mine = write_disc(r.dir.path() / "mine", 2).string();
  r.open();
  LauncherModel *m = r.h.m.get();
  ASSERT_EQ(launcher_model_discs_ready_count(m), 1);
  HeldCheck held(mine);
  r.h.settle_disc_checks = false;
  // The picker hands its file over inside a frame, as the window's does.
  in_a_frame([&] {
    g_rom_picker.kind = kPickDiscSlot;
    g_disc_slot_target = 1;
    apply_builtin_picker_selection(m, mine.c_str());
    return 0;
  });
  r.h.frames(2);
  float progress = 0;
  ASSERT_EQ(in_a_frame([&] { return launcher_model_disc_checking(m, 1, &progress); }), 1)
      << "the pick was not being checked: the test shows nothing";
  ASSERT_TRUE(r.h.click("Find other discs"));
  EXPECT_EQ(std::string(launcher_model_disc_path(m, 1)), mine) << "a guess replaced the player's pick";
  EXPECT_EQ(std::string(launcher_model_disc_path(m, 2)), r.paths[2]);
  held.release();
  r.h.frames(2);
  EXPECT_EQ(launcher_model_discs_ready_count(m), 3);
}

// While the host's check is still reading the image's CRC-32 the disc is not verified yet: the
// dashboard says "Checking disc" with how far this disc's image is read, Play waits, and the wizard
// counts none of the three discs located while each of its rows says "checking" and how many are.
// The window is kept drawing at its frame rate meanwhile.
TEST(DiscRoster, ADiscWhoseChecksumIsStillBeingReadIsNeitherVerifiedNorLocated) {
  ThreeDiscs r(true);
  r.h.cfg.disc_verify = check_still_reading;
  r.open();
  LauncherModel *m = r.h.m.get();
  r.h.frames(3);
  EXPECT_EQ(m->disc_verdict.checking, 1);
  EXPECT_NE(m->disc_verdict.verdict, 1) << "the dashboard called a disc verified before its checksum was read";
  EXPECT_NE(m->disc_verdict.verdict, 2);
  EXPECT_EQ(launcher_model_can_launch(m), 0) << "Play was offered beside \"checking\"";
  EXPECT_STREQ(m->disc_verdict.serial, "SLUS-90731") << "what was read of the disc is shown meanwhile";
  EXPECT_EQ(launcher_model_discs_ready_count(m), 0);
  EXPECT_EQ(launcher_model_disc_checks_pending(), 1) << "the window would redraw once a second meanwhile";
  const std::string dim = drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.text_dim)));
  const std::string warned = drawn_without_blanks(drawn_joined(lines_drawn_in(r.h.theme.warn)));
  EXPECT_NE(warned.find("0of3located"), std::string::npos) << "the wizard showed: " << warned;
  EXPECT_NE(dim.find("(3checking)"), std::string::npos) << "the wizard showed: " << dim;
  EXPECT_NE(dim.find("checking25%"), std::string::npos) << "the wizard showed: " << dim;

  m->wizard_open = 0;
  r.h.frames(2);
  EXPECT_TRUE(r.h.saw("Checking disc"));
  EXPECT_FALSE(r.h.saw("Disc verified"));
}

namespace {

// A game whose description gives its image's CRC-32, set for one test.
struct ConfiguredCrc {
  bool had = g_lnch_has_crc;
  u32 crc = g_lnch_expected_crc;
  explicit ConfiguredCrc(u32 expected) {
    g_lnch_has_crc = true;
    g_lnch_expected_crc = expected;
  }
  ~ConfiguredCrc() {
    g_lnch_has_crc = had;
    g_lnch_expected_crc = crc;
  }
};

// A data track with a blank sector after it, and the same with one byte of that sector changed:
// the disc reads the same, its checksum differs.
std::string image_bytes(bool edited) {
  std::vector<u8> b = disc_test::make_data_track_raw(32);
  b.resize(b.size() + 2352, 0);
  if (edited) b[b.size() - 100] = 0x5A;
  return std::string(b.begin(), b.end());
}

u32 crc_of(const std::string &bytes) { return crc32_compute(bytes.data(), bytes.size()); }

// Two discs as .bin images in folder, the first picked; a setup build's wizard open on them.
struct TwoImages {
  std::string paths[2];
  OrlixLauncherCDisc discs[2];
  UiHarness h{false};
  explicit TwoImages(const fs::path &folder) {
    for (int i = 0; i < 2; ++i) {
      paths[i] = (folder / ("Game (Disc " + std::to_string(i + 1) + ").bin")).string();
      discs[i] = OrlixLauncherCDisc{i + 1, nullptr, paths[i].c_str()};
    }
    h.cfg.discs = discs;
    h.cfg.disc_count = 2;
    h.cfg.disc_verify = ul_disc_verify;
    h.cfg.setup_mode = 1;
    h.cfg.open_setup_wizard = 1;
  }
  // Draws frames until the dashboard's verdict is no longer "checking" (or done() holds); the
  // deadline only bounds a hang.
  void frames_until(const std::function<bool()> &done = nullptr) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (h.frame(); (done ? !done() : h.m->disc_verdict.checking != 0) && std::chrono::steady_clock::now() < give_up;
         h.frame())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

}  // namespace

// Where file times cannot tell a change (a share of fixed times), an image written in place at its
// size keeps the checksum read before: "Look again" reads it afresh, and the verdict follows.
TEST(DiscRoster, LookAgainReadsTheChecksumAfreshWhereTimesCannotTellAnImageChanged) {
  MemoryFolder memory;
  if (memory.path.empty()) GTEST_SKIP() << "no folder in memory (tmpfs) to hold a file whose times never change";
  ConfiguredCrc crc(crc_of(image_bytes(true)));
  TwoImages r(memory.path);
  MappedText image;
  image.open(r.paths[0], image_bytes(false));
  disc_test::write_text(r.paths[1], image_bytes(false));
  r.h.init_model(r.paths[0].c_str());
  r.frames_until();
  ASSERT_EQ(r.h.m->disc_verdict.checking, 0) << "the checksum was never taken in";
  ASSERT_EQ(r.h.m->disc_verdict.verdict, 2) << "not the checksum the description names: a warning";
  struct stat before {};
  ASSERT_EQ(::stat(r.paths[0].c_str(), &before), 0);

  image.write(image_bytes(true));
  r.h.frames(3);
  struct stat after {};
  ASSERT_EQ(::stat(r.paths[0].c_str(), &after), 0);
  ASSERT_TRUE(after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec &&
              after.st_ctim.tv_sec == before.st_ctim.tv_sec)
      << "the write changed the image's times: the test shows nothing";
  EXPECT_EQ(r.h.m->disc_verdict.verdict, 2);
  ASSERT_TRUE(r.h.click("Look again"));
  r.frames_until();
  EXPECT_EQ(r.h.m->disc_verdict.verdict, 1) << "the checksum read before the image changed was kept";
}

// An image written again at its size with its modification time put back (cp -p, rsync -t, a
// restored backup) has only its change time to tell: the open wizard sees it, the checksum is read
// again, and the verdict follows without "Look again".
TEST(DiscRoster, AnImageRewrittenWithItsModificationTimePutBackIsReadAgain) {
  test_files::TempDir dir;
  ConfiguredCrc crc(crc_of(image_bytes(true)));
  TwoImages r(dir.path());
  for (const std::string &p : r.paths) disc_test::write_text(p, image_bytes(false));
  r.h.init_model(r.paths[0].c_str());
  r.frames_until();
  ASSERT_EQ(r.h.m->disc_verdict.verdict, 2);
  struct stat before {};
  ASSERT_EQ(::stat(r.paths[0].c_str(), &before), 0);
  // Written in place (the same file), until the clock has moved on enough to give it a new change
  // time; the modification time is put back each time.
  struct stat after {};
  for (int tries = 0; tries < 1000; ++tries) {
    disc_test::write_text(r.paths[0], image_bytes(true));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, r.paths[0].c_str(), times, 0), 0);
    ASSERT_EQ(::stat(r.paths[0].c_str(), &after), 0);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_NE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  // A look may come while the file is half written (and see a broken disc): the frames go on until
  // the verdict on the file as written is reached.
  r.frames_until([&] { return r.h.m->disc_verdict.checking == 0 && r.h.m->disc_verdict.verdict == 1; });
  EXPECT_EQ(r.h.m->disc_verdict.verdict, 1) << "the checksum of the image before it was written was kept";
}

// The open wizard looks at the files each verdict rests on as its frames go by: a sheet broken
// while it is open is seen without "Look again", and mended again too.
TEST(DiscRoster, TheOpenWizardSeesASheetChangeAsItsFramesGoBy) {
  ThreeDiscs r(true);
  r.open();
  LauncherModel *m = r.h.m.get();
  ASSERT_EQ(launcher_model_discs_ready_count(m), 3);
  const std::string sheet = r.paths[2];
  const std::string good = "FILE \"Game (Disc 3).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const std::string broken = "FILE \"Game (Disc 3).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:99:00\n";
  auto frames_until_ready_is = [&](int want) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (r.h.frame(); in_a_frame([&] { return launcher_model_disc_ready(m, 2); }) != want &&
                      std::chrono::steady_clock::now() < give_up;
         r.h.frame())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return in_a_frame([&] { return launcher_model_disc_ready(m, 2); });
  };
  disc_test::write_text(sheet, broken);
  EXPECT_EQ(frames_until_ready_is(0), 0) << "the wizard's frames never saw the sheet broken";
  disc_test::write_text(sheet, good);
  EXPECT_EQ(frames_until_ready_is(1), 1) << "the wizard's frames never saw the sheet mended";
}

// The launcher starts a tool (fork) while a disc's check is held by a folder that does not answer:
// the fork does not wait for the check, and the child has a disc judged of its own.
TEST(DiscRoster, AForkWhileADiscsCheckIsHeldNeitherWaitsForItNorLeavesTheChildWithoutChecks) {
  ThreeDiscs r(true);
  r.h.cfg.disc_verify = HeldCheck::check;
  r.open();
  LauncherModel *m = r.h.m.get();
  HeldCheck held(r.paths[1]);
  r.h.settle_disc_checks = false;
  launcher_model_look_again(m);
  // Only bounds a hang: the frames go on until disc 2's check is inside the host's check.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (HeldCheck::held_now.load() == 0 && std::chrono::steady_clock::now() < bound) {
    r.h.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(HeldCheck::held_now.load(), 0) << "disc 2's check never began: the test shows nothing";
  std::atomic<pid_t> child{-1};
  std::thread forker([&] {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child's own ask, outside a frame, judges disc 1 here and now.
      lm_forget_disc_verdicts();
      _exit(launcher_model_disc_ready(m, 0) == 1 ? 0 : 3);
    }
    child = pid;
  });
  const auto fork_bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (child.load() == -1 && std::chrono::steady_clock::now() < fork_bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool forked = child.load() != -1;
  held.release();  // a fork that waited goes on now
  forker.join();
  EXPECT_TRUE(forked) << "the fork waited for the check the folder held";
  ASSERT_GT(child.load(), 0);
  int status = -1;
  const auto child_bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t got = 0;
  while ((got = waitpid(child.load(), &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < child_bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (got == 0) {
    kill(child.load(), SIGKILL);
    waitpid(child.load(), &status, 0);
    ADD_FAILURE() << "the child's own check never ended";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// The start judges the disc it opens on outside any frame, then writes its own files into the
// game's folder, which is the disc's here. The window's first frames keep that verdict: the
// folder's change is taken in by the verdict's second judgement, and Play is never taken away
// meanwhile. The disc's checks are held from the write on, so that a judgement made again shows as
// "checking" for as long as the test looks. Run in a child of its own: the process starts as the
// program does, with no judgement asked yet.
TEST(DiscRoster, TheDiscJudgedAtTheStartStaysReadyAsTheStartWritesBesideIt) {
  ThreeDiscs r(false);
  r.h.cfg.disc_verify = HeldCheck::check;
  r.h.settle_disc_checks = false;
  const pid_t pid = fork();
  if (pid == 0) {
    lm_forget_disc_verdicts();
    r.open_without_frames();
    LauncherModel *m = r.h.m.get();
    if (launcher_model_disc_ready(m, 0) != 1) _exit(2);  // judged here and now, as the start does
    disc_test::write_text(r.dir.path() / "input.ini", "[pad1]\n");
    HeldCheck held(r.paths[0]);
    // Only bounds a hang: frames until disc 1 is judged again (its second judgement, or a round
    // that saw its folder change), which the held check keeps under way.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int ready = 1;
    while (HeldCheck::held_now.load() == 0 && ready == 1 && std::chrono::steady_clock::now() < bound) {
      ready = in_a_frame([&] { return launcher_model_disc_ready(m, 0); });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (HeldCheck::held_now.load() > 0) ready = in_a_frame([&] { return launcher_model_disc_ready(m, 0); });
    {
      std::lock_guard<std::mutex> l(HeldCheck::lock);
      HeldCheck::holding = false;
    }
    HeldCheck::changed.notify_all();
    _exit(ready == 1 ? 0 : 3);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t got = 0;
  while ((got = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (got == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child never ended";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_NE(WEXITSTATUS(status), 2) << "disc 1 was not ready as the launcher opened";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the folder's change took Play away: disc 1 was \"checking\" again";
}
