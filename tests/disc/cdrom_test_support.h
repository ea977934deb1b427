#pragma once
// Test bench for the CD-ROM controller: small disc images written to a temp folder, the guest
// clock driven through the real device catch-up, and the ports used as the guest uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "tests/temp_dir.h"

namespace cdrom_test {

namespace fs = std::filesystem;

// User-data byte i of sector lba of the test images.
u8 user_byte(u32 lba, u32 i);
// A raw Mode 2 Form 1 sector: sync, BCD header for lba (+150), subheader, user data.
std::vector<u8> raw_sector(u32 lba, u8 submode = 0x08);
// Writes a raw 2,352-byte-sector image or a cooked 2,048-byte-sector image of n sectors.
void write_raw_image(const fs::path &path, u32 sectors);
void write_cooked_image(const fs::path &path, u32 sectors);

class CdromTest : public ::testing::Test {
 protected:
  test_files::TempDir temp{"cdrom_test"};
  fs::path dir = temp.path();
  fs::path raw_image;

  void SetUp() override;
  void TearDown() override;

  // Resets the clock and the devices the controller talks to, then the controller.
  void boot(const char *image);

  // Runs the guest clock n cycles forward, every device caught up afterwards.
  void run(u64 cycles);
  u64 now() const;

  u8 port_read(u32 port);
  void port_write(u32 port, u8 value);
  void command(u8 cmd, std::initializer_list<u8> params = {});
  std::vector<u8> response();
  u8 irq_type();
  void ack(u8 bits = 0x1F);
  bool line2_raised() const;
  void clear_line2();
};

}  // namespace cdrom_test
