// The overlay worker's thread: a failure is reported only when start-up joins it for the game,
// and leaving start-up early discards it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/startup/startup_overlay_worker.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// An executable folder so deep that even the fallback capture path is longer than the capture
// code accepts: the worker fails.
OverlayWorkerInputs failing_inputs(const fs::path &base) {
  fs::path deep = base;
  for (int i = 0; i < 8; ++i) deep /= std::string(100, 'd');
  fs::create_directories(deep);
  OverlayWorkerInputs in;
  in.exe_dir = deep;
  in.project_root = deep;
  in.game_id = "G";
  return in;
}

class StartupOverlayWorker : public ::testing::Test {
 protected:
  test_files::TempDir temp{"sow"};
  fs::path base = temp.path();
  void SetUp() override {
    unsetenv("PSX_OVERLAY_CAPTURES");
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
    ASSERT_FALSE(base.empty());
  }
};

TEST_F(StartupOverlayWorker, FailureIsReportedAtTheJoinForTheGame) {
  OverlayWorkerThread w;
  w.start(failing_inputs(base));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(w.join());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vantrel: overlay cache init failed: overlay capture path exceeds runtime limit\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(w.join()) << "a joined worker has nothing more to report";
}

TEST_F(StartupOverlayWorker, LeavingEarlyDiscardsTheFailure) {
  testing::internal::CaptureStderr();
  {
    OverlayWorkerThread w;
    w.start(failing_inputs(base));
    w.discard();
    EXPECT_TRUE(w.join());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("overlay cache init failed"), std::string::npos);
}

}  // namespace
