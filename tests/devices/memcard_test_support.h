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
#include "tests/temp_dir.h"

namespace memcard_test {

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
  test_files::TempDir dir{"vantrel-card"};
  std::string path = dir.path().string();
  std::string card(int n) const { return path + "/card" + std::to_string(n) + ".mcd"; }
};

// Sets both ports up from the folder, swallowing the start-up report lines: those of a card created
// come when its file is written, which the flush waits for.
inline std::string init_cards(const std::string &dir, const MemcardSlotConfig *cfg = nullptr) {
  testing::internal::CaptureStdout();
  memcard_init_slots(dir.c_str(), cfg);
  memcard_flush_all();
  return testing::internal::GetCapturedStdout();
}

}  // namespace memcard_test
