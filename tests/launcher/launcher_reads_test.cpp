// The launcher's reads of chosen files, made off its thread: an answer is taken on the launcher's
// thread once it has come, one overtaken by a newer ask of the same kind or no longer asked for is
// dropped, and while one waits the notice says what for, giving back what it covered once none
// waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/write_worker.h"
#include "launcher/model/launcher_model.h"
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
