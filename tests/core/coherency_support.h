#pragma once
// Helpers for the code-coherency and mod-arena tests: a booted bus, and checks that must run in
// a fresh copy of the test program (environment switches read once, arenas that never shrink).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "core/memory.h"
#include "memory_test_support.h"

// The ROM used by these tests: byte i holds (i * 7 + 3) & 0xFF, so any copied range is known.
inline u8 coherency_rom_byte(u32 off) { return u8(off * 7 + 3); }

inline const std::string &coherency_rom_path() {
  static const std::string path = [] {
    std::vector<u8> img(PSX_BIOS_SIZE);
    for (u32 i = 0; i < PSX_BIOS_SIZE; ++i) img[i] = coherency_rom_byte(i);
    return memory_test_write_file("coherency_rom.bin", img);
  }();
  return path;
}

// Death tests re-execute the program instead of forking, so the child starts with every switch
// unread and every arena empty.
class FreshProcessDeathTests {
 public:
  FreshProcessDeathTests() : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~FreshProcessDeathTests() { GTEST_FLAG_SET(death_test_style, saved_); }

 private:
  std::string saved_;
};

// Ends a child with status 0 when every check held; the first failure is named on stderr.
struct ChildChecks {
  const char *failed = nullptr;
  void check(bool ok, const char *what) {
    if (!ok && !failed) failed = what;
  }
  [[noreturn]] void finish() const {
    if (failed) std::fprintf(stderr, "child check failed: %s\n", failed);
    std::fflush(stderr);
    std::_Exit(failed ? 1 : 0);
  }
};
