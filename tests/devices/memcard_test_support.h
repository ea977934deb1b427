#pragma once
// Temporary memory-card folders and file helpers for the card tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"

namespace memcard_test {

inline std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-card-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char *d = ::mkdtemp(buf.data());
  EXPECT_NE(d, nullptr);
  return d ? std::string(d) : std::string();
}

inline std::vector<u8> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::vector<u8> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A folder that is removed with everything in it when the test ends.
struct TempCardDir {
  std::string path = make_temp_dir();
  ~TempCardDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string card(int n) const { return path + "/card" + std::to_string(n) + ".mcd"; }
};

// Sets both ports up from the folder, swallowing the start-up report lines.
inline std::string init_cards(const std::string &dir, const MemcardSlotConfig *cfg = nullptr) {
  testing::internal::CaptureStdout();
  memcard_init_slots(dir.c_str(), cfg);
  return testing::internal::GetCapturedStdout();
}

}  // namespace memcard_test
