/*
 * Builds disc images whose bytes can be computed from sector and offset, and drives the controller
 * through its four ports. Each port access first brings the devices up to the current cycle, so a
 * test sees the state due at that moment. The port helpers select a register index and leave it at
 * 0.
 */
#include "cdrom_test_support.h"

#include <fstream>

#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/dma.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

namespace cdrom_test {

namespace {

constexpr u32 CDROM_PORT_BASE = 0x1F801800u;

u8 bcd(u32 v) { return static_cast<u8>((v / 10) * 16 + v % 10); }

void write_bytes(const fs::path &path, const std::vector<u8> &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The i >> 8 term stops the pattern repeating every 256 bytes: in sector 5, byte 0 is 35 and byte
// 256 is 36.
u8 user_byte(u32 lba, u32 i) { return static_cast<u8>(lba * 7 + i * 13 + (i >> 8)); }

std::vector<u8> raw_sector(u32 lba, u8 submode) {
  std::vector<u8> s(2352, 0);
  s[0] = 0x00;
  for (int i = 1; i <= 10; i++) s[i] = 0xFF;
  // Disc time starts two seconds (150 sectors) before LBA 0, so lba 3 becomes 153, or 00:02:03.
  const u32 a = lba + 150;
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = 2;
  const u8 sub[4] = {1, 2, submode, 0};
  for (int i = 0; i < 4; i++) s[16 + i] = s[20 + i] = sub[i];
  for (u32 i = 0; i < 2048; i++) s[24 + i] = user_byte(lba, i);
  // A non-zero filler stands where the checksum and parity go, so whole-sector reads have a tail
  // to compare.
  for (u32 i = 2072; i < 2352; i++) s[i] = static_cast<u8>(0xE0 ^ i);
  return s;
}

void write_raw_image(const fs::path &path, u32 sectors) {
  std::vector<u8> bytes;
  for (u32 lba = 0; lba < sectors; lba++) {
    const std::vector<u8> s = raw_sector(lba);
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  write_bytes(path, bytes);
}

void write_cooked_image(const fs::path &path, u32 sectors) {
  std::vector<u8> bytes;
  for (u32 lba = 0; lba < sectors; lba++)
    for (u32 i = 0; i < 2048; i++) bytes.push_back(user_byte(lba, i));
  write_bytes(path, bytes);
}

void CdromTest::SetUp() {
  raw_image = dir / "game.bin";
  write_raw_image(raw_image, 64);
  boot(raw_image.c_str());
}

void CdromTest::TearDown() {
  cdrom_init(nullptr);
  iso_close(cdrom_internal::iso_handle);
  cdrom_internal::iso_handle = nullptr;
  // Tests write this budget directly, so it is put back for the next one.
  cdrom_internal::g_instant_max_per_frame = 32;
}

void CdromTest::boot(const char *image) {
  psx_cycles_reset_for_boot();
  interrupts_init();
  dma_init();
  cdrom_init(image);
}

void CdromTest::run(u64 cycles) {
  while (cycles > 0) {
    // The step is 32 bits wide, so longer runs are split into chunks.
    const u32 step = cycles > 0x10000000u ? 0x10000000u : static_cast<u32>(cycles);
    psx_advance_cycles_slow(step);
    cycles -= step;
  }
  psx_devices_service_to_now();
}

u64 CdromTest::now() const { return psx_cycle_count; }

u8 CdromTest::port_read(u32 port) {
  psx_devices_service_to_now();
  return static_cast<u8>(cdrom_read(CDROM_PORT_BASE + port));
}

void CdromTest::port_write(u32 port, u8 value) {
  psx_devices_service_to_now();
  cdrom_write(CDROM_PORT_BASE + port, value);
}

void CdromTest::command(u8 cmd, std::initializer_list<u8> params) {
  port_write(0, 0);
  // Parameters must be queued before the command byte, which starts the command.
  for (u8 p : params) port_write(2, p);
  port_write(1, cmd);
}

std::vector<u8> CdromTest::response() {
  std::vector<u8> out;
  port_write(0, 0);
  while (port_read(0) & 0x20) out.push_back(port_read(1));
  return out;
}

u8 CdromTest::irq_type() {
  port_write(0, 1);
  const u8 v = port_read(3);
  port_write(0, 0);
  return v & 0x1F;
}

void CdromTest::ack(u8 bits) {
  port_write(0, 1);
  port_write(3, bits);
  port_write(0, 0);
}

bool CdromTest::line2_raised() const { return (i_stat & (1u << PSX_IRQ_CDROM)) != 0; }

// The CPU-side latch is separate from the controller's flags, so ack() does not clear it.
void CdromTest::clear_line2() { i_stat &= ~(1u << PSX_IRQ_CDROM); }

}  // namespace cdrom_test
