#pragma once
// Where host tests find the guest test programs (built by tests/guest/CMakeLists.txt) and
// what a correct run of them leaves behind.
#include "guest/guest_rt.h"
#include "guest/programs/checksum.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef PSX_GUEST_DIR
#define PSX_GUEST_DIR ""
#endif
#ifndef PSX_GUEST_AVAILABLE
#define PSX_GUEST_AVAILABLE 0
#endif

// Path of a built guest file: "checksum.rom", "checksum.exe", "vblank.rom", "tty.rom", ...
inline std::string psx_guest_path(const char *name) {
  return std::string(PSX_GUEST_DIR) + "/" + name;
}

// Whole file into `out`; false when it is missing or unreadable.
inline bool psx_guest_read(const char *name, std::vector<std::uint8_t> *out) {
  std::FILE *f = std::fopen(psx_guest_path(name).c_str(), "rb");
  if (!f) return false;
  out->clear();
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The word checksum.rom's main() returns, computed on the host from the same source.
inline std::uint32_t psx_guest_checksum_expected() {
  std::uint32_t table[CHECKSUM_TABLE_LEN];
  return checksum_run(table);
}

// In a test body: skip with a clear message when the guest programs were not built.
#define PSX_REQUIRE_GUEST_PROGRAMS()                                                        \
  do {                                                                                      \
    if (!PSX_GUEST_AVAILABLE)                                                               \
      GTEST_SKIP() << "guest test programs not built: mipsel-linux-gnu-gcc was not found "  \
                      "at configure time (install gcc-mipsel-linux-gnu)";                   \
  } while (0)
