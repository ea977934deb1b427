#pragma once
// Tests' temporary folders, all made here: a test's own, removed with what it holds when the test
// is done, and, for a helper that hands out a path rather than a scope, one that lasts as long as
// the test program.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_files {

class TempDir {
 public:
  // The folder is made under the system's temporary folder, its name starting with `tag`; the
  // path is empty when it could not be made.
  explicit TempDir(const std::string &tag = "psx_test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (tag + "_XXXXXX")).string();
    if (char *made = ::mkdtemp(tmpl.data())) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A folder in the test program's scratch folder (TEST_TMPDIR, which tests/test_main.cpp makes and
// removes when the program ends), its name starting with `tag`; empty when it could not be made.
inline std::filesystem::path scratch_dir(const std::string &tag) {
  const char *scratch = std::getenv("TEST_TMPDIR");
  const std::filesystem::path in = scratch && *scratch ? std::filesystem::path(scratch)
                                                       : std::filesystem::temp_directory_path();
  std::string tmpl = (in / (tag + "_XXXXXX")).string();
  const char *made = ::mkdtemp(tmpl.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

}  // namespace test_files
