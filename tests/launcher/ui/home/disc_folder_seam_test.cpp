// The launcher's pages with the player's discs folder held or crawling (tests/folder_seam.h holds or
// slows every call the program makes there): the launcher's thread makes no call in that folder
// while it draws the set-up wizard, the dashboard, a pick or any other page, and the frames go on;
// on a folder that answers each call in 2 ms every verdict is still reached. Each case runs in a
// child process of this program, under the seam, which tells the calls of the launcher's thread
// (the process's first) from the others'.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "disc/disc_fixture.h"
#include "disc/disc_opening.h"
#include "disc/image_crc.h"
#include "folder_seam.h"
#include "host/startup/startup_test_support.h"
#include "core/write_worker.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/ui/drawn_lines.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/ui_harness.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDiscs = 3;

std::string sheet_text(int n) {
  return "FILE \"Game (Disc " + std::to_string(n) + ").bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

// The three discs in dir, as the launcher is given them.
struct ThreeDiscs {
  std::string paths[kDiscs];
  OrlixLauncherCDisc discs[kDiscs];
  explicit ThreeDiscs(const char *dir) {
    for (int i = 0; i < kDiscs; ++i) {
      paths[i] = (fs::path(dir) / ("Game (Disc " + std::to_string(i + 1) + ").cue")).string();
      discs[i] = OrlixLauncherCDisc{i + 1, nullptr, paths[i].c_str()};
    }
  }
  // The harness's launcher opens on them, checked with `verify`, in a setup build.
  void give_to(UiHarness &h, OrlixLauncherCDiscVerifyFn verify) {
    h.cfg.discs = discs;
    h.cfg.disc_count = kDiscs;
    h.cfg.disc_verify = verify;
    h.cfg.setup_mode = 1;
  }
};

// Disc n's sheet and data track in dir.
fs::path write_disc(const fs::path &dir, int n) {
  const std::string stem = "Game (Disc " + std::to_string(n) + ")";
  disc_test::write_file(dir / (stem + ".bin"), disc_test::make_data_track_raw(32));
  disc_test::write_text(dir / (stem + ".cue"), sheet_text(n));
  return dir / (stem + ".cue");
}

// What a case does in the child once the folder is armed, drawing frames all the while.
enum class Scene { Wizard, WizardPick, WizardFind, Dashboard, DashboardPick, Page };

struct Case {
  const char *name;
  Scene scene;
  int page;  // for Scene::Page
};

const Case kCases[] = {
    {"wizard", Scene::Wizard, 0},
    {"wizard_pick", Scene::WizardPick, 0},
    {"wizard_find", Scene::WizardFind, 0},
    {"dashboard", Scene::Dashboard, 0},
    {"dashboard_pick", Scene::DashboardPick, 0},
    {"settings", Scene::Page, 1},
    {"controls", Scene::Page, 2},
    {"netplay", Scene::Page, 3},
    {"mods", Scene::Page, 4},
    {"assist", Scene::Page, 5},
    {"credits", Scene::Page, 6},
};

const Case *case_named(const std::string &name) {
  for (const Case &c : kCases)
    if (name == c.name) return &c;
  return nullptr;
}

// How many discs are located, as a frame counts them.
int in_frame_ready(const LauncherModel *m) {
  launcher_model_frame_begin();
  const int ready = launcher_model_discs_ready_count(m);
  launcher_model_frame_end();
  return ready;
}

// The frames a held case draws: the window must keep drawing this many while the folder is held.
constexpr int kHeldFrames = 40;

}  // namespace

