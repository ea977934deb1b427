// The save folder's log (writable-state.log) while its folder does not answer: the lines are never
// written on the caller's thread, those past the queue's bound are counted, and the count is
// written after the kept lines once the folder answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/log_lines.h"
#include "core/write_worker.h"
#include "state/savestate.h"
#include "temp_dir.h"

namespace savestate_log_test {

namespace fs = std::filesystem;

std::string read_text(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

template <typename F>
bool poll_until(F done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::atomic<bool> g_let_go{false}, g_start_let_go{false};


// The log's writer is held (a write of the log's file that does not end, as a folder that hangs
// holds one): 40 lines more than the queue keeps are asked for. None reaches the file while held;
// let go, the file has the kept lines in order, then one line with the count of the others.
// The start's own line is written first, and its writer is made late, as on a busy machine: a
// batch of the log's that has not begun when the hold is asked for is no held writer, and would
// take the lines asked for meanwhile.
TEST(SavestateLog, LinesWhileTheFolderHangsAreKeptUpToTheBoundAndTheRestCounted) {
  constexpr int kBound = 256, kMore = 40;
  test_files::TempDir temp{"vantrel-log"};
  savestate_reset_for_tests();
  psx_write_worker_set_off_thread(true);
  const fs::path log = temp.path() / "writable-state.log";
  g_start_let_go = false;
  psx_write_worker_post(log.string(), "ahead of the start's line", [](std::string *, int *) {
    while (!g_start_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }, {});
  savestate_configure(temp.path().c_str(), 1, 0x80010000u, "scph1001", 0);
  ASSERT_TRUE(poll_until([&] { return fs::is_directory(temp.path() / "scph1001"); }, 60000));
  g_start_let_go = true;
  ASSERT_TRUE(psx_log_lines_wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  g_let_go = false;
  psx_write_worker_post(log.string(), "the hold", [](std::string *, int *) {
    while (!g_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }, {});
  testing::internal::CaptureStderr();
  for (int i = 0; i < kBound + kMore; ++i) savestate_diag("probe", i, "n=%d", i);
  const std::string held = read_text(log);
  g_let_go = true;
  const bool counted = poll_until([&] { return read_text(log).find("event=log_lines_lost") != std::string::npos; },
                                  60000);
  psx_write_worker_wait_for_tests(60000);
  psx_write_worker_set_off_thread(false);
  testing::internal::GetCapturedStderr();
  savestate_reset_for_tests();
  EXPECT_EQ(count_of(held, "event=probe"), 0u) << "lines were written on the caller's thread while the log was held";
  const std::string text = read_text(log);
  ASSERT_TRUE(counted) << text;
  EXPECT_EQ(count_of(text, "event=probe"), std::size_t(kBound));
  EXPECT_NE(text.find("event=log_lines_lost slot=-1 count=" + std::to_string(kMore) + " "), std::string::npos) << text;
  EXPECT_LT(text.find("event=probe slot=" + std::to_string(kBound - 1) + " "), text.find("event=log_lines_lost"));
  EXPECT_EQ(text.find("event=probe slot=" + std::to_string(kBound) + " "), std::string::npos) << "a line past the bound";
}

}  // namespace savestate_log_test
