// Every test program works in a scratch folder of its own, which it removes when it ends
// (tests/test_main.cpp): the temporary files of the tests, of gtest and of the programs the tests
// start all land there, so that a test run leaves the system's temporary folder as it found it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The first line a command prints.
std::string first_line_of(const char *command) {
  std::string line;
  if (FILE *p = popen(command, "r")) {
    char buf[512];
    if (std::fgets(buf, sizeof buf, p)) line = buf;
    pclose(p);
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(TestScratch, EveryTemporaryFileOfTheRunLandsInTheProgramsOwnFolder) {
  const char *scratch = std::getenv("TEST_TMPDIR");
  ASSERT_TRUE(scratch && *scratch);
  ASSERT_TRUE(fs::is_directory(scratch)) << scratch;
  EXPECT_NE(fs::path(scratch).parent_path(), fs::path(scratch));
  // The tests' own folders, gtest's, and those of the programs the tests start.
  const char *tmpdir = std::getenv("TMPDIR");
  EXPECT_STREQ(tmpdir ? tmpdir : "(unset)", scratch);
  EXPECT_EQ(fs::temp_directory_path(), fs::path(scratch));
  EXPECT_EQ(testing::TempDir(), std::string(scratch) + "/");
  const std::string made = first_line_of("mktemp");
  EXPECT_EQ(fs::path(made).parent_path(), fs::path(scratch)) << made;
  std::error_code ec;
  fs::remove(made, ec);
}

// A death test run in a fresh process of the program works in the folder of the process that
// started it: it ends without coming back to remove a folder of its own.
TEST(TestScratch, ADeathTestInAFreshProcessWorksInItsStartersFolder) {
  const std::string scratch = std::getenv("TEST_TMPDIR") ? std::getenv("TEST_TMPDIR") : "";
  ASSERT_FALSE(scratch.empty());
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const char *mine = std::getenv("TEST_TMPDIR");
        std::fprintf(stderr, "scratch=%s tmpdir=%s\n", mine ? mine : "", std::getenv("TMPDIR"));
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("scratch=" + scratch + " tmpdir=" + scratch + "\n"));
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
