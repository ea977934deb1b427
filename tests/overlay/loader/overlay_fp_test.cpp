// The call fingerprint log keeps the newest 65,536 calls and writes them oldest first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/crc32.h"
#include "overlay/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

TEST(OverlayFingerprintLog, RingKeepsTheNewestCallsAndDigestsLeaveOutRegisterZero) {
  overlay_fp_reset_for_tests();
  PsxCpuContext c{};
  OverlayRegsSnap before;
  overlay_regs_snap(&before, &c);
  // Register 0 does not count; hi and lo do.
  const u32 zero_digest = overlay_regs_crc(&c);
  // The context is otherwise all zero, so a digest that took in register 0 would change here.
  c.gpr[0] = 5;
  EXPECT_EQ(overlay_regs_crc(&c), zero_digest);
  c.gpr[0] = 0;
  c.lo = 1;
  u8 bytes[132] = {};
  bytes[128] = 1;
  // The expected input is 33 little-endian words: registers 1 to 31, hi, and lo as the last one.
  // lo = 1 therefore sets byte 128 of 132.
  EXPECT_EQ(overlay_regs_crc(&c), ~crc32_update(0xFFFFFFFFu, bytes, sizeof bytes));

  // Numbering starts at 0 after the reset, so 70,000 calls push out the first 70,000 - 65,536 =
  // 4,464 and leave 4464 to 69999.
  for (u32 i = 0; i < 70000; ++i) overlay_fp_log(0x80010000u + 4 * (i & 0xFF), &before, &c, i & 1);
  const fs::path file = fs::temp_directory_path() / ("fp_" + std::to_string(::getpid()) + ".json");
  EXPECT_EQ(overlay_loader_write_fp_file(file.c_str()), 65536);
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u);
  EXPECT_NE(text.rfind("{\"seq\":69999,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "]}]\n");
  fs::remove(file);
  // A file that cannot be created gives -1, which a caller can tell from a count of records.
  EXPECT_EQ(overlay_loader_write_fp_file("/nonexistent-dir/fp.json"), -1);
  overlay_fp_reset_for_tests();
}

}  // namespace
