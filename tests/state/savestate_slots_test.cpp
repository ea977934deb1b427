// Slot storage: names and folders, thumbnails, size limits, the legacy move into per-BIOS
// folders, and slot files that survive a save killed at any moment.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "core/atomic_file.h"
#include "full_folder.h"
#include "host/frame/savestate_hooks.h"
#include "host/present/osd.h"
#include "launcher/menu/savestate_panel.h"
#include "state_test_support.h"

namespace {

namespace fs = std::filesystem;
using state_test::DemoMachine;
using state_test::kEntry;

std::vector<u8> read_all(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void write_all(const std::string &p, const std::vector<u8> &b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

class SlotStorage : public ::testing::Test {
 protected:
  test_files::TempDir temp{"vantrel-state"};
  std::string root = temp.path().string();
  void SetUp() override { savestate_reset_for_tests(); }
  void TearDown() override {
    savestate_reset_for_tests();
    savestate_set_disc_scope(0);
  }
};

TEST_F(SlotStorage, FileNamesFoldersAndDiscToken) {
  struct Case {
    int disc;
    const char *token;
    int slot;
    const char *file;
  };
  const Case cases[] = {
      {2, "scph1001", 0, "scph1001/state_8001ABCD_disc2_slot00.pst"},
      {0, "scph1001", 0, "scph1001/state_8001ABCD_slot00.pst"},
      {0, "openbios", 11, "openbios/state_8001ABCD_slot11.pst"},
  };
  for (const Case &c : cases) {
    savestate_set_disc_scope(c.disc);
    // Trailing separators on the root are dropped.
    savestate_configure((root + "//").c_str(), 0x1234, 0x8001ABCDu, c.token, 0);
    char path[600];
    ASSERT_EQ(savestate_slot_path(c.slot, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), root + "/" + c.file);
    EXPECT_TRUE(fs::is_directory(root + "/" + c.token));
    char thumb[600];
    ASSERT_EQ(savestate_thumb_path(c.slot, thumb, sizeof thumb), 1);
    EXPECT_EQ(std::string(thumb), (root + "/" + c.file).substr(0, std::strlen(path) - 3) + "thumb");
  }
  char path[600];
  EXPECT_EQ(savestate_slot_path(12, path, sizeof path), 0);
  EXPECT_EQ(savestate_slot_path(-1, path, sizeof path), 0);
  savestate_reset_for_tests();
  EXPECT_EQ(savestate_slot_path(0, path, sizeof path), 0);
  EXPECT_EQ(savestate_slot_exists(0), 0);
  EXPECT_EQ(savestate_slot_compatible(0, path, sizeof path), 0);
  EXPECT_STREQ(path, "not_configured");
}

TEST_F(SlotStorage, LegacyFilesMoveOnceIntoTheirBiosFolder) {
  // A legacy slot whose header names the open-source BIOS, one that does not, one whose
  // destination is taken, and files that are not legacy slots.
  std::vector<u8> open(36, 0), other(36, 0);
  state_test::put32(open.data(), BOOT_STATE_MAGIC);
  state_test::put32(open.data() + 4, 6);
  state_test::put32(open.data() + 8, 0xCAFEF00Du);
  write_all(root + "/state_80010000_slot03.pst", open);
  write_all(root + "/state_80010000_slot04.pst", other);
  write_all(root + "/state_80010000_slot05.pst", other);
  fs::create_directories(root + "/scph1001");
  write_all(root + "/scph1001/state_80010000_slot05.pst", open);
  write_all(root + "/state_80010000_disc2_slot00.pst", other);
  write_all(root + "/state_80010000_slot03.thumb", other);
  testing::internal::CaptureStdout();
  savestate_configure(root.c_str(), 1, 0x80010000u, "scph1001", 0xCAFEF00Du);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(root + "/openbios/state_80010000_slot03.pst"));
  EXPECT_TRUE(fs::exists(root + "/scph1001/state_80010000_slot04.pst"));
  EXPECT_TRUE(fs::exists(root + "/state_80010000_slot05.pst"));  // skipped: destination exists
  EXPECT_TRUE(fs::exists(root + "/state_80010000_disc2_slot00.pst"));
  EXPECT_TRUE(fs::exists(root + "/state_80010000_slot03.thumb"));
  EXPECT_NE(out.find("migrated 2 legacy .pst (skipped 1)"), std::string::npos) << out;
  const auto marker = read_all(root + "/.pst_bios_isolated");
  EXPECT_EQ(std::string(marker.begin(), marker.end()), "vantrel-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
  // The marker stops a second scan.
  write_all(root + "/state_80010000_slot06.pst", other);
  savestate_configure(root.c_str(), 1, 0x80010000u, "scph1001", 0xCAFEF00Du);
  EXPECT_TRUE(fs::exists(root + "/state_80010000_slot06.pst"));
  // Each configure logs its start.
  const auto log = read_all(root + "/writable-state.log");
  EXPECT_NE(std::string(log.begin(), log.end()).find("event=startup slot=-1 root=\""), std::string::npos);
}

// The event log gains whole lines or nothing: on a full or closed folder it keeps its bytes (no
// half line where a line would cross into a page there is no room for, no empty log made), and
// standard error says once that it was not written and why.
TEST_F(SlotStorage, TheEventLogTakesWholeLinesOrNone) {
  using test_files::FullFolder;
  struct Case {
    const char *name;
    FullFolder::Failure failure;
    int old_bytes;  // -1: no log yet
  };
  const Case cases[] = {
      {"full, the log ends at a page", FullFolder::kFull, 4096},
      {"full, the line would cross the page end", FullFolder::kFull, 4096 - 10},
      {"full, no log yet", FullFolder::kFull, -1},
      {"read-only", FullFolder::kReadOnly, 100},
  };
  std::string skipped;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FullFolder folder(root + "/" + std::to_string(&c - cases));
    if (!folder.ready(c.failure)) {
      skipped += std::string(c.name) + ": " + folder.why() + "\n";
      continue;
    }
    const std::string log = (folder.path() / "writable-state.log").string();
    std::vector<u8> old;
    if (c.old_bytes >= 0) {
      old.assign(std::size_t(c.old_bytes), 'x');
      old.back() = '\n';
      write_all(log, old);
    }
    ASSERT_TRUE(folder.fail(c.failure));
    testing::internal::CaptureStderr();
    savestate_configure(folder.path().c_str(), 1, kEntry, "scph1001", 0);
    savestate_diag("save_request", 2, "outcome=staged");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists(log), c.old_bytes >= 0);
    EXPECT_EQ(read_all(log), old);
    const std::string said = "vantrel: writable-state.log not written: ";
    const std::size_t at = err.find(said);
    EXPECT_NE(at, std::string::npos) << err;
    if (at != std::string::npos) {
      EXPECT_NE(err.substr(at, err.find('\n', at) - at).find(folder.cause(c.failure)), std::string::npos) << err;
      EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said once\n" << err;
    }
    savestate_reset_for_tests();
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

TEST_F(SlotStorage, SlotFilesAboveTheLimitExistButAreMissingForUse) {
  savestate_configure(root.c_str(), 1, kEntry, "scph1001", 0);
  char path[600];
  ASSERT_EQ(savestate_slot_path(2, path, sizeof path), 1);
  write_all(path, std::vector<u8>(9u * 1024 * 1024, 0));
  EXPECT_EQ(savestate_slot_exists(2), 1);
  char reason[128];
  EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing");
  u8 *data = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(savestate_read_slot(2, &data, &size), 0);
  EXPECT_EQ(data, nullptr);
}

class SlotFiles : public DemoMachine {};

TEST_F(SlotFiles, ThumbnailIs128By96WithItsHeader) {
  boot_demo(20);
  ASSERT_EQ(savestate_capture_thumb(1), 1);
  char path[600];
  ASSERT_EQ(savestate_thumb_path(1, path, sizeof path), 1);
  auto bytes = read_all(path);
  ASSERT_EQ(bytes.size(), 12u + 128 * 96 * 4);
  EXPECT_EQ(std::memcmp(bytes.data(), "PSTH", 4), 0);
  EXPECT_EQ(state_test::get32(bytes.data() + 4), 128u);
  EXPECT_EQ(state_test::get32(bytes.data() + 8), 96u);
  std::vector<u32> px(128 * 96);
  // A picture is shown only beside its slot.
  EXPECT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 0);
  const std::vector<u8> slot = save_compressed();
  ASSERT_EQ(savestate_write_slot(1, slot.data(), slot.size()), 1);
  ASSERT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 1);
  gpu_display_info d{};
  gpu_get_display_info(&d);
  const u32 w = d.width ? d.width : 320, h = d.height ? d.height : 240;
  for (int y : {0, 47, 95})
    for (int x : {0, 64, 127})
      EXPECT_EQ(px[y * 128 + x], gpu_display_pixel_argb(&d, x * w / 128, y * h / 96) | 0xFF000000u);
  EXPECT_EQ(savestate_read_thumb(1, px.data(), 128, 97), 0);
  // A file whose header says 128 x 97 is refused.
  state_test::put32(bytes.data() + 8, 97);
  write_all(path, bytes);
  EXPECT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 0);
  bytes.resize(100);
  write_all(path, bytes);
  EXPECT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 0);
}

