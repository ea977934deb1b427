// Writers killed with SIGKILL at random moments: every file they write is its old or its new
// self, and the next start of the program leaves no temporary file of any of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/game_toml_read.h"
#include "config/user_settings.h"
#include "core/atomic_file.h"
#include "disc/disc_fixture.h"
#include "host/startup/startup_test_support.h"
#include "overlay/capture/capture_file.h"
#include "state/savestate.h"
#include "state/state_test_support.h"

namespace fs = std::filesystem;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::TempDir;
using startup_test::write_file;

namespace {

// Rounds per call of kill_during_writes; the test calls it four times, so a full run makes 200
// kills.
constexpr int kKills = 50;

// The game.toml check wants this text unchanged at the front of the file, with the edited key only
// after it.
const std::string kGameToml =
    "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n"
    "[runtime]\noverlay_cache = true\n";

// Searches subfolders too, so one call on the test folder covers the files of all four writers.
std::vector<std::string> temporaries(const fs::path &dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(dir, ec))
    if (psx_atomic_is_temporary_name(e.path().filename().c_str())) found.push_back(e.path().string());
  return found;
}

// Runs write(n) for n = 1, 2, ... in a child until it is killed at a random moment, then waits
// for it; check() is then asked about the files.
void kill_during_writes(const std::function<void(unsigned)> &write, const std::function<void(int)> &check) {
  // The fixed seed gives each call the same series of delays; where a kill lands in a write still
  // depends on scheduling.
  std::mt19937 rng(0x5EED);
  for (int k = 0; k < kKills; ++k) {
    // Empties the stdio buffers before the fork, so the child holds no copy of pending output that
    // it could print a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot run on into the test's own code. n starts
      // again at 1 in each round, while the files stay as the previous round left them.
      for (unsigned n = 1;; ++n) write(n);
    }
    // Waits 200 to 20199 microseconds, so a kill may come before the first write has finished or
    // after many.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that ended by an ordinary exit fails here, since then no write was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status));
    check(k);
    // A fatal assertion inside check() leaves only check(), so the loop has to ask for it.
    if (testing::Test::HasFatalFailure()) return;
  }
}

// A capture of 3 pages, told apart by one RAM byte.
struct Capture {
  std::vector<u8> ram = std::vector<u8>(0x200000, 0);
  std::vector<u8> exec = std::vector<u8>(0x80000, 0);
  std::vector<u8> disp = std::vector<u8>(0x80000, 0);
  u32 selection[16] = {};
  Capture() {
    // Pages 40 to 42 fall in word 40 >> 5 = 1 at bits 8 to 10, so selection[1] becomes 0x700. The
    // 16 words hold 512 bits, one for each 4096-byte page of the 2 MiB of RAM.
    for (u32 page = 40; page < 43; ++page) {
      selection[page >> 5] |= 1u << (page & 31);
      exec[page * 128] = 1;
    }
  }
  void commit(unsigned n) {
    // The byte lies at 0x28000, the start of selected page 40. Only the parity of n reaches RAM,
    // so each commit matches text(1) or text(2).
    ram[40 * 4096] = static_cast<u8>(n & 1);
    write_and_commit_snapshot(16, selection, disp.data(), exec.data(), ram.data(), "test", n);
  }
  // Gives the file contents expected for commit(n), by writing the same arrays to a separate file
  // and reading it back.
  std::string text(unsigned n, const fs::path &where) {
    ram[40 * 4096] = static_cast<u8>(n & 1);
    write_json_snapshot(where.c_str(), 16, selection, disp.data(), exec.data(), ram.data(), 0x98000);
    return read_file(where);
  }
};

}  // namespace

class KilledWriters : public state_test::DemoMachine {};

