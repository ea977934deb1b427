// Entry point of every test executable. ctest runs each test in its own process, many at once,
// so every process gets a scratch folder of its own (testing::TempDir() reads TEST_TMPDIR): fixed
// file names in tests can then never collide between processes. TMPDIR names it too, so that every
// temporary file of the tests and of the programs they start lands there and goes with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "host/startup/startup_wiring.h"
#include "host/xvfb_support.h"
#include "tests/temp_dir.h"

int main(int argc, char **argv) {
  // Run from a desktop's terminal, a test must not open its windows on the user's screen or type
  // into the window that has the user's focus: window tests start displays of their own
  // (host/xvfb_support.h), and without one nothing reaches a display at all. A test body run in
  // a process of its own keeps the display its parent test started.
  if (!xvfb_display_is_the_tests_own()) unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Tests that run the built programs or read the sources find them here.
  setenv("PSX_SOURCE_DIR", PSX_TEST_SOURCE_DIR, 0);
  setenv("PSX_BINARY_DIR", PSX_TEST_BINARY_DIR, 0);
  // A death test run in a fresh process of this program ends without coming back here: it works in
  // the folder of the process that started it, which removes it.
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i) death_test_child |= std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
  const char *inherited = std::getenv("TEST_TMPDIR");
  const bool reuse = death_test_child && inherited && *inherited;
  std::optional<test_files::TempDir> scratch;
  if (!reuse) scratch.emplace("psx_test");
  if (scratch && !scratch->path().empty()) {
    // A test that runs a program as another user (the superuser's tests run it as nobody) opens
    // its own folder to that user: the way there, through this folder, is open too, unlisted.
    std::error_code ec;
    std::filesystem::permissions(scratch->path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 ec);
    setenv("TEST_TMPDIR", scratch->path().c_str(), 1);
    setenv("TMPDIR", scratch->path().c_str(), 1);
  }
  // Every test program builds machines: the core reaches the subsystems above it through tables
  // that machine construction fills.
  startup_wire_machine();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