TEST_F(SlotFiles, WriteSlotTakesOnlyWholeContainersOfThisGame) {
  boot_demo(10);
  auto good = save_compressed();
  ASSERT_EQ(savestate_write_slot(3, good.data(), good.size()), 1);
  u8 *data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(savestate_read_slot(3, &data, &size), 1);
  EXPECT_TRUE(std::vector<u8>(data, data + size) == good);
  std::free(data);
  EXPECT_EQ(savestate_slot_compatible(3, nullptr, 0), 1);
  // Refused: cut short, a section missing, another game; the slot keeps the good one.
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_write_slot(3, good.data(), good.size() - 10), 0);
  auto k = state_test::Container::parse(good);
  k.remove(6);
  const auto missing = k.bytes();
  EXPECT_EQ(savestate_write_slot(3, missing.data(), missing.size()), 0);
  auto other = good;
  state_test::put32(other.data() + 12, kEntry + 4);
  EXPECT_EQ(savestate_write_slot(3, other.data(), other.size()), 0);
  EXPECT_EQ(savestate_write_slot(3, nullptr, 0), 0);
  EXPECT_EQ(savestate_write_slot(12, good.data(), good.size()), 0);
  testing::internal::GetCapturedStderr();
  char path[600];
  savestate_slot_path(3, path, sizeof path);
  EXPECT_TRUE(read_all(path) == good);
  char reason[256];
  savestate_reset_for_tests();
  savestate_configure(dir.c_str(), memory_get_bios_checksum(), kEntry + 4, "scph1001", 0);
  EXPECT_EQ(savestate_slot_path(3, path, sizeof path), 1);
  write_all(path, good);
  EXPECT_EQ(savestate_slot_compatible(3, reason, sizeof reason), 0);
  char want[64];
  std::snprintf(want, sizeof want, "entry=%08X(want %08X)", kEntry, kEntry + 4);
  EXPECT_STREQ(reason, want);
}

