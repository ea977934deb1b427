#pragma once
// A folder laid out like the running system's /proc and /sys, for the readers of what of the host
// the process may use (they take the folder as the root of every path they read).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/temp_dir.h"

namespace test_files {

struct FakeSystem {
  TempDir dir{"psx_fake_system"};
  const std::string root = dir.path().string();

  void put(const std::string &path, const std::string &text) const {
    const std::filesystem::path p = root + path;
    std::filesystem::create_directories(p.parent_path());
    std::FILE *f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
};

}  // namespace test_files
