// The player's saves as the running program keeps them: a game that saves to memory card 1 is
// started as a user starts it, against folders that cannot be written, a full disk, a
// write-protected card and a second copy of the program on the same folder. No save may be lost
// without the player being told, and start-up removes only the temporary files the program made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/shown_text.h"
#include "core/stop_deadline.h"
#include "debug/debug_test_support.h"
#include "devices/memcard.h"
#include "disc/disc_fixture.h"
#include "guest/guest_files.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_bytes;
using startup_test::write_file;

namespace {

fs::path product_dir() { return fs::path(startup_test::binary_dir()) / "testproduct"; }
// A card file that is not a whole card reads as no counter the guest could have written.
std::uint32_t counter_of(const fs::path &card) { return startup_test::card_save_counter(card, 0xDEADBEEFu); }
fs::path guest_rom(const char *name) { return fs::path(startup_test::binary_dir()) / "tests" / "guest" / name; }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Saves the game was told went through (the card answered 'G').
int saves_ok(const std::string &err) {
  std::istringstream lines(err);
  int n = 0;
  for (std::string line; std::getline(lines, line);)
    n += line.rfind("tty: card save ", 0) == 0 && line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0;
  return n;
}

std::vector<std::uint8_t> blank_card() {
  std::vector<std::uint8_t> image(MEMCARD_IMAGE_BYTES);
  memcard_format_image(image.data());
  return image;
}


// A user's folder: the program linked in as "game", the game's ROM as "rom.bin", the cards in
// "cards". Readable by everyone, so that an ordinary user can run it too.
struct GameFolder {
  TempDir t;
  explicit GameFolder(const char *rom) {
    if (!fs::exists(product_dir() / "psx-runtime-testproduct") || !fs::exists(guest_rom(rom))) return;
    fs::permissions(t.path(), fs::perms::all);
    fs::create_symlink(product_dir() / "psx-runtime-testproduct", t / "game");
    fs::copy_file(guest_rom(rom), t / "rom.bin");
    fs::permissions(t / "rom.bin", fs::perms::all);
    for (const char *d : {"cards", "dumps"}) {
      fs::create_directories(t / d);
      fs::permissions(t / d, fs::perms::all);
    }
  }
  bool ready() const { return fs::exists(t / "game"); }
  // Points "game" at a copy of the program that every user can reach, for runs as an ordinary
  // user; says why that cannot be, or is empty.
  std::string run_by_any_user() {
    any_user = std::make_unique<startup_test::ProgramForAnyUser>(product_dir() / "psx-runtime-testproduct",
                                                                 std::vector<fs::path>{t.path()});
    if (!any_user->why_not().empty()) return any_user->why_not();
    fs::remove(t / "game");
    fs::create_symlink(any_user->path(), t / "game");
    return "";
  }
  fs::path card() const { return t / "cards" / "card1.mcd"; }
  std::vector<std::string> args() const {
    return {(t / "game").string(), "--headless", "--renderer", "software", "--bios", (t / "rom.bin").string(),
            "--memcard-dir", (t / "cards").string()};
  }
  RunOptions options() const {
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR", "XDG_STATE_HOME"};
    o.env = {"PSX_DEBUG_DUMP_DIR=" + (t / "dumps").string(), "HOME=" + t.path().string()};
    return o;
  }
  // A folder to start a run from: each run keeps its captured output in its own.
  fs::path work(const std::string &name) const {
    fs::create_directories(t / name);
    fs::permissions(t / name, fs::perms::all);
    return t / name;
  }

 private:
  std::unique_ptr<startup_test::ProgramForAnyUser> any_user;
};

#define REQUIRE_GAME(g) \
  if (!(g).ready()) GTEST_SKIP() << "test product or guest ROMs not built (run through ctest, which sets PSX_BINARY_DIR)"

}  // namespace

// Files of the user's that only look like temporary files, in the program's folder and in the
// folder of the game.toml it was given, survive a start however old they are.
TEST(SavedStateProcess, StartKeepsUserFilesThatOnlyLookLikeTemporaries) {
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  fs::create_directories(g.t / "games");
  write_file(g.t / "games" / "game.toml",
             "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
             "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n");
  write_bytes(g.t / "games" / "disc.bin", disc_test::make_data_track_raw(32));
  const char *names[] = {"notes.tmp1",   "report.tmp2024",     "photo.tmp-abc123", "data.tmp.42",
                         ".bashrc.tmpAbCdEf", "thesis.docx.tmp.7", ".notes.txt.tmp000000"};
  const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const fs::path &dir : {g.t.path(), g.t / "games", g.t / "cards"})
    for (const char *name : names) {
      write_file(dir / name, std::string("the user's own ") + name);
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), hour_ago, 0), 0);
    }
  std::vector<std::string> args = g.args();
  args.insert(args.end(), {"--game", (g.t / "games" / "game.toml").string(), "--disc", (g.t / "games" / "disc.bin").string()});
  const RunResult r = startup_test::run_program(args, g.work("run"), g.options());
  EXPECT_TRUE(has(r.out, "vantrel runtime: executing from PC=")) << both(r);
  for (const fs::path &dir : {g.t.path(), g.t / "games", g.t / "cards"})
    for (const char *name : names) {
      EXPECT_TRUE(fs::exists(dir / name)) << (dir / name) << " was removed\n" << both(r);
      EXPECT_EQ(read_file(dir / name), std::string("the user's own ") + name);
    }
}

