// Entry point of every test executable. ctest runs each test in its own process, many at once,
// so every process gets a scratch folder of its own (testing::TempDir() reads TEST_TMPDIR): fixed
// file names in tests can then never collide between processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/startup/startup_wiring.h"
#include "tests/temp_dir.h"

int main(int argc, char **argv) {
  // Tests that run the built programs or read the sources find them here.
  setenv("PSX_SOURCE_DIR", PSX_TEST_SOURCE_DIR, 0);
  setenv("PSX_BINARY_DIR", PSX_TEST_BINARY_DIR, 0);
  const test_files::TempDir scratch("psx_test");
  if (!scratch.path().empty()) setenv("TEST_TMPDIR", scratch.path().c_str(), 1);
  // Every test program builds machines: the core reaches the subsystems above it through tables
  // that machine construction fills.
  startup_wire_machine();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
