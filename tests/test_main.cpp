// Entry point of every test executable. ctest runs each test in its own process, many at once,
// so every process gets a scratch folder of its own (testing::TempDir() reads TEST_TMPDIR): fixed
// file names in tests can then never collide between processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/startup/startup_wiring.h"

int main(int argc, char **argv) {
  // Tests that run the built programs or read the sources find them here.
  setenv("PSX_SOURCE_DIR", PSX_TEST_SOURCE_DIR, 0);
  setenv("PSX_BINARY_DIR", PSX_TEST_BINARY_DIR, 0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "psx_test_XXXXXX").string();
  const char *made = mkdtemp(tmpl.data());
  if (made) setenv("TEST_TMPDIR", made, 1);
  // Every test program builds machines: the core reaches the subsystems above it through tables
  // that machine construction fills.
  startup_wire_machine();
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  if (made) {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  }
  return rc;
}
