// Narrow accesses to the serial port reach the register at their own address.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "devices/sio.h"

TEST(MemorySioLanes, ByteAndHalfwordReachTheirOwnRegister) {
  sio_init();
  psx_write_half(0x1F801048u, 0x000Du);  // MODE
  psx_write_byte(0x1F80104Au, 0x00u);    // CTRL low byte, not MODE
  EXPECT_EQ(psx_read_half(0x1F801048u), 0x000Du);
  psx_write_half(0x1F80104Eu, 0x0088u);  // BAUD
  EXPECT_EQ(psx_read_half(0x1F80104Eu), 0x0088u);
  EXPECT_EQ(psx_read_byte(0x1F80104Eu), 0x88u);
  EXPECT_EQ(psx_read_byte(0x1F80104Fu), 0x00u);
  EXPECT_EQ(psx_read_half(0x1F801048u), 0x000Du) << "BAUD and CTRL stores must not reach MODE";
  // STAT's upper half is read in its own lane.
  EXPECT_EQ(psx_read_half(0x1F801046u), u16(psx_read_word(0x1F801044u) >> 16));
  EXPECT_EQ(psx_read_byte(0x1F801045u), u8(psx_read_word(0x1F801044u) >> 8));
}
