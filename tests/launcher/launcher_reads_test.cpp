// The launcher's reads of chosen files, made off its thread: an answer is taken on the launcher's
// thread once it has come, one overtaken by a newer ask of the same kind or no longer asked for is
// dropped, and while one waits the notice says what for, giving back what it covered once none
// waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/write_worker.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_play.h"
#include "launcher/model/launcher_reads.h"

namespace {

// A read held until the test lets it go, as a folder that does not answer holds it.
struct ReadGate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  void let_go() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    opened.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    opened.wait(hold, [this] { return open; });
  }
};

// Takes the answers as the launcher's frames do until `done` holds (a minute bounds a hang only).
bool reads_taken_until(LauncherModel *m, const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    launcher_reads_poll(m);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct ReadsOffThread {
  ReadsOffThread() { psx_write_worker_set_off_thread(true); }
  ~ReadsOffThread() {
    launcher_reads_forget();
    psx_write_worker_set_off_thread(false);
  }
};

}  // namespace

TEST(LauncherReads, AnAnswerOvertakenByANewerAskOfTheSameKindIsDropped) {
  ReadsOffThread off;
  auto m = std::make_unique<LauncherModel>();
  ReadGate held;
  std::atomic<bool> held_read_ended{false};
  std::vector<std::string> taken;
  launcher_read_later(
      m.get(), "bios", "the BIOS a.bin",
      [&] {
        held.wait();
        held_read_ended = true;
      },
      [&](LauncherModel *) { taken.push_back("a.bin"); });
  launcher_read_later(m.get(), "card 1", "memory card 1, c.mcd", [] {}, [&](LauncherModel *) { taken.push_back("c.mcd"); });
  launcher_read_later(m.get(), "bios", "the BIOS b.bin", [] {}, [&](LauncherModel *) { taken.push_back("b.bin"); });
  // A read no longer asked for (the picker that asked was closed) is dropped the same way.
  launcher_read_later(m.get(), "picker", "the folder away", [&] { held.wait(); },
                      [&](LauncherModel *) { taken.push_back("the folder away"); });
  launcher_read_drop("picker");
  EXPECT_FALSE(launcher_read_waits("picker"));
  ASSERT_TRUE(reads_taken_until(m.get(), [&] { return taken.size() >= 2; }));
  EXPECT_FALSE(launcher_reads_pending()) << "the overtaken or dropped read is still waited for";
  // The held folder answers at last: its answers are for asks no longer made.
  held.let_go();
  ASSERT_TRUE(reads_taken_until(m.get(), [&] { return held_read_ended.load(); }));
  // Its thread ends just after its body; a few frames more give a wrongly kept answer its chance.
  for (int i = 0; i < 20; ++i) {
    launcher_reads_poll(m.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<std::string>{"b.bin", "c.mcd"}));
}

// While a read waits the notice says so each second; once it has come the notice gives back what
// it covered, unless something said meanwhile (a write's failure) replaced the wait's words.
TEST(LauncherReads, TheNoticeSaysWhatAReadWaitsForAndGivesBackWhatItCovered) {
  const struct Case {
    const char *name;
    const char *said_meanwhile;  // nullptr: nothing
    const char *after;
  } cases[] = {
      {"nothing said meanwhile", nullptr, "Welcome back."},
      {"a failure said meanwhile", "keybinds.ini could not be written.", "keybinds.ini could not be written."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadsOffThread off;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_set_notice(m.get(), "Welcome back.");
    ReadGate held;
    bool taken = false;
    launcher_read_later(m.get(), "picker", "the folder away", [&] { held.wait(); }, [&](LauncherModel *) { taken = true; });
    EXPECT_TRUE(launcher_read_waits("picker"));
    EXPECT_FALSE(launcher_read_waits("bios"));
    ASSERT_TRUE(reads_taken_until(m.get(), [&] {
      return std::string(m->notice).find("Reading the folder away: the folder has not answered for 1 s") == 0;
    })) << m->notice;
    if (c.said_meanwhile) launcher_model_set_notice(m.get(), c.said_meanwhile);
    held.let_go();
    ASSERT_TRUE(reads_taken_until(m.get(), [&] { return taken; }));
    EXPECT_FALSE(launcher_reads_pending());
    EXPECT_STREQ(m->notice, c.after);
  }
}

// A read of several files in turn names the one read now, with what waits for it, and counts the
// seconds from when that file's read began: the folder that holds it has not answered for that long,
// whatever the files before it took. Play's reads go the same way, with its own words.
TEST(LauncherReads, AReadOfSeveralFilesNamesTheFileReadNowAndCountsItsOwnSeconds) {
  const struct Case {
    const char *lead;  // nullptr: the road's own
    const char *said;
  } cases[] = {{nullptr, "Reading"}, {"Play waits for", "Play waits for"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    ReadsOffThread off;
    auto m = std::make_unique<LauncherModel>();
    auto now = c.lead ? std::make_shared<LauncherReadNow>(c.lead) : std::make_shared<LauncherReadNow>();
    ReadGate first, second;
    std::atomic<bool> second_begun{false};
    bool taken = false;
    launcher_read_later(
        m.get(), "start", "the player's files", now,
        [&, now] {
          now->set("the disc a.cue");
          first.wait();
          now->set("the BIOS b.bin");
          second_begun = true;
          second.wait();
        },
        [&](LauncherModel *) { taken = true; });
    const std::string first_said = std::string(c.said) + " the disc a.cue: the folder has not answered for ";
    ASSERT_TRUE(reads_taken_until(m.get(), [&] { return std::string(m->notice) == first_said + "3 s"; })) << m->notice;
    first.let_go();
    ASSERT_TRUE(reads_taken_until(m.get(), [&] { return second_begun.load(); }));
    const auto second_begun_by = std::chrono::steady_clock::now();
    const std::string second_said = std::string(c.said) + " the BIOS b.bin: the folder has not answered for ";
    ASSERT_TRUE(reads_taken_until(m.get(), [&] { return std::string(m->notice).rfind(second_said, 0) == 0; }))
        << m->notice;
    // Counted from the second file's read, which began before second_begun_by; counted from the
    // first's, it would say 4 s or more.
    const long waited = long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                               second_begun_by).count());
    const long said = std::stol(std::string(m->notice).substr(second_said.size()));
    EXPECT_LE(said, waited + 1) << m->notice;
    second.let_go();
    ASSERT_TRUE(reads_taken_until(m.get(), [&] { return taken; }));
    EXPECT_STREQ(m->notice, "");
  }
}