// The four writers run in turn in one folder and their leftovers pile up, because only the program
// start at the end is expected to clear them.
TEST_F(KilledWriters, EveryFileIsOldOrNewAndTheNextStartLeavesNoTemporary) {
  const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
  if (startup_test::binary_dir().empty() || !fs::exists(program)) GTEST_SKIP() << "test product not built";
  TempDir t;
  fs::create_symlink(program, t / "game");
  fs::copy_file(fs::path(startup_test::binary_dir()) / "testproduct" / "checksum_exit.rom", t / "rom.bin");
  fs::create_directories(t / ".git");
  write_file(t / "game.toml", kGameToml);
  startup_test::write_bytes(t / "disc.bin", disc_test::make_data_track_raw(32));

  // settings.toml: the player's name alternates between two long values.
  const fs::path settings = t / "settings.toml";
  // Odd n gives all 'a', even n all 'b'. A shortened or mixed name equals neither, so the check
  // notices it.
  const auto name = [](unsigned n) { return std::string(20000, (n & 1) ? 'a' : 'b'); };
  kill_during_writes(
      [&](unsigned n) {
        VantrelV4::UserSettings s;
        s.player_name_set = true;
        s.player_name = name(n);
        VantrelV4::save_user_settings(settings, s);
      },
      [&](int k) {
        if (!fs::exists(settings)) return;  // killed before the first write
        const VantrelV4::UserSettings s = VantrelV4::load_user_settings(settings);
        EXPECT_FALSE(s.parse_failed) << "kill " << k;
        EXPECT_TRUE(s.player_name == name(1) || s.player_name == name(2)) << "kill " << k;
      });

  // game.toml: the launcher's edit of one controller key.
  const fs::path game = t / "game.toml";
  kill_during_writes([&](unsigned n) { VantrelV4::upsert_game_toml_controller_bool(game, "multitap_analog", n & 1); },
                     [&](int k) {
                       const std::string text = read_file(game);
                       EXPECT_EQ(text.rfind(kGameToml, 0), 0u) << "kill " << k;
                       // The unedited text counts as well, for a kill before the first edit was
                       // complete.
                       EXPECT_TRUE(text == kGameToml || text.find("multitap_analog = true") != std::string::npos ||
                                   text.find("multitap_analog = false") != std::string::npos)
                           << "kill " << k << "\n" << text;
                     });

  // A save-state slot of a running machine and its picture.
  boot_demo(10);
  const std::vector<u8> state_a = save_compressed();
  run(3);
  const std::vector<u8> state_b = save_compressed();
  // If both states were equal, the slot check could not tell the old file from the new one.
  ASSERT_NE(state_a, state_b);
  // Configured in the parent before any fork, so the children and the checks work on the same
  // slot.
  savestate_configure(t.path().c_str(), memory_get_bios_checksum(), state_test::kEntry, "scph1001", 0);
  const fs::path slot_dir = savestate_dir();
  char slot_path[600], thumb_path[600];
  ASSERT_TRUE(savestate_slot_path(1, slot_path, sizeof slot_path));
  ASSERT_TRUE(savestate_thumb_path(1, thumb_path, sizeof thumb_path));
  const auto slot_bytes = [&](unsigned n) {
    const std::vector<u8> &v = (n & 1) ? state_a : state_b;
    return std::string(v.begin(), v.end());
  };
  kill_during_writes(
      [&](unsigned n) {
        const std::string bytes = slot_bytes(n);
        // Slot and picture are written one after the other, so a kill between them can leave a new
        // slot beside an older picture; the check judges each by itself.
        savestate_write_slot(1, reinterpret_cast<const u8 *>(bytes.data()), bytes.size());
        savestate_capture_thumb(1);
      },
      [&](int k) {
        if (fs::exists(slot_path)) {
          const std::string got = read_file(slot_path);
          EXPECT_TRUE(got == slot_bytes(1) || got == slot_bytes(2)) << "kill " << k << ": " << got.size() << " bytes";
        }
        if (fs::exists(thumb_path)) {
          // Only the size is compared: 12 bytes plus four for each pixel.
          EXPECT_EQ(fs::file_size(thumb_path), 12u + 4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H) << "kill " << k;
        }
      });

  // The overlay capture file beside the executable, and its history.
  const fs::path capture = t / "overlay_captures.json";
  Capture c;
  const std::string text_a = c.text(1, t / "a.json"), text_b = c.text(2, t / "b.json");
  fs::remove(t / "a.json");
  fs::remove(t / "b.json");
  capture_file_set_path(capture.c_str());
  // commit() changes the child's copy of c; the parent's stays as text() left it.
  kill_during_writes([&](unsigned n) { c.commit(n); },
                     [&](int k) {
                       if (!fs::exists(capture)) return;
                       const std::string got = read_file(capture);
                       EXPECT_TRUE(got == text_a || got == text_b) << "kill " << k;
                     });
  capture_file_set_path(nullptr);

  const std::vector<std::string> left = temporaries(t.path());
  // Printed but not asserted, since the timing of the kills decides how many remain.
  std::printf("[ temporary files left by %d kills of each writer: %zu ]\n", kKills, left.size());

  // The next start: the program configures these folders and runs a ROM that exits at once.
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE"};
  const startup_test::RunResult r = startup_test::run_program(
      {(t / "game").string(), "--headless", "--game", "game.toml", "--bios", "rom.bin", "--disc", "disc.bin"}, t.path(),
      o);
  // Shows that the start got as far as the capture store, at the very path the killed writers
  // used.
  EXPECT_NE(r.out.find("vantrel: additive overlay capture store = " + capture.string()), std::string::npos)
      << startup_test::both(r);
  const std::vector<std::string> after = temporaries(t.path());
  // The message is evaluated only on failure, when the list has an entry, so front() is not called
  // on an empty vector.
  EXPECT_TRUE(after.empty()) << after.size() << " left, first " << after.front() << "\n" << startup_test::both(r);
}