// A save killed at any moment leaves either the old or the new whole slot file, never a mix or
// a stub.
TEST_F(SlotFiles, KilledSaveLeavesOldOrNewFile) {
  boot_demo(10);
  const auto a = save_compressed();
  run(3);
  const auto b = save_compressed();
  ASSERT_NE(a, b);
  ASSERT_EQ(savestate_write_slot(4, a.data(), a.size()), 1);
  char path[600];
  savestate_slot_path(4, path, sizeof path);
  std::mt19937 rng(1234);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        const auto &v = (i & 1) ? a : b;
        savestate_write_slot(4, v.data(), v.size());
      }
    }
    usleep(2000 + rng() % 40000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const auto now = read_all(path);
    EXPECT_TRUE(now == a || now == b) << "round " << round << " size " << now.size();
  }
  // A killed save may leave its temporary file behind, but never under the slot's name.
  int slots = 0;
  for (const auto &e : fs::directory_iterator(fs::path(path).parent_path()))
    if (e.path().filename().string().find("_slot04.pst") != std::string::npos &&
        e.path().extension() == ".pst")
      ++slots;
  EXPECT_EQ(slots, 1);
}

// The save panel as the player sees it with slot 4 selected.
std::vector<uint32_t> save_panel() {
  psx_savestate_menu_set_state(1, 3);
  psx_savestate_menu_note_slots_changed();
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  std::vector<uint32_t> shown;
  if (psx_savestate_menu_overlay_image(&px, &w, &h) && px) shown.assign(px, px + std::size_t(w) * std::size_t(h));
  psx_savestate_menu_set_state(0, 3);
  return shown;
}