// Play reads the disc and the BIOS on the read road and goes on once they have answered: it is
// told once, goes on with the files it read, and a later press reads them again.
TEST(LauncherReads, PlayGoesOnOnceItsFilesHaveAnsweredOnTheReadRoad) {
  ReadsOffThread off;
  auto m = std::make_unique<LauncherModel>();
  const std::string dir = ::testing::TempDir();
  const std::string cue = dir + "/play_reads_disc.cue", bios = dir + "/play_reads_bios.bin";
  { std::ofstream(cue) << "FILE \"play_reads_disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"; }
  { std::ofstream(dir + "/play_reads_disc.bin") << std::string(2352, '\0'); }
  { std::ofstream(bios) << std::string(16, '\0'); }
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", cue.c_str());
  std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", bios.c_str());
  m->offers_bios_panel = 1;
  EXPECT_FALSE(launcher_play_files_answered(m.get())) << "Play went on before its files were read";
  int told = 0;
  ASSERT_TRUE(reads_taken_until(m.get(), [&] {
    if (launcher_play_poll(m.get())) ++told;
    return !launcher_play_waits(m.get()) && told > 0;
  }));
  for (int i = 0; i < 5; ++i) {
    launcher_reads_poll(m.get());
    if (launcher_play_poll(m.get())) ++told;
  }
  EXPECT_EQ(told, 1) << "Play was told of its files more than once";
  EXPECT_TRUE(launcher_play_files_answered(m.get())) << "Play did not go on with the files it had read";
  EXPECT_FALSE(launcher_play_files_answered(m.get())) << "a later press did not read the files again";
  launcher_play_forget();
}

// A read that takes long while its thread computes (a large image checked on a busy machine) has
// a folder that answers: the notice says nothing of silence then, and words said while it waited
// come down once it is at work again. The same read held in a call is named after its second.
TEST(LauncherReads, AReaderAtWorkIsNotCalledSilentAndOneHeldIs) {
  ReadsOffThread off;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_set_notice(m.get(), "Welcome back.");
  ReadGate held;
  std::atomic<bool> working{false}, stop_working{false};
  bool taken = false;
  // Held first (waiting, as on a folder that does not answer), then at work until let go.
  launcher_read_later(
      m.get(), "bios", "the BIOS big.bin",
      [&] {
        held.wait();
        working = true;
        volatile unsigned long spin = 0;
        while (!stop_working.load()) spin = spin + 1;
      },
      [&](LauncherModel *) { taken = true; });
  ASSERT_TRUE(reads_taken_until(m.get(), [&] {
    return std::string(m->notice).find("Reading the BIOS big.bin: the folder has not answered for ") == 0;
  })) << "a held reader was not named: " << m->notice;
  held.let_go();
  // At work from here on: frames go by, and none of them may call the folder silent.
  const auto at_work_since = std::chrono::steady_clock::now();
  bool said_silent = false;
  ASSERT_TRUE(reads_taken_until(m.get(), [&] {
    if (!working.load()) return false;
    const bool silent = std::string(m->notice).find("has not answered") != std::string::npos;
    // The words said while it was held may stand until the first frame that sees it at work.
    if (silent && std::chrono::steady_clock::now() - at_work_since > std::chrono::seconds(3)) said_silent = true;
    return std::chrono::steady_clock::now() - at_work_since > std::chrono::seconds(4);
  }));
  EXPECT_FALSE(said_silent) << "a reader at work was called silent: " << m->notice;
  EXPECT_STREQ(m->notice, "Welcome back.");
  stop_working = true;
  ASSERT_TRUE(reads_taken_until(m.get(), [&] { return taken; }));
}

// A healthy disk on a loaded machine: each call of a long read answers, but only after a fifth of a
// second, and the reader spends almost all its time waiting on one. Calls are answered all along,
// so no look may call the folder silent, however rarely a look finds the reader at work.
TEST(LauncherReads, AReaderWhoseCallsAnswerSlowlyIsNotCalledSilent) {
  ReadsOffThread off;
  auto m = std::make_unique<LauncherModel>();
  std::atomic<int> calls{0};
  bool taken = false;
  constexpr int kCalls = 20;
  launcher_read_later(
      m.get(), "bios", "the BIOS slow.bin",
      [&] {
        for (int i = 0; i < kCalls; ++i) {
          // The call waits on the disk, then its answer is taken on the processor.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
          volatile unsigned long spin = 0;
          while (std::chrono::steady_clock::now() < until) spin = spin + 1;
          ++calls;
        }
      },
      [&](LauncherModel *) { taken = true; });
  std::string said_silent;
  ASSERT_TRUE(reads_taken_until(m.get(), [&] {
    if (said_silent.empty() && std::string(m->notice).find("has not answered") != std::string::npos)
      said_silent = m->notice;
    return taken;
  }));
  EXPECT_EQ(calls.load(), kCalls);
  EXPECT_EQ(said_silent, "") << "a reader whose calls kept answering was called silent";
}
