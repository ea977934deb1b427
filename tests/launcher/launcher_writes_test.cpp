// The launcher's notice while its own writes wait on a folder that does not answer: the wait said
// each second for the writes still under way, then the result, and never over a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/write_worker.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_writes.h"

namespace {

// A write held until the test lets it go, as a folder that does not answer holds it.
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false, ok = true;
  void let_go(bool succeed) {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    ok = succeed;
    opened.notify_all();
  }
  PsxWriteBody body() {
    return [this](std::string *error, int *) {
      std::unique_lock<std::mutex> hold(lock);
      opened.wait(hold, [this] { return open; });
      if (!ok) *error = "refused";
      return ok;
    };
  }
};

// Delivers the worker's news, as the launcher's frames do, until the notice holds `part` (a
// minute bounds a hang only).
bool notice_comes_to_say(const LauncherModel &m, const std::string &part) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    psx_write_worker_deliver();
    if (std::string(m.notice).find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct OffThread {
  OffThread() { psx_write_worker_set_off_thread(true); }
  ~OffThread() {
    psx_write_worker_wait_for_tests(60000);
    psx_write_worker_set_off_thread(false);
    launcher_writes_detach();
  }
};

}  // namespace

TEST(LauncherWrites, TheNoticeSaysTheWaitThenTheResultAndNeverHidesAFailure) {
  const struct {
    const char *name;
    bool first_ok, second_ok;
    const char *said_at_end;  // what the notice holds once both have ended
  } cases[] = {
      {"both written", true, true, "Saved a.ini, b.ini."},
      {"the first fails while the second waits", false, true, "a.ini: refused"},
      {"the last fails", true, false, "b.ini: refused"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OffThread off;
    auto m = std::make_unique<LauncherModel>();
    launcher_writes_attach(m.get());
    launcher_model_set_notice(m.get(), "an older notice");
    Gate first, second;
    const auto say_failure = [](const char *file) {
      return [file](LauncherModel *now, const PsxWriteOutcome &o) {
        if (!o.ok) launcher_model_say_not_written(now, (std::string(file) + ": " + o.error).c_str());
      };
    };
    launcher_write_later(m.get(), "/held/a.ini", "a.ini", first.body(), say_failure("a.ini"));
    launcher_write_later(m.get(), "/held/b.ini", "b.ini", second.body(), say_failure("b.ini"));
    EXPECT_TRUE(launcher_writes_pending());
    ASSERT_TRUE(notice_comes_to_say(*m, "Saving a.ini, b.ini: the folder has not answered for 1 s")) << m->notice;
    first.let_go(c.first_ok);
    if (!c.first_ok) {
      ASSERT_TRUE(notice_comes_to_say(*m, "a.ini: refused")) << m->notice;
      // The seconds of the wait for b.ini that follow do not cover the failure: watched until the
      // wait has passed at least one more whole second.
      const std::string failure = m->notice;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
      while (std::chrono::steady_clock::now() < until) {
        psx_write_worker_deliver();
        ASSERT_EQ(std::string(m->notice), failure);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    second.let_go(c.second_ok);
    ASSERT_TRUE(psx_write_worker_wait_for_tests(60000));
    EXPECT_FALSE(launcher_writes_pending());
    EXPECT_NE(std::string(m->notice).find(c.said_at_end), std::string::npos) << m->notice;
  }
}
