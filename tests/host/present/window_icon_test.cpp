// The window icon: where it is looked for, and which files give no icon.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "host/present/window_setup.h"

namespace {

// Deletes what an earlier run left under the same name, so a test that expects a missing file or
// no icon can't be misled by old files. The name goes into a single-quoted shell command, so it
// must not contain a quote.
std::string fresh_dir(const char *name) {
  const std::string d = testing::TempDir() + name;
  std::system(("rm -rf '" + d + "'").c_str());
  mkdir(d.c_str(), 0755);
  return d;
}

// Returns void because ASSERT_NE needs that; a failed open leaves only this helper, and the
// calling test runs on.
void write_file(const std::string &path, const std::string &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string exe_folder() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  // Cuts from the last slash on: /b/tests/icon_test gives /b/tests.
  return p.substr(0, p.rfind('/'));
}

TEST(WindowIcon, CandidatesInOrderAndOnlyRegularFiles) {
  const std::string base = fresh_dir("icon_base");
  EXPECT_EQ(psx_window_icon_find(base), "") << "no icon anywhere";
  mkdir((base + "/assets").c_str(), 0755);
  mkdir((base + "/assets/vantrel.png").c_str(), 0755);  // a folder of that name
  EXPECT_EQ(psx_window_icon_find(base), "") << "a folder is not an icon";
  write_file(base + "/vantrel.png", "x");
  EXPECT_EQ(psx_window_icon_find(base), base + "/vantrel.png") << "the folder is skipped";
  // The empty folder must go first, or the file could not be opened under its name. Both
  // candidates are then regular files, so the result shows their order.
  rmdir((base + "/assets/vantrel.png").c_str());
  write_file(base + "/assets/vantrel.png", "y");
  EXPECT_EQ(psx_window_icon_find(base), base + "/assets/vantrel.png") << "assets/ wins over the file beside it";
}

TEST(WindowIcon, TheShippedIconIsFoundBesideTheBuildAndDecodes) {
  // Test programs live one folder below the executables; the icon is copied beside those.
  const std::string path = psx_window_icon_find(exe_folder());
  ASSERT_NE(path, "") << "assets/vantrel.png is shipped in the build folder";
  SDL_Surface *s = psx_window_icon_surface(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 64);
  EXPECT_EQ(s->h, 64);
  // The surface belongs to the caller, who must free it.
  SDL_FreeSurface(s);
}

TEST(WindowIcon, EmptyOrUndecodableFilesGiveNoIcon) {
  const std::string base = fresh_dir("icon_bad");
  write_file(base + "/empty.png", "");
  write_file(base + "/text.png", "not an image at all");
  EXPECT_EQ(psx_window_icon_surface((base + "/empty.png").c_str()), nullptr);
  EXPECT_EQ(psx_window_icon_surface((base + "/text.png").c_str()), nullptr);
  EXPECT_EQ(psx_window_icon_surface((base + "/missing.png").c_str()), nullptr);
}

}  // namespace