// A save through the request path, carried out by the running machine.
void save_slot(state_test::DemoMachine *, int slot, const std::function<void(int)> &run_frames) {
  ASSERT_EQ(savestate_request_save(slot), 1);
  for (int i = 0; i < 60 && savestate_pending(); ++i) run_frames(5);
  ASSERT_EQ(savestate_pending(), 0) << "the save was never carried out";
}

// A save whose folder is full (with or without room for the picture) or closed: the slot and its
// picture fail together, each keeping its old bytes (a new slot leaves no picture, and no picture
// is shown for a slot that is not there: the save panel looks as before), and the notice the
// player sees in play says why.
TEST_F(SlotFiles, ASaveThatCannotBeWrittenKeepsSlotAndPictureAndSaysWhy) {
  using test_files::FullFolder;
  boot_demo(10);
  static const SavestateFrontendHooks hooks = {psx_frontend_on_savestate_notify, nullptr, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  const auto frames = [this](int n) { run(n); };
  // The 49,164-byte picture and not the slot. Where a slot was, the old picture's room comes
  // back when the new one replaces it, and the slot fits there too: only a new slot fails so.
  constexpr std::size_t kPictureRoom = 14 * 4096;
  struct Case {
    const char *name;
    FullFolder::Failure failure;
    std::size_t room;
    bool slot_was_there;
    const char *what;  // the file that could not be written
  };
  const Case cases[] = {
      {"full, new slot", FullFolder::kFull, 0, false, "its picture"},
      {"full, slot there", FullFolder::kFull, 0, true, "its picture"},
      {"room for the picture only, new slot", FullFolder::kFull, kPictureRoom, false, "the slot"},
      {"read-only, new slot", FullFolder::kReadOnly, 0, false, "its picture"},
      {"read-only, slot there", FullFolder::kReadOnly, 0, true, "its picture"},
  };
  std::string skipped;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FullFolder folder(dir + "/" + std::to_string(&c - cases));
    if (!folder.ready(c.failure)) {
      skipped += std::string(c.name) + ": " + folder.why() + "\n";
      continue;
    }
    savestate_configure(folder.path().c_str(), memory_get_bios_checksum(), kEntry, "scph1001", 0);
    char path[600], thumb[600];
    ASSERT_EQ(savestate_slot_path(3, path, sizeof path), 1);
    ASSERT_EQ(savestate_thumb_path(3, thumb, sizeof thumb), 1);
    std::vector<u8> old_slot, old_thumb;
    std::vector<u32> old_picture(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H), picture(old_picture.size());
    if (c.slot_was_there) {
      save_slot(this, 3, frames);
      old_slot = read_all(path);
      old_thumb = read_all(thumb);
      ASSERT_EQ(savestate_read_thumb(3, old_picture.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);
      run(20);
    }
    const std::vector<uint32_t> panel_before = save_panel();
    ASSERT_FALSE(panel_before.empty());
    ASSERT_TRUE(folder.fail(c.failure, c.room));
    host_osd_reset_for_tests();
    testing::internal::CaptureStderr();
    save_slot(this, 3, frames);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(read_all(path), old_slot);
    EXPECT_EQ(read_all(thumb), old_thumb);
    EXPECT_EQ(fs::exists(thumb), c.slot_was_there);
    EXPECT_EQ(savestate_read_thumb(3, picture.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), c.slot_was_there ? 1 : 0);
    if (c.slot_was_there) {
      EXPECT_TRUE(picture == old_picture) << "the slot's own picture is shown";
    }
    EXPECT_TRUE(save_panel() == panel_before) << "the save panel shows the slot as it was";
    for (const auto &e : fs::directory_iterator(fs::path(path).parent_path()))
      EXPECT_FALSE(psx_atomic_is_temporary_name(e.path().filename().c_str())) << e.path();
    const std::string notice = host_osd_notice();
    EXPECT_EQ(notice, "Save failed slot 4: save rejected: cannot write " + std::string(c.what) + ": " +
                          folder.cause(c.failure));
    // stderr names the slot as the notice does too.
    EXPECT_NE(log.find("savestate: SAVE FAILED slot 3 (slot 4 on screen) @ pc="), std::string::npos) << log;
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

// Which picture the save panel shows beside a slot, by the files' times and sizes: a picture
// newer than its slot (a save that never replaced the slot) or beside an empty slot file (a write
// cut short) is not shown; the picture a failed save puts back gets its old time back with its
// bytes, and is shown again beside the slot it belongs to.
TEST_F(SlotFiles, APictureIsShownOnlyBesideItsOwnWholeSlot) {
  boot_demo(10);
  static const SavestateFrontendHooks hooks = {psx_frontend_on_savestate_notify, nullptr, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  char path[600], thumb[600];
  ASSERT_EQ(savestate_slot_path(2, path, sizeof path), 1);
  ASSERT_EQ(savestate_thumb_path(2, thumb, sizeof thumb), 1);
  const auto at = [](const char *file, long long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, file, times, 0) == 0;
  };
  std::vector<u32> px(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
  struct Case {
    const char *what;
    bool empty_slot;  // the slot file is there with no bytes
    bool new_picture_put_back;  // a save wrote a new picture, then put the old one back
    int shown;
  };
  const Case cases[] = {
      {"a whole slot newer than its picture", false, false, 1},
      {"an empty slot file", true, false, 0},
      {"the old picture put back by a save that failed", false, true, 1},
  };
  const std::vector<u8> whole = save_compressed();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_all(path, c.empty_slot ? std::vector<u8>() : whole);
    ASSERT_EQ(savestate_capture_thumb(2), 1);
    // A slot saved a while ago, its picture a second before it.
    ASSERT_TRUE(at(thumb, 1700000000));
    ASSERT_TRUE(at(path, 1700000001));
    const std::vector<u8> old_picture = read_all(thumb);
    if (c.new_picture_put_back) {
      savestate_thumb_keep(2);
      run(3);
      ASSERT_EQ(savestate_capture_thumb(2), 1);
      savestate_thumb_put_back(2);
      EXPECT_EQ(read_all(thumb), old_picture);
    }
    EXPECT_EQ(savestate_read_thumb(2, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), c.shown);
  }
}

// A save whose picture cannot be written (its name taken by a folder) fails whole: the slot is
// not written either, and the notice says that the picture could not be written.
TEST_F(SlotFiles, ASaveWhosePictureCannotBeWrittenLeavesNoSlot) {
  boot_demo(10);
  static const SavestateFrontendHooks hooks = {psx_frontend_on_savestate_notify, nullptr, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  char path[600], thumb[600];
  ASSERT_EQ(savestate_slot_path(3, path, sizeof path), 1);
  ASSERT_EQ(savestate_thumb_path(3, thumb, sizeof thumb), 1);
  fs::create_directories(thumb);
  host_osd_reset_for_tests();
  save_slot(this, 3, [this](int n) { run(n); });
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_FALSE(fs::exists(path)) << "a slot was written without its picture";
  const std::string notice = host_osd_notice();
  EXPECT_EQ(notice.rfind("Save failed slot 4: save rejected: cannot write its picture", 0), 0u) << notice;
}

// Saves through the real request path, one after another, until the process is killed. Each
// finished save is told to the test through a pipe; in a quiet round the saving stops after the
// first one, so the kill lands between two saves.
int g_saved_fd = -1;
bool g_stop_after_save = false;
void count_save(int op, int, int ok) {
  if (op != 0 || !ok) return;
  const char saved = 's';
  if (write(g_saved_fd, &saved, 1) != 1) _exit(3);
  while (g_stop_after_save) pause();
}
void save_every_frame(int) {
  if (!savestate_pending()) savestate_request_save(0);
}

// Waits for the child's first finished save; false if the child ended or after a minute (a save
// takes milliseconds), which only bounds a hang.
bool wait_for_first_save(int fd) {
  pollfd p{fd, POLLIN, 0};
  char saved = 0;
  return poll(&p, 1, 60000) == 1 && (p.revents & POLLIN) && read(fd, &saved, 1) == 1;
}

// kill -9 at random moments during many saves: the slot is always a whole container, its
// thumbnail is the one taken with it (or is recognisably not, and then not shown), and the next
// start leaves no temporary file of an interrupted save behind. Every round kills only after a
// save has finished, so every round has a slot to check; every fifth round kills between two
// saves, where the thumbnail must be shown and be the slot's own.
TEST_F(SlotFiles, KilledSavesKeepEachSlotWithItsOwnThumbnail) {
  boot_demo(10);
  static const SavestateFrontendHooks hooks = {count_save, nullptr, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  char path[600], thumb[600];
  ASSERT_EQ(savestate_slot_path(0, path, sizeof path), 1);
  ASSERT_EQ(savestate_thumb_path(0, thumb, sizeof thumb), 1);
  const fs::path folder = fs::path(path).parent_path();
  std::mt19937 rng(4321);
  int matched = 0, refused = 0, quiet = 0;
  for (int round = 0; round < 25; ++round) {
    const bool between_saves = round % 5 == 0;
    int saved[2];
    ASSERT_EQ(pipe(saved), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(saved[0]);
      g_saved_fd = saved[1];
      g_stop_after_save = between_saves;
      // The child's save lines are of no interest. Not captured: the capture's file would stay
      // behind, as the child is killed.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, STDERR_FILENO);
      run(100000, save_every_frame);
      _exit(0);
    }
    close(saved[1]);
    const bool finished = wait_for_first_save(saved[0]);
    if (finished && !between_saves) usleep(rng() % 200000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(saved[0]);
    ASSERT_TRUE(finished) << "round " << round << ": waited a minute for the child's first finished save";
    // The next start.
    psx_atomic_restart_for_tests();
    savestate_reset_for_tests();
    savestate_set_disc_scope(0);
    testing::internal::CaptureStderr();
    savestate_configure(dir.c_str(), memory_get_bios_checksum(), kEntry, "scph1001", 0);
    for (const auto &e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find(".vantrel-tmp."), std::string::npos)
          << "round " << round << ": " << e.path().filename();
    ASSERT_TRUE(fs::exists(path)) << "round " << round << ": a save had finished";
    const auto bytes = read_all(path);
    char reason[256];
    ASSERT_EQ(boot_state_validate_buffer(bytes.data(), bytes.size(), memory_get_bios_checksum(), kEntry, reason,
                                         sizeof reason),
              1)
        << "round " << round << ": " << reason;
    // The thumbnail the slot's own picture gives.
    ASSERT_EQ(load(bytes), 1);
    testing::internal::GetCapturedStderr();
    std::vector<u32> want(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H), got(want.size());
    savestate_make_thumb(want.data(), 0);
    if (savestate_read_thumb(0, got.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H)) {
      EXPECT_TRUE(got == want) << "round " << round << ": the thumbnail belongs to another save";
      ++matched;
      quiet += between_saves;
    } else {
      EXPECT_FALSE(between_saves) << "round " << round << ": killed between saves, the thumbnail is refused";
      ++refused;
    }
  }
  EXPECT_EQ(quiet, 5) << "every round killed between two saves shows the slot's own thumbnail";
  EXPECT_GT(matched, 0) << refused << " thumbnails refused";
}

}  // namespace
