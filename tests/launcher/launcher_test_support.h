#pragma once
// Shared helpers of the launcher tests: scratch folders and whole-file reads and writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/temp_dir.h"

inline std::string launcher_test_dir() {
  const std::filesystem::path d = test_files::scratch_dir("launcher");
  return d.empty() ? testing::TempDir() : d.string();
}

inline std::string launcher_test_read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void launcher_test_write(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}