// A save the program cannot write to the card file (a card folder the user may not write in, or
// a full disk) is reported every time, and the program ends with a failure status while the card
// is still unsaved: the player is never left believing the save is on disk.
TEST(SavedStateProcess, CardFolderThatCannotBeWrittenIsReportedAndTheExitSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to hand the card to an ordinary user";
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  if (const std::string why = g.run_by_any_user(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::uint8_t> card = blank_card();
  write_bytes(g.card(), card);
  ASSERT_EQ(::chown(g.card().c_str(), 65534, 65534), 0);
  fs::permissions(g.card(), fs::perms::owner_read | fs::perms::owner_write);
  // The folder is the superuser's and closed to others; the card file itself stays writable.
  fs::permissions(g.t / "cards", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  RunOptions o = g.options();
  o.uid = 65534;
  const RunResult r = startup_test::run_program(g.args(), g.work("run"), o);
  EXPECT_TRUE(has(r.err, "tty: card save 1 ok")) << "the game saved\n" << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: memory card 1 NOT saved")) << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: memory card 1 was NOT written to " + g.card().string())) << both(r);
  EXPECT_NE(r.status, 0) << both(r);
  EXPECT_EQ(read_file(g.card()), std::string(card.begin(), card.end())) << "the card file is unchanged";

  // The next start tells the player again, once; with the folder writable again it saves.
  fs::permissions(g.t / "cards", fs::perms::all);
  const RunResult next = startup_test::run_program(g.args(), g.work("next"), o);
  EXPECT_TRUE(has(next.err, "vantrel: When the game last ended, memory card 1 was NOT written to " + g.card().string()))
      << both(next);
  EXPECT_EQ(next.status, 0) << both(next);
  EXPECT_EQ(counter_of(g.card()), 1u) << both(next);
  const RunResult third = startup_test::run_program(g.args(), g.work("third"), o);
  EXPECT_FALSE(has(third.err, "When the game last ended")) << both(third);
  EXPECT_EQ(counter_of(g.card()), 2u) << both(third);
}

TEST(SavedStateProcess, FullDiskIsReportedAndTheSaveIsWrittenOnceSpaceReturns) {
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  // A small file system of its own; only the superuser may mount one.
  if (::mount("tmpfs", (g.t / "cards").c_str(), "tmpfs", 0, "size=320k,mode=0777") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs for the full-disk case: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{g.t / "cards"};
  const std::vector<std::uint8_t> card = blank_card();
  write_bytes(g.card(), card);
  // Fill what is left, so that no second copy of the card fits.
  {
    std::vector<std::uint8_t> block(4096, 0x55);
    for (int i = 0;; ++i) {
      const fs::path filler = g.t / "cards" / ("filler" + std::to_string(i));
      write_bytes(filler, block);
      if (fs::file_size(filler) < block.size()) break;
      if (i > 200) FAIL() << "the small file system never filled";
    }
  }
  // A game that saves once and quits: the save is reported, the exit says the card was not
  // written, and the card is as it was.
  const RunResult once = startup_test::run_program(g.args(), g.work("once"), g.options());
  EXPECT_TRUE(has(once.err, "tty: card save 1 ok")) << both(once);
  EXPECT_TRUE(has(once.err, "vantrel: memory card 1 NOT saved")) << both(once);
  EXPECT_TRUE(has(once.err, "vantrel: memory card 1 was NOT written to " + g.card().string())) << both(once);
  EXPECT_NE(once.status, 0) << both(once);
  EXPECT_EQ(read_file(g.card()), std::string(card.begin(), card.end()));

  // A game that keeps saving while the disk is full: every failed save is reported; once space
  // returns the card is written while the program still runs, and the run ends well.
  fs::copy_file(guest_rom("card_save_loop.rom"), g.t / "rom.bin", fs::copy_options::overwrite_existing);
  const fs::path work = g.work("loop");
  RunResult looped;
  std::thread run([&] {
    RunOptions o = g.options();
    o.term_after_err = "vantrel: memory card 1 saved to ";
    o.timeout_ms = 150000;
    looped = startup_test::run_program(g.args(), work, o);
  });
  const bool failed_twice = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (count_of(read_file(work / ".stderr.txt"), "vantrel: memory card 1 NOT saved") >= 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }();
  for (const auto &e : fs::directory_iterator(g.t / "cards"))
    if (e.path().filename().string().rfind("filler", 0) == 0) fs::remove(e.path());
  run.join();
  EXPECT_TRUE(failed_twice) << "two failed saves were reported while the disk was full\n" << both(looped);
  EXPECT_TRUE(has(looped.err, "vantrel: memory card 1 saved to " + g.card().string())) << both(looped);
  EXPECT_EQ(looped.status, 0) << both(looped);
  EXPECT_GE(counter_of(g.card()), 1u);
  EXPECT_FALSE(has(looped.err, "vantrel: memory card 1 was NOT written")) << both(looped);
  // The run before ended with the card unsaved: this start said so.
  EXPECT_TRUE(has(looped.err, "vantrel: When the game last ended, memory card 1 was NOT written")) << both(looped);
}

// A card file the user made read-only is a write-protected card: the game's writes are refused,
// the player is told once, and the file keeps its bytes and its mode.
TEST(SavedStateProcess, ReadOnlyCardIsLeftAsItIsAndThePlayerIsTold) {
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  const std::vector<std::uint8_t> card = blank_card();
  write_bytes(g.card(), card);
  fs::permissions(g.card(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult r = startup_test::run_program(g.args(), g.work("run"), g.options());
  EXPECT_TRUE(has(r.err, "tty: card save 1 refused")) << "the game was told its save failed\n" << both(r);
  EXPECT_EQ(count_of(r.err, "vantrel: memory card 1 is write-protected"), 1) << both(r);
  EXPECT_EQ(read_file(g.card()), std::string(card.begin(), card.end()));
  struct stat st {};
  ASSERT_EQ(::stat(g.card().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// The program running in the background until the test stops it, output kept in its folder.
class Background {
 public:
  Background(const std::vector<std::string> &args, const fs::path &cwd, const RunOptions &o) : cwd_(cwd) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      const int fo = ::open(".stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = ::open(".stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fo < 0 || fe < 0) ::_exit(126);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      for (const std::string &name : o.unset) ::unsetenv(name.c_str());
      for (const std::string &kv : o.env) ::putenv(const_cast<char *>(kv.c_str()));
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Background() { stop(SIGKILL); }
  std::string err() const { return read_file(cwd_ / ".stderr.txt"); }
  std::string out() const { return read_file(cwd_ / ".stdout.txt"); }
  // Sends sig and waits for the end (SIGKILL after 60 s); the exit status, or 128 + signal.
  int stop(int sig) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, sig);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int ws = 0;
    while (::waitpid(pid_, &ws, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return status_;
  }

 private:
  fs::path cwd_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Polls until the background program has told the game of at least n good saves.
bool wait_for_saves(const Background &p, int n, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (saves_ok(p.err()) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Polls until the program has set up the state folder it keeps beside the cards (its BIOS's
// folder inside). That is done beside the game, and makes the card folder too when it is missing:
// a card folder removed before it is done may be made again by it rather than by the card's write.
bool wait_for_state_folder(const fs::path &cards, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (fs::is_directory(cards / "scph1001")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A second copy started on the folder of a running one never writes over its saves: it says why
// its saves are not written, and every save the games were told succeeded is on the card.
TEST(SavedStateProcess, SecondCopyOnTheSameFolderNeverLosesASave) {
  GameFolder g("card_save_loop.rom");
  REQUIRE_GAME(g);
  fs::copy_file(guest_rom("card_save.rom"), g.t / "once.rom");
  Background a(g.args(), g.work("a"), g.options());
  ASSERT_TRUE(wait_for_saves(a, 2, 120)) << "the first copy saved twice\n" << a.out() << a.err();
  std::vector<std::string> args = g.args();
  args[5] = (g.t / "once.rom").string();
  const RunResult b = startup_test::run_program(args, g.work("b"), g.options());
  // The first copy saves on after the second one has ended.
  const int before = saves_ok(a.err());
  EXPECT_TRUE(wait_for_saves(a, before + 2, 120)) << a.err();
  const int a_status = a.stop(SIGTERM);
  const std::string a_err = a.err();
  EXPECT_EQ(a_status, 0) << a_err;
  const int told_saved = saves_ok(a_err) + saves_ok(b.err);
  // The stop may come between the first copy's write to its card and its "ok" line: that one save
  // is on the card without having been told. A save told and not on the card would be a loss.
  const int on_card = static_cast<int>(counter_of(g.card()));
  EXPECT_GE(on_card, told_saved) << "--- first copy ---\n" << a_err << "--- second copy ---\n" << both(b);
  EXPECT_LE(on_card, told_saved + 1) << "--- first copy ---\n" << a_err << "--- second copy ---\n" << both(b);
  EXPECT_TRUE(has(b.err, "another running copy of the program")) << both(b);
  EXPECT_FALSE(has(a_err, "another running copy of the program")) << a_err;
}

// A second copy says it writes nothing in the folder the first one holds, and does not: the
// folder's files other than the first copy's card (writable-state.log above all, where each start
// adds its card and start lines) are as they were before it started, and it adds none.
TEST(SavedStateProcess, SecondCopyWritesNothingInTheFolderItLeavesAlone) {
  GameFolder g("card_save_loop.rom");
  REQUIRE_GAME(g);
  fs::copy_file(guest_rom("card_save.rom"), g.t / "once.rom");
  Background a(g.args(), g.work("a"), g.options());
  ASSERT_TRUE(wait_for_saves(a, 1, 120)) << "the first copy saved\n" << a.out() << a.err();
  ASSERT_TRUE(wait_for_state_folder(g.t / "cards", 120)) << a.err();
  // The first copy's start is over in the folder: both cards created (card 2 by a writer of its
  // own, side by side with the game's saves to card 1), and the start's lines in the log, which
  // its writer adds after them.
  const fs::path log = g.t / "cards" / "writable-state.log";
  const auto start_written = [&] {
    const std::string text = read_file(log);
    return has(text, "event=startup ") && has(text, "event=card_startup slot=0 ") &&
           has(text, "event=card_startup slot=1 ");
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!start_written() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(start_written()) << read_file(log) << a.out() << a.err();
  // The first copy's card and the temporary files of its card writes change while it runs.
  const auto others = [&] {
    std::string listing;
    for (const auto &e : fs::directory_iterator(g.t / "cards")) {
      const std::string name = e.path().filename().string();
      if (e.path() == g.card() || psx_atomic_is_temporary_name(name.c_str())) continue;
      if (e.is_directory()) {
        listing += name + "/\n";
        continue;
      }
      // A card is named by its size and a digest, the text files by their lines.
      const std::string bytes = read_file(e.path());
      listing += e.path().extension() == ".mcd"
                     ? name + ": " + std::to_string(bytes.size()) + " bytes, digest " +
                           std::to_string(std::hash<std::string>{}(bytes)) + "\n"
                     : name + ":\n" + bytes + "\n";
    }
    return listing;
  };
  const std::string before = others();
  ASSERT_TRUE(has(before, "writable-state.log:")) << before;
  std::vector<std::string> args = g.args();
  args[5] = (g.t / "once.rom").string();
  const RunResult b = startup_test::run_program(args, g.work("b"), g.options());
  ASSERT_TRUE(has(b.err, "this copy runs with it read-only and writes nothing there")) << both(b);
  EXPECT_EQ(others(), before) << both(b);
  EXPECT_EQ(a.stop(SIGTERM), 0) << a.err();
}

// The card folder removed while the game runs (the program made it at start): the next save makes
// it again and is written there, the player is told, and the run ends with the card on disk.
TEST(SavedStateProcess, CardFolderRemovedWhileTheGameRunsIsMadeAgainForTheSave) {
  GameFolder g("card_save_loop.rom");
  REQUIRE_GAME(g);
  fs::remove_all(g.t / "cards");  // the program makes it
  Background a(g.args(), g.work("a"), g.options());
  ASSERT_TRUE(wait_for_saves(a, 1, 120)) << "the game saved once\n" << a.out() << a.err();
  ASSERT_TRUE(fs::exists(g.card())) << a.err();
  ASSERT_TRUE(wait_for_state_folder(g.t / "cards", 120)) << a.err();
  // Moved away in one step (a removal file by file races the program's own writes there), then
  // removed.
  fs::rename(g.t / "cards", g.t / "cards.gone");
  std::error_code ec;
  fs::remove_all(g.t / "cards.gone", ec);
  const int before = saves_ok(a.err());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until && !(saves_ok(a.err()) >= before + 2 && fs::exists(g.card())))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int status = a.stop(SIGTERM);
  const std::string err = a.err();
  EXPECT_TRUE(has(err, "vantrel: the memory card folder " + (g.t / "cards").string() +
                           " was removed while the game ran: made it again for memory card 1"))
      << err;
  EXPECT_FALSE(has(err, "vantrel: memory card 1 NOT saved")) << err;
  EXPECT_FALSE(has(err, "vantrel: memory card 1 was NOT written")) << err;
  EXPECT_EQ(status, 0) << err;
  // Every save told after the folder went is on the card (the stop may come between a write and
  // its "ok" line: one more).
  EXPECT_GE(static_cast<int>(counter_of(g.card())), saves_ok(err)) << err;
}

// Polls until the background program's output holds text.
bool wait_for_out(const Background &p, const std::string &text, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (has(p.out(), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A second copy on the folder of a running one writes no file there, its debug files included
// (the dump folder is the program's folder): each request that would write one is refused with
// that reason, not with a reason of a fault it does not have.
TEST(SavedStateProcess, SecondCopysDebugFilesAreRefusedBecauseAnotherCopyHoldsTheFolder) {
  GameFolder g("card_save_loop.rom");
  REQUIRE_GAME(g);
  PSX_REQUIRE_GUEST_PROGRAMS();
  Background a(g.args(), g.work("a"), g.options());
  ASSERT_TRUE(wait_for_saves(a, 1, 120)) << "the first copy saved\n" << a.out() << a.err();
  const int port = dbg_test_free_port();
  std::vector<std::string> args = g.args();
  args[5] = psx_guest_path("pad_watch.rom");  // a picture and sound to write
  args.insert(args.end(), {"--debug-port", std::to_string(port)});
  RunOptions o = g.options();
  o.env = {"PSX_DEBUG_DUMP_DIR=" + g.t.path().string(), "HOME=" + g.t.path().string()};
  Background b(args, g.work("b"), o);
  ASSERT_TRUE(wait_for_out(b, "vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port), 60))
      << b.out() << b.err();
  const std::string held = "another running copy of the program (pid ";
  const std::string folder = " is using " + fs::canonical(g.t.path()).string();
  const struct {
    const char *request;
    const char *file;
  } cases[] = {
      {R"({"cmd":"screenshot_file","id":1,"path":"shot.png"})", "shot.png"},
      {R"({"cmd":"event_ring_dump","id":2,"path":"ring.json"})", "ring.json"},
      {R"({"cmd":"audio_wav","id":3,"path":"sound.wav","tap":0})", "sound.wav"},
  };
  for (const auto &c : cases) {
    std::string reply;
    // The guest turns its display on and fills the sound tap as it runs: until then the replies
    // are that there is no picture or no sound yet.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      reply = dbg_test_exchange_raw(port, std::string(c.request) + "\n");
    } while ((has(reply, "holds no audio yet") || has(reply, "display disabled")) &&
             std::chrono::steady_clock::now() < until &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(50)), true));
    EXPECT_TRUE(has(reply, "\"ok\":false")) << c.request << "\n" << reply;
    EXPECT_TRUE(has(reply, held)) << c.request << "\n" << reply;
    EXPECT_TRUE(has(reply, folder)) << c.request << "\n" << reply;
    EXPECT_FALSE(fs::exists(g.t / c.file)) << c.request;
  }
  const std::string b_err = b.err();
  EXPECT_EQ(b.stop(SIGTERM), 0) << b_err;
  EXPECT_TRUE(has(b_err, "vantrel: another running copy of the program (pid ")) << b_err;
  EXPECT_EQ(a.stop(SIGTERM), 0) << a.err();
}

// The second copy started as the README starts a product (its launcher first): the launcher's
// notice line says that another copy holds the saved state and that nothing is kept.
TEST(SavedStateProcess, SecondCopysLauncherSaysAnotherCopyHoldsTheSaves) {
  GameFolder g("card_save_loop.rom");
  REQUIRE_GAME(g);
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  Background a(g.args(), g.work("a"), g.options());
  ASSERT_TRUE(wait_for_saves(a, 1, 120)) << "the first copy saved\n" << a.out() << a.err();
  const fs::path texts = g.work("b") / "texts.txt";
  RunOptions o = g.options();
  o.unset.insert(o.unset.end(), {"CASTAVEL_PROJECT_ROOT"});
  o.env.insert(o.env.end(), {"LNG_SCRIPT=wait:3;texts:" + texts.string() + ";quit", "SDL_AUDIODRIVER=dummy"});
  o.timeout_ms = 60000;  // only bounds a hang
  const RunResult r = startup_test::run_program({(g.t / "game").string(), "--launcher"}, g.work("b"), o);
  EXPECT_EQ(r.status, 0) << both(r);
  const std::string shown = read_file(texts);
  EXPECT_TRUE(has(shown, "notice: Another copy of the program (pid ")) << shown << both(r);
  EXPECT_TRUE(has(shown, " is running on " + g.t.path().string() + ": this copy writes nothing there, so its saves, "
                         "save states and settings are NOT kept."))
      << shown << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: another running copy of the program (pid ")) << both(r);
  EXPECT_EQ(a.stop(SIGTERM), 0) << a.err();
}

// Two copies started at the same moment on one folder that holds a mods state file: each starts,
// or the second stops with the reason; the state file is never lost between them.
TEST(SavedStateProcess, TwoCopiesStartedTogetherNeverTripOverTheModsState) {
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  write_file(g.t / "mods" / "state.toml", "format_version = 2\n");
  for (int round = 0; round < 50; ++round) {
    RunResult r[2];
    std::atomic<int> ready{0};
    std::thread runs[2];
    for (int i = 0; i < 2; ++i)
      runs[i] = std::thread([&, i] {
        const fs::path work = g.work("w" + std::to_string(i));
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        r[i] = startup_test::run_program(g.args(), work, g.options());
      });
    for (std::thread &t : runs) t.join();
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(has(r[i].err, "cannot publish state")) << "round " << round << "\n" << both(r[i]);
      ASSERT_TRUE(r[i].status == 0 || has(r[i].err, "another running copy of the program"))
          << "round " << round << "\n" << both(r[i]);
      ASSERT_TRUE(has(r[i].out, "vantrel runtime: executing from PC=")) << "round " << round << "\n" << both(r[i]);
    }
    ASSERT_TRUE(fs::is_regular_file(g.t / "mods" / "state.toml")) << "round " << round;
  }
}

namespace {

// A card folder named with ESC (a terminal's escape sequences start with it), a line break and a
// backslash that looks like an escaped byte.
const std::string kOddName = "cards\x1b[31m\nred\\x1b";

// No control byte of the name reaches the output raw, and the part after its line break never
// starts a line of its own.
void expect_no_raw_name(const std::string &out, const std::string &err) {
  EXPECT_EQ((out + err).find('\x1b'), std::string::npos) << psx_shown_text(out) << "\n" << psx_shown_text(err);
  EXPECT_EQ((out + err).find("\nred\\"), std::string::npos) << psx_shown_text(out) << "\n" << psx_shown_text(err);
}

// The whole line of text that starts with `start`, or "" when there is none.
std::string line_starting(const std::string &text, const std::string &start) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

std::vector<std::string> odd_args(const GameFolder &g) {
  std::vector<std::string> args = g.args();
  args.back() = (g.t / kOddName).string();
  return args;
}

}  // namespace

void run_as_ordinary_user(const GameFolder &g);

// Every line about the player's cards names the card or its folder escaped and on one line, and
// the record of a card the last run could not save reads back to the very path on the next start.
TEST(SavedStateProcess, CardLinesNameAFolderWithControlBytesEscapedOnOneLine) {
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  const fs::path cards = g.t / kOddName, card = cards / "card1.mcd";
  const std::string shown_card = psx_shown_text(card.string()), shown_cards = psx_shown_text(cards.string());
  fs::create_directories(cards);
  fs::permissions(cards, fs::perms::all);

  {
    SCOPED_TRACE("a card file of the wrong size");
    write_bytes(card, std::vector<std::uint8_t>(100, 0x11));
    const RunResult r = startup_test::run_program(odd_args(g), g.work("size"), g.options());
    expect_no_raw_name(r.out, r.err);
    EXPECT_TRUE(has(r.err, "vantrel: card slot=1 path=\"" + shown_card +
                               "\" is 100 bytes, not a raw 131072-byte card image (left untouched; the slot stays "
                               "empty)\n"))
        << psx_shown_text(r.err);
    EXPECT_EQ(read_file(card), std::string(100, '\x11'));
  }
  {
    SCOPED_TRACE("a read-only card");
    fs::remove(card);
    write_bytes(card, blank_card());
    fs::permissions(card, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const RunResult r = startup_test::run_program(odd_args(g), g.work("readonly"), g.options());
    expect_no_raw_name(r.out, r.err);
    EXPECT_TRUE(has(r.err, "vantrel: memory card 1 is write-protected (the file is read-only): the game's saves to it "
                           "are refused and " + shown_card + " is left as it is\n"))
        << psx_shown_text(r.err);
    fs::permissions(card, fs::perms::owner_read | fs::perms::owner_write);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to hand the card to an ordinary user";
  // The rest runs as an ordinary user, in a folder of its own that the superuser has not run in.
  GameFolder h("card_save.rom");
  if (const std::string why = h.run_by_any_user(); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(h.t / kOddName);
  fs::permissions(h.t / kOddName, fs::perms::all);
  run_as_ordinary_user(h);
}

// The runs as an ordinary user of the test above.
void run_as_ordinary_user(const GameFolder &g) {
  const fs::path cards = g.t / kOddName, card = cards / "card1.mcd";
  const std::string shown_card = psx_shown_text(card.string()), shown_cards = psx_shown_text(cards.string());
  {
    SCOPED_TRACE("a card folder that cannot be written, then the next start");
    write_bytes(card, blank_card());
    ASSERT_EQ(::chown(card.c_str(), 65534, 65534), 0);
    fs::permissions(cards, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    RunOptions o = g.options();
    o.uid = 65534;
    const RunResult r = startup_test::run_program(odd_args(g), g.work("closed"), o);
    expect_no_raw_name(r.out, r.err);
    const std::string not_saved = line_starting(r.err, "vantrel: memory card 1 NOT saved: ");
    EXPECT_TRUE(has(not_saved, shown_cards)) << psx_shown_text(r.err);
    EXPECT_TRUE(has(r.err, "vantrel: memory card 1 was NOT written to " + shown_card + " (")) << psx_shown_text(r.err);
    EXPECT_NE(r.status, 0) << both(r);
    // The record names the card on one line of its own.
    const std::string record = read_file(g.t / "dumps" / "psx_unsaved_cards.txt");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << psx_shown_text(record);
    EXPECT_TRUE(has(record, "\nmemory card 1 was NOT written to " + shown_card + " (")) << psx_shown_text(record);

    fs::permissions(cards, fs::perms::all);
    const RunResult next = startup_test::run_program(odd_args(g), g.work("next"), o);
    expect_no_raw_name(next.out, next.err);
    EXPECT_TRUE(has(next.err, "vantrel: When the game last ended, memory card 1 was NOT written to " + shown_card + " ("))
        << psx_shown_text(next.err);
    EXPECT_EQ(next.status, 0) << both(next);
  }
  {
    SCOPED_TRACE("a save that failed, written once the folder can be written again");
    fs::copy_file(guest_rom("card_save_loop.rom"), g.t / "rom.bin", fs::copy_options::overwrite_existing);
    fs::permissions(cards, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const fs::path work = g.work("reopened");
    RunResult looped;
    std::thread run([&] {
      RunOptions o = g.options();
      o.uid = 65534;
      o.term_after_err = "vantrel: memory card 1 saved to ";
      o.timeout_ms = 150000;
      looped = startup_test::run_program(odd_args(g), work, o);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && !has(read_file(work / ".stderr.txt"), "memory card 1 NOT saved"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::permissions(cards, fs::perms::all);
    run.join();
    expect_no_raw_name(looped.out, looped.err);
    EXPECT_TRUE(has(looped.err, "vantrel: memory card 1 saved to " + shown_card +
                                    " (the saves that failed before are on disk now)\n"))
        << psx_shown_text(looped.err);
  }
}

// The card folder, named with control bytes, removed while the game runs: the line that says it
// was made again names it escaped and on one line.
TEST(SavedStateProcess, CardFolderWithControlBytesRemovedWhileTheGameRunsIsNamedEscaped) {
  GameFolder g("card_save_loop.rom");
  REQUIRE_GAME(g);
  const fs::path cards = g.t / kOddName;
  Background a(odd_args(g), g.work("a"), g.options());
  ASSERT_TRUE(wait_for_saves(a, 1, 120)) << "the game saved once\n" << psx_shown_text(a.err());
  ASSERT_TRUE(wait_for_state_folder(cards, 120)) << psx_shown_text(a.err());
  fs::rename(cards, g.t / "cards.gone");
  std::error_code ec;
  fs::remove_all(g.t / "cards.gone", ec);
  const std::string line = "vantrel: the memory card folder " + psx_shown_text(cards.string()) +
                           " was removed while the game ran: made it again for memory card 1\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until && !has(a.err(), line))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a.stop(SIGTERM);
  expect_no_raw_name(a.out(), a.err());
  EXPECT_TRUE(has(a.err(), line)) << psx_shown_text(a.err());
}

namespace {

// Polls until f holds; false when it did not within the bound (which only bounds a hang).
bool poll_for(const std::function<bool()> &f, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

// A writer held inside its write, at the rename onto a file whose name ends in suffix (card 1 by
// default), by startup_test::kHoldRenameSource.
struct HeldCardWrite {
  fs::path dir;
  fs::path preload;
  std::string suffix;
  explicit HeldCardWrite(const GameFolder &g, std::string suffix_ = "/card1.mcd")
      : dir(g.t / "hold"), suffix(std::move(suffix_)) {
    fs::create_directories(dir);
    preload = startup_test::build_preload(dir, "hold_rename", startup_test::kHoldRenameSource);
  }
  void add_to(RunOptions *o) const {
    o->env.insert(o->env.end(),
                  {"LD_PRELOAD=" + preload.string(), "HOLD_RENAME_SUFFIX=" + suffix, "HOLD_DIR=" + dir.string()});
  }
  bool held() const { return fs::exists(dir / "held"); }
  // Whole at once: the held rename never reads half a word.
  void release(const std::string &word) const {
    write_file(dir / "release.new", word);
    fs::rename(dir / "release.new", dir / "release");
  }
};

// The temporary files of the program's writer in folder.
std::vector<std::string> temporaries_in(const fs::path &folder) {
  std::vector<std::string> found;
  for (const auto &e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".vantrel-tmp.", 0) == 0) found.push_back(e.path().filename().string());
  return found;
}

}  // namespace

// The card writer is inside its write when the game stops (held there as a folder that hangs holds
// it), and the write then fails: the stop waits for it and says so, the writer's own report of the
// failure is out before the end, and the exit says the card was NOT written, leaving the record for
// the next start.
TEST(SavedStateProcess, CardWriteThatFailsWhileTheStopWaitsIsReportedAsNotWritten) {
  struct Case {
    const char *what;
    const char *rom;
    int signal;  // 0: the game quits by itself
  };
  for (const Case &c : {Case{"the game quits after its save", "card_save.rom", 0},
                        Case{"SIGTERM while the game saves on", "card_save_loop.rom", SIGTERM}}) {
    SCOPED_TRACE(c.what);
    GameFolder g(c.rom);
    REQUIRE_GAME(g);
    const std::vector<std::uint8_t> card = blank_card();
    write_bytes(g.card(), card);
    const HeldCardWrite hold(g);
    ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
    const fs::path work = g.work("run");
    RunOptions o = g.options();
    hold.add_to(&o);
    if (c.signal != 0) {
      o.term_signal = c.signal;
      o.term_when = [&hold] { return hold.held(); };
    }
    RunResult r;
    std::thread run([&] { r = startup_test::run_program(g.args(), work, o); });
    const bool told_wait = poll_for(
        [&] { return has(read_file(work / ".stderr.txt"), "vantrel: waiting for memory card 1 to be written to "); }, 45);
    hold.release("fail");
    run.join();
    EXPECT_TRUE(hold.held()) << "the card's write was never held\n" << both(r);
    EXPECT_TRUE(told_wait) << "the stop never said that it waits for the card's write\n" << both(r);
    EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    const std::string why = "cannot replace " + g.card().string() + ": Input/output error";
    EXPECT_TRUE(has(r.err, "vantrel: memory card 1 NOT saved: " + why)) << "the writer's own report\n" << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: memory card 1 was NOT written to " + g.card().string() + " (" + why + ")"))
        << both(r);
    EXPECT_TRUE(has(read_file(g.t / "dumps" / "psx_unsaved_cards.txt"),
                    "\nmemory card 1 was NOT written to " + g.card().string() + " (" + why + ")"))
        << both(r);
    EXPECT_EQ(read_file(g.card()), std::string(card.begin(), card.end()));
  }
}

// The card writer stays inside its write for good (a folder that hangs): each stop signal ends the
// program in order, within the stop's deadline and a margin for a loaded machine, the card reported as not
// confirmed written and why, with the record for the next start. The next start removes what the
// cut write left beside the card, finds the card without the run's saves and says they are lost,
// and saves again.
TEST(SavedStateProcess, CardWriteThatNeverEndsHoldsTheStopOnlyForItsBound) {
  // The program's steps after the deadline take milliseconds of work but, on a loaded machine,
  // seconds to be scheduled; a stop whose waits ran one after another would take twice the
  // deadline, and one waiting for good never ends: three seconds under twice the deadline tells
  // both from a loaded machine.
  struct Case {
    const char *what;
    int signal;
    std::unique_ptr<GameFolder> g;
    std::unique_ptr<HeldCardWrite> hold;
    RunResult r;
  };
  Case cases[] = {{"SIGTERM", SIGTERM, nullptr, nullptr, {}},
                  {"SIGINT", SIGINT, nullptr, nullptr, {}},
                  {"SIGHUP", SIGHUP, nullptr, nullptr, {}}};
  std::vector<std::thread> runs;
  for (Case &c : cases) {
    c.g = std::make_unique<GameFolder>("card_save_loop.rom");
    REQUIRE_GAME(*c.g);
    write_bytes(c.g->card(), blank_card());
    c.hold = std::make_unique<HeldCardWrite>(*c.g);
    ASSERT_FALSE(c.hold->preload.empty()) << "the preloaded library did not build";
  }
  for (Case &c : cases)
    runs.emplace_back([&c] {
      RunOptions o = c.g->options();
      c.hold->add_to(&o);
      o.term_signal = c.signal;
      o.term_when = [&c] { return c.hold->held(); };
      // Its own limit: a stop that waits on the held write for ever ends here.
      o.timeout_ms = 40000;
      c.r = startup_test::run_program(c.g->args(), c.g->work("run"), o);
    });
  for (std::thread &t : runs) t.join();
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    const GameFolder &g = *c.g;
    const RunResult &r = c.r;
    EXPECT_TRUE(r.unmet.empty()) << both(r);
    EXPECT_LE(r.ms_after_term, startup_test::kStopBoundMs) << both(r);
    EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    const std::string why = startup_test::kUnfinishedAtTheDeadline;
    const std::string line = "memory card 1 was not confirmed written to " + g.card().string() + why;
    EXPECT_TRUE(has(r.err, "vantrel: " + line)) << both(r);
    EXPECT_FALSE(has(r.err, "memory card 1 was NOT written")) << both(r);
    // In order: the run left the machine loop, wrote its reports and its record.
    EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed")) << both(r);
    EXPECT_TRUE(fs::exists(g.t / "dumps" / "psx_cps_exit_trace.json")) << both(r);
    EXPECT_TRUE(has(read_file(g.t / "dumps" / "psx_last_run_report.json"), "\"reason\": \"atexit\"")) << both(r);
    EXPECT_TRUE(has(read_file(g.t / "dumps" / "psx_unsaved_cards.txt"), "\n" + line + ": ")) << both(r);
    EXPECT_EQ(counter_of(g.card()), 0u) << "the card keeps its old contents, whole";
    EXPECT_EQ(temporaries_in(g.t / "cards").size(), 1u) << "the cut write's temporary file beside the card";

    fs::copy_file(guest_rom("card_save.rom"), g.t / "rom.bin", fs::copy_options::overwrite_existing);
    const RunResult next = startup_test::run_program(g.args(), g.work("next"), g.options());
    EXPECT_TRUE(has(next.err, "vantrel: When the game last ended, memory card 1 was NOT written to " +
                                  g.card().string() + why +
                                  ": the saves made in this run since its last successful write are lost."))
        << both(next);
    EXPECT_EQ(next.status, 0) << both(next);
    EXPECT_EQ(counter_of(g.card()), 1u) << both(next);
    EXPECT_EQ(temporaries_in(g.t / "cards"), std::vector<std::string>{}) << "left by the cut write";
  }
}

// The debug output folder, where the run's reports and the record for the next start go, is full:
// each is whole or not there at all (an older one is kept, never emptied), stderr names each one
// that could not be written, and when the record was written the next start, with room again,
// still tells of the card that was not saved.
TEST(SavedStateProcess, FullReportFolderLeavesWholeReportsAndSaysWhichWereNotWritten) {
  struct Case {
    const char *what;
    int pages_free;
  };
  for (const Case &c : {Case{"room for one page: the small files only", 1}, Case{"no room at all", 0}}) {
    SCOPED_TRACE(c.what);
    GameFolder g("card_save.rom");
    REQUIRE_GAME(g);
    const fs::path dumps = g.t / "dumps", cards = g.t / "cards";
    // Small file systems of their own; only the superuser may mount them.
    if (::mount("tmpfs", dumps.c_str(), "tmpfs", 0, "size=320k,mode=0777") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs for the full-folder case: " << std::strerror(errno);
    struct Unmount {
      std::vector<fs::path> at;
      ~Unmount() {
        for (const fs::path &p : at) ::umount2(p.c_str(), MNT_DETACH);
      }
    } unmount{{dumps}};
    // Room, once the fillers go, for both cards and the temporary file of one.
    ASSERT_EQ(::mount("tmpfs", cards.c_str(), "tmpfs", 0, "size=512k,mode=0777"), 0) << std::strerror(errno);
    unmount.at.push_back(cards);
    write_bytes(g.card(), blank_card());
    const std::string old_report = "{\n  \"reason\": \"the run before\"\n}\n";
    const std::string old_trace = "{\n  \"final_pc\": \"0x00000000\"\n}\n";
    write_file(dumps / "psx_last_run_report.json", old_report);
    write_file(dumps / "psx_cps_exit_trace.json", old_trace);
    std::vector<fs::path> fillers;
    for (const fs::path &dir : {dumps, cards}) {
      const std::vector<std::uint8_t> block(4096, 0x55);
      for (int i = 0;; ++i) {
        const fs::path filler = dir / ("filler" + std::to_string(i));
        write_bytes(filler, block);
        fillers.push_back(filler);
        if (fs::file_size(filler) < block.size()) break;
        ASSERT_LT(i, 200) << "the small file system never filled";
      }
    }
    // The last filler of the report folder is the one that did not fit: it and as many more go.
    std::size_t first_card_filler = 0;
    while (fillers[first_card_filler].parent_path() == dumps) ++first_card_filler;
    for (int k = 0; k <= c.pages_free; ++k) fs::remove(fillers[first_card_filler - 1 - k]);

    // Every call the guest makes goes into the exit trace's tail: the trace then takes more than
    // the page the old one holds, so that one written over the old one in place would be cut
    // short where there is no room, and take the room of the files after it where there is one page.
    RunOptions traced = g.options();
    traced.env.push_back("PSX_FNTRACE_ALL=1");
    const RunResult r = startup_test::run_program(g.args(), g.work("once"), traced);
    EXPECT_TRUE(has(r.err, "tty: card save 1 ok")) << both(r);
    EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: memory card 1 was NOT written to " + g.card().string())) << both(r);
    const struct {
      const char *name;
      const std::string &old;
    } reports[] = {{"psx_last_run_report.json", old_report}, {"psx_cps_exit_trace.json", old_trace}};
    int kept_old = 0;
    for (const auto &rep : reports) {
      const std::string text = read_file(dumps / rep.name);
      kept_old += text == rep.old;
      const bool whole_new = text.size() > 2 && text.front() == '{' && text.compare(text.size() - 2, 2, "}\n") == 0;
      EXPECT_TRUE(text == rep.old || whole_new) << rep.name << " is neither the old one nor whole:\n" << text;
      if (text == rep.old) {
        EXPECT_TRUE(has(r.err, std::string("vantrel: ") + rep.name + " could not be written to " + (dumps / rep.name).string()))
            << both(r);
      }
    }
    // The run's report takes more than a page: it never fits.
    EXPECT_GE(kept_old, 1) << both(r);
    const std::string record = read_file(dumps / "psx_unsaved_cards.txt");
    const bool recorded = fs::exists(dumps / "psx_unsaved_cards.txt");
    if (recorded) {
      EXPECT_TRUE(has(record, "\nmemory card 1 was NOT written to " + g.card().string()) && record.back() == '\n')
          << "the record is not whole:\n" << record;
    } else {
      EXPECT_TRUE(has(r.err, "vantrel: the record for the next start could not be written to " +
                                 (dumps / "psx_unsaved_cards.txt").string()))
          << both(r);
    }
    // The record fits in one page; nothing fits where there is no room.
    EXPECT_EQ(recorded, c.pages_free > 0) << both(r) << "\nrecord:\n" << record;
    EXPECT_EQ(temporaries_in(dumps), std::vector<std::string>{});

    // Room again: the next start tells of the unsaved card when the record was written.
    for (const fs::path &f : fillers) fs::remove(f);
    const RunResult next = startup_test::run_program(g.args(), g.work("next"), traced);
    EXPECT_EQ(next.status, 0) << both(next);
    EXPECT_EQ(has(next.err, "vantrel: When the game last ended, memory card 1 was NOT written to " + g.card().string()),
              recorded)
        << both(next);
    EXPECT_GT(fs::file_size(dumps / "psx_cps_exit_trace.json"), 4096u)
        << "the trace fits in the page the old one frees: a trace written over it in place would not be caught";
  }
}

// A game with options (game.toml and game_options.toml in "games", its disc there too) whose
// value file goes beside the cards; the arguments that start it.
std::vector<std::string> game_with_options(const GameFolder &g) {
  fs::create_directories(g.t / "games");
  write_file(g.t / "games" / "game.toml",
             "[game]\nname = \"Opts\"\nid = \"OPT-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
             "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n");
  // card_save.h keeps the number of the last save it printed there.
  write_file(g.t / "games" / "game_options.toml", "[[option]]\nname = \"told\"\naddr = \"0x8000F014\"\nsize = 2\n");
  write_bytes(g.t / "games" / "disc.bin", disc_test::make_data_track_raw(32));
  std::vector<std::string> args = g.args();
  args.insert(args.end(), {"--game", (g.t / "games" / "game.toml").string(), "--disc", (g.t / "games" / "disc.bin").string()});
  return args;
}

// The game's options file cannot be written at the exit (a folder stands where it goes): the exit
// ends with the unsaved-saves status as for a card, and the next start tells of it.
TEST(SavedStateProcess, GameOptionsNotWrittenAtTheExitEndWithTheUnsavedStatusAndAreToldNextTime) {
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  const std::vector<std::string> args = game_with_options(g);
  write_bytes(g.card(), blank_card());
  const fs::path options = g.t / "cards" / "OPT-1.options";
  fs::create_directories(options);

  const RunResult r = startup_test::run_program(args, g.work("once"), g.options());
  EXPECT_TRUE(has(r.err, "tty: card save 1 ok")) << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: the game options could not be saved to " + options.string())) << both(r);
  const std::string line = "the game options were NOT written to " + options.string() + " (";
  EXPECT_TRUE(has(r.err, "vantrel: " + line)) << both(r);
  EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
  EXPECT_FALSE(has(r.err, "memory card 1 was NOT written")) << both(r);
  EXPECT_EQ(counter_of(g.card()), 1u) << both(r);
  EXPECT_TRUE(has(read_file(g.t / "dumps" / "psx_unsaved_cards.txt"), "\n" + line)) << both(r);

  fs::remove(options);
  const RunResult next = startup_test::run_program(args, g.work("next"), g.options());
  EXPECT_TRUE(has(next.err, "vantrel: When the game last ended, " + line)) << both(next);
  EXPECT_EQ(next.status, 0) << both(next);
  EXPECT_TRUE(fs::is_regular_file(options)) << both(next);
}

// The game options' write at the exit stays inside its write for good (the folder beside the cards
// hangs): the program still ends within the stop's deadline and a margin, with the options
// reported as not confirmed written (the write may yet reach the file) and status 3. The record
// lets the next start look at the file: one the folder completed after the program ended holds
// what the write carried, and nothing is said of it.
TEST(SavedStateProcess, GameOptionsWriteThatNeverEndsHoldsTheExitOnlyForItsBound) {
  // The program's steps after the deadline take milliseconds of work but, on a loaded machine,
  // seconds to be scheduled; a stop whose waits ran one after another would take twice the
  // deadline, and one waiting for good never ends: three seconds under twice the deadline tells
  // both from a loaded machine.
  GameFolder g("card_save.rom");
  REQUIRE_GAME(g);
  const std::vector<std::string> args = game_with_options(g);
  const fs::path options = g.t / "cards" / "OPT-1.options";
  // What the held write carries: the same game from the same blank card writes the same options.
  write_bytes(g.card(), blank_card());
  const RunResult healthy = startup_test::run_program(args, g.work("healthy"), g.options());
  ASSERT_EQ(healthy.status, 0) << both(healthy);
  const std::string carried = read_file(options);
  ASSERT_FALSE(carried.empty()) << both(healthy);
  fs::remove(options);

  write_bytes(g.card(), blank_card());
  const HeldCardWrite hold(g, "/OPT-1.options");
  ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
  RunOptions o = g.options();
  hold.add_to(&o);
  // The clock of the bound starts when the write is held; the signal comes during the stop and
  // changes nothing.
  o.term_when = [&hold] { return hold.held(); };
  o.timeout_ms = 40000;
  const RunResult r = startup_test::run_program(args, g.work("run"), o);
  EXPECT_TRUE(r.unmet.empty()) << both(r);
  EXPECT_LE(r.ms_after_term, startup_test::kStopBoundMs) << both(r);
  EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
  const std::string unfinished = " (the write had not finished when the stop's 15 s ran out)";
  EXPECT_TRUE(has(r.err, "vantrel: the game options were not confirmed written to " + options.string() + unfinished +
                             ": the options chosen in this run may not be there"))
      << both(r);
  EXPECT_FALSE(has(r.err, "the game options were NOT written")) << both(r);
  EXPECT_FALSE(has(r.err, "the game options could not be saved")) << both(r);
  EXPECT_EQ(counter_of(g.card()), 1u) << "the card was saved\n" << both(r);
  // Should the file not hold what the write carried, the next start says the options were lost.
  EXPECT_TRUE(has(read_file(g.t / "dumps" / "psx_unsaved_cards.check"),
                  "the game options were NOT written to " + options.string() + unfinished +
                      ": the options chosen in this run are lost"))
      << both(r);

  // The folder completed the write after the program had ended.
  write_file(options, carried);
  const RunResult next = startup_test::run_program(args, g.work("next"), g.options());
  EXPECT_EQ(next.status, 0) << both(next);
  EXPECT_FALSE(has(next.err, "When the game last ended")) << both(next);
}

// The debug server's card status while the card's write is under way (held inside it after the
// game's only save): the card is not saved yet, and shows so.
TEST(SavedStateProcess, DebugServerShowsACardWhoseWriteIsUnderWayAsNotSaved) {
  GameFolder g("card_save_idle.rom");
  REQUIRE_GAME(g);
  write_bytes(g.card(), blank_card());
  const HeldCardWrite hold(g);
  ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
  const int port = dbg_test_free_port();
  std::vector<std::string> args = g.args();
  args.insert(args.end(), {"--debug-port", std::to_string(port)});
  RunOptions o = g.options();
  hold.add_to(&o);
  Background p(args, g.work("run"), o);
  ASSERT_TRUE(wait_for_out(p, "vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port), 60))
      << p.out() << p.err();
  ASSERT_TRUE(poll_for([&] { return hold.held(); }, 60)) << "the card's write was never held\n" << p.out() << p.err();
  const std::string reply = dbg_test_exchange_raw(port, "{\"cmd\":\"mc_status\",\"id\":1}\n");
  EXPECT_TRUE(has(reply, "\"slot0\":{\"present\":true,\"dirty\":true")) << reply;
  hold.release("fail");
  EXPECT_EQ(p.stop(SIGTERM), kExitSavesNotWritten) << p.err();
}