// The child: a setup build's launcher on three discs in DISC_SEAM_DIR, its verdicts reached before
// the folder is armed, then the case's scene drawn while the folder holds (or crawls).
TEST(DiscFolderSeamChild, DrawsTheCase) {
  const char *dir = std::getenv("DISC_SEAM_DIR"), *name = std::getenv("DISC_SEAM_CASE"),
             *ctl = std::getenv("FOLDER_SEAM_CTL");
  if (!dir || !name || !ctl) GTEST_SKIP() << "run by DiscFolderSeam's cases only";
  const Case *c = case_named(name);
  ASSERT_NE(c, nullptr) << name;
  const bool crawl = std::getenv("FOLDER_SEAM_SLOW_MS") != nullptr;
  const bool find = c->scene == Scene::WizardFind;
  std::string paths[kDiscs], gone[kDiscs];
  OrlixLauncherCDisc discs[kDiscs];
  for (int i = 0; i < kDiscs; ++i) {
    const std::string name = "Game (Disc " + std::to_string(i + 1) + ").cue";
    paths[i] = (fs::path(dir) / name).string();
    // "Find other discs" has discs 2 and 3 to find: their roster files are in no folder at all.
    gone[i] = (fs::path(dir).parent_path() / "gone" / name).string();
    discs[i] = OrlixLauncherCDisc{i + 1, nullptr, find && i > 0 ? gone[i].c_str() : paths[i].c_str()};
  }
  // The search is read as the launcher reads, off its thread, its answer taken once a frame.
  if (find) psx_write_worker_set_off_thread(true);
  UiHarness h(false);
  h.cfg.discs = discs;
  h.cfg.disc_count = kDiscs;
  h.cfg.disc_verify = ul_disc_verify;
  h.cfg.setup_mode = 1;
  const bool wizard = c->scene == Scene::Wizard || c->scene == Scene::WizardPick || find;
  h.cfg.open_setup_wizard = wizard ? 1 : 0;
  h.init_model(paths[0].c_str());
  LauncherModel *m = h.m.get();
  // From here on a frame never waits for a verdict: the judging may be held. The discs are
  // judged afresh on the dashboard first, so that the judging runs on every page.
  h.settle_disc_checks = false;
  lm_forget_disc_verdicts();
  h.frames(2);
  launcher_model_wait_disc_checks();
  h.frames(2);
  ASSERT_EQ(launcher_model_discs_ready_count(m), find ? 1 : kDiscs);
  if (c->scene == Scene::Page) m->page = c->page;
  // The dashboard judges its disc afresh; on the other pages the judging's rounds of looks
  // at the kept verdicts' files reach the folder.
  if (c->scene == Scene::Dashboard) lm_forget_disc_verdicts();
  std::ofstream(fs::path(ctl) / "armed").flush();
  if (wizard && !find) {
    // The wizard opening looks at its discs afresh.
    m->wizard_open = 0;
    h.frame();
    m->wizard_open = 1;
  }
  const std::string picked = (fs::path(dir) / "picked" / "Game (Disc 2).cue").string();
  // Held: the frames go on until a call in the folder is held and kHeldFrames more are drawn (the
  // deadline only bounds a case that never reaches the folder, which the parent reports).
  const fs::path held = fs::path(ctl) / "held";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Disc 1 is located: the search looks beside it for discs 2 and 3, in the folder.
  if (find) {
    EXPECT_TRUE(h.click("Find other discs"));
  }
  int held_from = -1;
  for (int f = 0; std::chrono::steady_clock::now() < give_up; ++f) {
    if (find) launcher_reads_poll(m);
    if (f == 3 && (c->scene == Scene::WizardPick || c->scene == Scene::DashboardPick)) {
      // The picker hands its file over inside a frame, as the window's does.
      launcher_model_frame_begin();
      g_rom_picker.kind = c->scene == Scene::WizardPick ? kPickDiscSlot : kPickGameFile;
      g_disc_slot_target = 1;
      apply_builtin_picker_selection(m, picked.c_str());
      launcher_model_frame_end();
      EXPECT_EQ(std::string(launcher_model_disc_path(m, 1)), picked) << m->notice;
    }
    h.frame();
    if (!crawl) {
      if (held_from < 0 && fs::exists(held)) held_from = f;
      if (held_from >= 0 && f >= held_from + kHeldFrames) break;
      continue;
    }
    if (f > 3) {
      // On a crawling folder every verdict comes: the frames draw on until it has.
      launcher_model_frame_begin();
      int checking = 0;
      float progress = 0;
      for (int i = 0; i < kDiscs; ++i) checking += launcher_model_disc_checking(m, i, &progress);
      launcher_model_frame_end();
      const int ready = find ? in_frame_ready(m) : kDiscs;
      if (checking == 0 && m->disc_verdict.checking == 0 && ready == kDiscs) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (crawl) {
    launcher_model_frame_begin();
    EXPECT_EQ(launcher_model_discs_ready_count(m), kDiscs);
    launcher_model_frame_end();
    EXPECT_TRUE(m->disc_verdict.verdict == 1 || m->disc_verdict.verdict == 2) << m->disc_verdict.verdict;
    for (int i = 0; find && i < kDiscs; ++i) EXPECT_EQ(std::string(launcher_model_disc_path(m, i)), paths[i]);
  } else if (find) {
    // The folder has not answered: nothing is found yet, no guess is put in place, and the wizard
    // says it is looking.
    for (int i = 1; i < kDiscs; ++i) EXPECT_EQ(std::string(launcher_model_disc_path(m, i)), gone[i]);
    EXPECT_NE(std::string(m->job_status).find("Looking for the other discs"), std::string::npos) << m->job_status;
    // The player picks disc 2's file meanwhile; then the folder answers. The guess goes to disc 3
    // only, and the wizard says how many were found.
    launcher_model_frame_begin();
    g_rom_picker.kind = kPickDiscSlot;
    g_disc_slot_target = 1;
    apply_builtin_picker_selection(m, picked.c_str());
    launcher_model_frame_end();
    std::ofstream(fs::path(ctl) / "release") << "go";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < bound && launcher_model_disc_path(m, 2) != paths[2]) {
      launcher_reads_poll(m);
      h.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    h.frame();
    EXPECT_EQ(std::string(launcher_model_disc_path(m, 1)), picked) << "a guess replaced the player's pick";
    EXPECT_EQ(std::string(launcher_model_disc_path(m, 2)), paths[2]);
    EXPECT_EQ(std::string(m->job_status), "Located 1 more disc image(s).");
  }
  std::printf("drew the case\n");
  std::fflush(stdout);
  // The judging may be held in the folder: the process ends without waiting for it.
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Each case under the seam: held, the launcher's thread never meets the folder and draws its frames;
// crawling at 2 ms a call, it never meets it either and every verdict comes.
TEST(DiscFolderSeam, TheLaunchersThreadNeverWaitsOnTheDiscsFolder) {
  folder_seam::FolderSeam probe;
  ASSERT_TRUE(probe.built()) << "gcc could not build the folder seam";
  for (const long slow_ms : {0L, 2L}) {
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (slow_ms ? " crawling" : " held"));
      folder_seam::FolderSeam seam;
      test_files::TempDir dir;
      const fs::path discs = dir.path() / "discs";
      fs::create_directories(discs / "picked");
      for (int n = 1; n <= kDiscs; ++n) write_disc(discs, n);
      write_disc(discs / "picked", 2);
      startup_test::RunOptions o = folder_seam::child_test_options(seam.env({discs}, slow_ms));
      o.env.push_back("DISC_SEAM_DIR=" + discs.string());
      o.env.push_back(std::string("DISC_SEAM_CASE=") + c.name);
      // A call held on the launcher's thread would hang the child: it is ended once one is seen.
      o.term_when = [&] { return !slow_ms && !seam.calls_on_main_thread().empty(); };
      o.timeout_ms = 120000;
      const startup_test::RunResult r = startup_test::run_program(
          {folder_seam::test_program(), "--gtest_filter=DiscFolderSeamChild.DrawsTheCase"}, dir.path(), o);
      const std::vector<std::string> on_main = seam.calls_on_main_thread();
      EXPECT_TRUE(on_main.empty()) << "the launcher's thread made a call in the discs folder: " << on_main.front()
                                   << "\n" << startup_test::both(r);
      EXPECT_EQ(r.status, 0) << startup_test::both(r);
      EXPECT_NE(r.out.find("drew the case"), std::string::npos) << startup_test::both(r);
      if (!slow_ms) {
        EXPECT_TRUE(seam.held()) << "nothing reached the folder: the case shows nothing";
      } else {
        seam.release("go");
      }
    }
  }
}

namespace {

// The host's check as it answers while this disc's image's CRC-32 is still being read, this far.
constexpr float kOwnProgress = 0.25f;
int check_own_reading(const char *path, OrlixLauncherCDiscVerify *out) {
  const int got = ul_disc_verify(path, out);
  out->checking = 1;
  out->check_progress = kOwnProgress;
  return got;
}

}  // namespace

// The child: three discs whose check is still reading their images (a quarter of each read), while
// the checksum thread reads another game's image in DISC_SEAM_OTHER, a folder that crawls: each row
// says its own disc's progress, never the other image's.
TEST(DiscFolderSeamChild, ShowsEachRowsOwnProgress) {
  const char *dir = std::getenv("DISC_SEAM_DIR"), *other = std::getenv("DISC_SEAM_OTHER");
  if (!dir || !other) GTEST_SKIP() << "run by DiscFolderSeam's progress case only";
  ThreeDiscs three(dir);
  UiHarness h(false);
  three.give_to(h, check_own_reading);
  h.cfg.open_setup_wizard = 1;
  h.init_model(three.paths[0].c_str());
  h.frames(3);
  bool shown = false;
  // The other image is read (again, grown by a sector each time) until a frame is drawn while its
  // reading is past this disc's (the deadline only bounds a hang).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (int grown = 1; !shown && std::chrono::steady_clock::now() < give_up; ++grown) {
    fs::resize_file(other, (512ull << 20) + 2352ull * unsigned(grown));
    VantrelV4::image_crc_of(VantrelV4::open_disc(other));
    while (VantrelV4::image_crc_progress() < 2 * kOwnProgress && VantrelV4::image_crc_busy())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    h.frame();
    const float read = VantrelV4::image_crc_progress();
    if (read < 2 * kOwnProgress || read >= 1 || !VantrelV4::image_crc_busy()) continue;
    shown = true;
    const std::string dim = drawn_without_blanks(drawn_joined(lines_drawn_in(h.theme.text_dim)));
    // Every percentage said beside "checking" (the three rows and the dashboard's) is the disc's own.
    int said = 0, own = 0;
    for (size_t at = dim.find("checking"); at != std::string::npos; at = dim.find("checking", at + 1)) {
      if (at + 8 >= dim.size() || !std::isdigit(static_cast<unsigned char>(dim[at + 8]))) continue;
      ++said;
      own += dim.compare(at, 11, "checking25%") == 0;
    }
    EXPECT_GE(said, kDiscs) << dim;
    EXPECT_EQ(own, said) << "the rows said: " << dim << " (the other image was " << int(read * 100) << "% read)";
  }
  EXPECT_TRUE(shown) << "no frame was drawn while the other image was being read";
  std::printf("drew the case\n");
  std::fflush(stdout);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(DiscFolderSeam, EachRowSaysItsOwnDiscsProgressWhileAnotherImageIsRead) {
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "gcc could not build the folder seam";
  test_files::TempDir dir;
  const fs::path discs = dir.path() / "discs", other = dir.path() / "other";
  fs::create_directories(discs);
  fs::create_directories(other);
  for (int n = 1; n <= kDiscs; ++n) write_disc(discs, n);
  // Another game's image: its data track, then 512 MiB unwritten, read a mebibyte a call.
  const fs::path image = other / "Other.bin";
  disc_test::write_file(image, disc_test::make_data_track_raw(32));
  fs::resize_file(image, 512ull << 20);
  seam.arm();
  startup_test::RunOptions o = folder_seam::child_test_options(seam.env({other}, 2, "", "read"));
  o.env.push_back("DISC_SEAM_DIR=" + discs.string());
  o.env.push_back("DISC_SEAM_OTHER=" + image.string());
  o.timeout_ms = 120000;
  const startup_test::RunResult r = startup_test::run_program(
      {folder_seam::test_program(), "--gtest_filter=DiscFolderSeamChild.ShowsEachRowsOwnProgress"}, dir.path(), o);
  EXPECT_EQ(r.status, 0) << startup_test::both(r);
  EXPECT_NE(r.out.find("drew the case"), std::string::npos) << startup_test::both(r);
}

namespace {

// A disc whose data file is path, as the check hands it on: asking for its CRC-32 looks at the
// file (stat), and its reading reads it.
VantrelV4::DiscOpening data_file_disc(const std::string &path) {
  VantrelV4::DiscOpening d;
  d.resolution.data_file = path;
  return d;
}

// Polls; a minute bounds a hang only.
template <class F>
bool within_a_minute(F f) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!f()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The reads the seam holds so far (each held read is one line of its calls).
int held_reads() {
  std::ifstream in(fs::path(std::getenv("FOLDER_SEAM_CTL")) / "calls");
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("read ", 0) == 0;
  return n;
}

// The image in the held folder, its reading asked for and held at its first read.
bool held_reading_asked(const std::string &held) {
  const int before = held_reads();
  VantrelV4::image_crc_of(data_file_disc(held));
  return within_a_minute([&] { return held_reads() > before; });
}

}  // namespace

// The child: the image in DISC_SEAM_HELD is being read for its CRC-32 and its folder holds the
// read; "Look again" cancels that reading, and an image in a folder that answers (DISC_SEAM_WELL)
// is read meanwhile rather than waiting behind it.
TEST(DiscFolderSeamChild, LookAgainCancelsAHeldReading) {
  const char *held = std::getenv("DISC_SEAM_HELD"), *well = std::getenv("DISC_SEAM_WELL");
  if (!held || !well || !std::getenv("FOLDER_SEAM_CTL")) GTEST_SKIP() << "run by DiscFolderSeam's held reading case";
  ASSERT_TRUE(held_reading_asked(held)) << "the reading never reached the held folder";
  EXPECT_GE(VantrelV4::image_crc_progress_of(held), 0.0f);
  launcher_model_look_again(nullptr);
  EXPECT_EQ(VantrelV4::image_crc_progress_of(held), -1.0f) << "the held reading is still asked for";
  EXPECT_FALSE(VantrelV4::image_crc_busy()) << "the held reading still counts as under way";
  VantrelV4::ImageCrcAnswer answer;
  const bool read = within_a_minute([&] {
    answer = VantrelV4::image_crc_of(data_file_disc(well));
    return answer.known || answer.failed;
  });
  EXPECT_TRUE(read) << "the image in the folder that answers waited behind the cancelled reading";
  if (read) {
    std::ifstream in(well, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(answer.known) << answer.message;
    EXPECT_EQ(answer.crc, crc32_compute(bytes.data(), bytes.size()));
  }
  std::printf("drew the case\n");
  std::fflush(stdout);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The child: the window closes while the held image's reading is held, once cancelled by "Look
// again" and once asked afresh: the end is not held by the folder and says which reading it left.
TEST(DiscFolderSeamChild, TheWindowsEndLeavesAHeldReadingAndNamesIt) {
  const char *held = std::getenv("DISC_SEAM_HELD");
  if (!held || !std::getenv("FOLDER_SEAM_CTL")) GTEST_SKIP() << "run by DiscFolderSeam's held reading case";
  ASSERT_TRUE(held_reading_asked(held)) << "the reading never reached the held folder";
  launcher_model_look_again(nullptr);
  ASSERT_TRUE(held_reading_asked(held)) << "the reading asked again never reached the held folder";
  const auto began = std::chrono::steady_clock::now();
  launcher_end_long_work_with_window();
  const long long took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  std::printf("[ held ] the window's end took %lld ms\n", took);
  EXPECT_LE(took, startup_test::kStopBoundMs) << "the window's end waited for the held reading";
  EXPECT_EQ(VantrelV4::image_crc_progress_of(held), -1.0f) << "the end left the reading asked for";
  std::printf("drew the case\n");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A disc image whose folder holds every read (tests/folder_seam.h) while its CRC-32 is read: "Look
// again" cancels the reading, which no longer holds the others, and the window's end is not held
// by it and names it as the true cause of what it left. Each case runs in a child process of this
// program, under the seam.
TEST(DiscFolderSeam, AHeldCrcReadingIsCancelledByLookAgainAndNamedAtTheEnd) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const struct Row {
    const char *child;
    bool names_the_reading;
  } rows[] = {{"LookAgainCancelsAHeldReading", false}, {"TheWindowsEndLeavesAHeldReadingAndNamesIt", true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.child);
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "gcc could not build the folder seam";
    test_files::TempDir dir;
    const fs::path held = dir.path() / "held", well = dir.path() / "well";
    fs::create_directories(held);
    fs::create_directories(well);
    disc_test::write_file(held / "Held.bin", disc_test::make_data_track_raw(32));
    disc_test::write_file(well / "Well.bin", disc_test::make_data_track_raw(40));
    seam.arm();
    startup_test::RunOptions o;
    // Only the reads are held: the asks look at the file (stat) on their own thread, as the
    // check's thread does, and the reading opens it.
    o.env = seam.env({held}, 0, "", "read");
    o.env.push_back("DISC_SEAM_HELD=" + (held / "Held.bin").string());
    o.env.push_back("DISC_SEAM_WELL=" + (well / "Well.bin").string());
    const char *asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back(std::string("ASAN_OPTIONS=") + (asan && asan[0] ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0");
    o.unset = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"};
    o.timeout_ms = 180000;
    const startup_test::RunResult r = startup_test::run_program(
        {self.string(), std::string("--gtest_filter=DiscFolderSeamChild.") + row.child}, dir.path(), o);
    EXPECT_EQ(r.status, 0) << startup_test::both(r);
    EXPECT_NE(r.out.find("drew the case"), std::string::npos) << startup_test::both(r);
    const std::string said =
        "vantrel: the CRC-32 reading of the disc image " + (held / "Held.bin").string() +
        " was cancelled; its folder did not answer\n";
    EXPECT_EQ(r.err.find(said) != std::string::npos, row.names_the_reading) << startup_test::both(r);
    EXPECT_TRUE(seam.calls_on_main_thread().empty()) << ::testing::PrintToString(seam.calls_on_main_thread());
  }
}
