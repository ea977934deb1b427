/*
 * Feeds the guest's terminal output one byte at a time and checks both places it ends up: finished
 * lines on standard error, and a ring of the raw bytes read back by snapshot. That state belongs
 * to the whole process and an unfinished line waits for later bytes, so each test resets it before
 * feeding.
 */
#include "core/tty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string feed(const std::string &s) {
  testing::internal::CaptureStderr();
  for (char c : s) psx_guest_tty_putchar(c);
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(GuestTty, CarriageReturnDroppedFromLineButKeptInRing) {
  psx_guest_tty_reset();
  EXPECT_EQ(feed("AB\r\nC"), "tty: AB\n");
  u8 buf[16];
  u64 total = 0;
  ASSERT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 5u);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "AB\r\nC");
  // The pending C starts the next line.
  EXPECT_EQ(feed("\n"), "tty: C\n");
}

TEST(GuestTty, LongLineSplitsAt256) {
  psx_guest_tty_reset();
  const std::string out = feed(std::string(300, 'x'));
  EXPECT_EQ(out, "tty: " + std::string(256, 'x') + "\n");
  EXPECT_EQ(feed("\n"), "tty: " + std::string(44, 'x') + "\n");
}

// The ring holds 65,536 bytes, so of 70,000 the first 4,464 are lost: the snapshot starts with
// byte 4,464 (value 112) and ends with byte 69,999 (value 111). The total still counts the lost
// ones.
TEST(GuestTty, SnapshotKeepsNewestBytesOldestFirst) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  for (u32 i = 0; i < 70000; ++i) psx_guest_tty_putchar(int(i & 0x7F) | 0x100);  // only the low 8 bits count
  testing::internal::GetCapturedStderr();
  std::vector<u8> buf(100000);
  u64 total = 0;
  ASSERT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 65536u);
  EXPECT_EQ(total, 70000u);
  EXPECT_EQ(buf[0], u8(4464 & 0x7F));
  EXPECT_EQ(buf[65535], u8(69999 & 0x7F));
  // A null buffer only reports.
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, nullptr), 10u);
}

TEST(GuestTty, SnapshotLargerThanStream) {
  psx_guest_tty_reset();
  feed("xyz");
  u8 buf[10];
  EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, nullptr), 3u);
  EXPECT_EQ(buf[0], 'x');
  psx_guest_tty_reset();
}
