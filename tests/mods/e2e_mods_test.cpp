// Mods end to end: a guest program reads a patched file through the CD-ROM controller, and a
// main-executable patch changes a constant before the program's entry runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include "config/config_test_util.h"
#include "core/sha256.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_test_support.h"
#include "guest/guest_machine.h"
#include "guest/programs/cd_read.h"
#include "guest/programs/mod_const.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "mods_fixture.h"

namespace {

namespace fs = std::filesystem;
using config_test::TempDir;
using config_test::write_file;
using guest_machine::word;
using mods_test::hex_bytes;
using mods_test::ModBytes;

// Manifest digest fields are written as hex text, so the 32 raw bytes are turned into hex here.
std::string sha(const std::string &bytes) {
  u8 d[32];
  psx_sha256_compute(bytes.data(), bytes.size(), d);
  return hex_bytes(ModBytes(d, d + 32));
}

std::string file_text(const fs::path &p) { return config_test::read_file(p); }

// Both tests lay out mod packages on disk, initialize and commit the mod runtime, then boot a
// guest program and judge what it left in memory.
class ModsEndToEnd : public guest_machine::Machine {
 protected:
  TempDir dir;
  // The disc handle and the mod state are globals that outlive the fixture. The handle is nulled
  // after closing so nothing later uses or closes it again, and the base class is torn down last.
  void TearDown() override {
    cdrom_init(nullptr);
    iso_close(cdrom_internal::iso_handle);
    cdrom_internal::iso_handle = nullptr;
    VantrelV4::state().initialized = false;
    guest_machine::Machine::TearDown();
  }
  // The version folder is fixed, so a manifest written here must also say 1.0.0.
  fs::path package(const std::string &id) { return dir.path() / "mods" / "packages" / id / "1.0.0"; }
};

TEST_F(ModsEndToEnd, GuestReadsTheOverlaidSectorThroughTheCdRom) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const fs::path image = dir.path() / "disc.bin";
  cdrom_test::write_raw_image(image, 40);
  const std::string disc = file_text(image);
  // The file's bytes at user offset 100 of LBA 17 become the payload.
  const std::string payload = "translated text!";
  // User offsets count 2048 data bytes per sector, not the raw sector size: 17 * 2048 + 100 =
  // 34916.
  const std::uint64_t offset = 17 * 2048 + 100;
  write_file(package("tr") / "text.bin", payload);
  // User data starts 24 bytes into a raw sector, so the 16 bytes the payload replaces are raw
  // bytes 124 to 139. Their digest becomes the overlay's expected_sha256.
  const std::vector<u8> stock = cdrom_test::raw_sector(17);
  const std::string stock_bytes(reinterpret_cast<const char *>(stock.data()) + 24 + 100, payload.size());
  write_file(package("tr") / "manifest.toml",
             "format_version = 5\nid = \"tr\"\nversion = \"1.0.0\"\nname = \"T\"\n"
             "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + sha(disc) + "\"\n"
             "[[feature]]\nid = \"text\"\nname = \"Text\"\ndefault_enabled = true\n"
             "[[overlay]]\nfeature = \"text\"\ntarget = \"disc_user\"\noffset = " + std::to_string(offset) +
             "\nfile = \"text.bin\"\nsha256 = \"" + sha(payload) + "\"\nexpected_sha256 = \"" + sha(stock_bytes) + "\"\n");
  std::string error;
  ASSERT_TRUE(VantrelV4::mod_runtime_initialize((dir.path() / "mods").string(), "G", 0x80010000, "", &error)) << error;
  ASSERT_TRUE(VantrelV4::mod_runtime_commit(image.string(), &error)) << error;

  boot("cd_read.rom");
  cdrom_init(image.c_str());
  mod_runtime_enable_disc_patches();
  // Two sectors are read from LBA 16: the first is an untouched control, the second carries the
  // overlay.
  guest_machine::set_word(CD_READ_LBA_ADDR, 16);
  guest_machine::set_word(CD_READ_COUNT_ADDR, 2);
  guest_machine::set_word(CD_READ_MODE_ADDR, 0x80);
  ASSERT_TRUE(run(120));
  ASSERT_EQ(word(GUEST_RESULT_ADDR), CD_READ_OK);
  const u8 *ram = memory_get_ram_ptr();
  // The mask drops the segment bits of a guest address, leaving an index into RAM: 0x80010000
  // becomes 0x10000. It relies on the RAM size being a power of two.
  const u32 second = (CD_READ_DEST + CD_READ_STRIDE) & (PSX_RAM_SIZE - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ram + second + 100), payload.size()), payload);
  EXPECT_EQ(ram[second + 99], stock[24 + 99]) << "bytes around the overlay stay stock";
  const u32 first = CD_READ_DEST & (PSX_RAM_SIZE - 1);
  // The same offset in LBA 16 must still be stock, which catches an overlay applied to the wrong
  // sector or to both.
  EXPECT_EQ(std::memcmp(ram + first + 100, cdrom_test::raw_sector(16).data() + 24 + 100, payload.size()), 0);
}

// The constant's guest address and the program's entry, found in the EXE.
struct ConstSite {
  u32 address = 0;
  u32 entry = 0;
};

// Returns zeros when the EXE is shorter than its 0x800-byte header; the caller asserts on the
// address. EXPECT is used because ASSERT cannot return from a function with a value.
ConstSite find_constant() {
  std::vector<std::uint8_t> exe;
  EXPECT_TRUE(psx_guest_read("mod_const.exe", &exe));
  ConstSite site;
  if (exe.size() < 0x800) return site;
  u32 t_addr, pc0;
  std::memcpy(&pc0, exe.data() + 0x10, 4);
  std::memcpy(&t_addr, exe.data() + 0x18, 4);
  site.entry = pc0;
  const u32 magic = MOD_CONST_MAGIC;
  // The body at file offset 0x800 loads at t_addr, so a match at 0x810 lies at t_addr + 0x10. Only
  // aligned words are tried, and the last match wins.
  for (std::size_t i = 0x800; i + 4 <= exe.size(); i += 4)
    if (std::memcmp(exe.data() + i, &magic, 4) == 0) site.address = t_addr + static_cast<u32>(i - 0x800);
  return site;
}

TEST_F(ModsEndToEnd, MainExecutablePatchChangesAConstantBeforeTheProgramRuns) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const ConstSite site = find_constant();
  ASSERT_NE(site.address, 0u);
  struct Case {
    const char *name;
    std::string expected;
    u32 result;
  };
  // Holds the address in decimal, which goes into the manifest as an unquoted integer.
  char hexaddr[16];
  std::snprintf(hexaddr, sizeof hexaddr, "%u", site.address);
  char where[16];
  std::snprintf(where, sizeof where, "0x%08X", site.address + 3);  // the first differing guard byte
  // Guard and replacement are bytes in memory order: cdab3412 is the word 0x1234ABCD, and 0100feca
  // is 0xCAFE0001. In the second guard cd, ab and 34 match and 99 does not, hence the rejection at
  // address + 3.
  const Case cases[] = {
      {"guard holds", "cdab3412", 0xCAFE0001u},
      {"guard mismatch boots unmodified", "cdab3499", MOD_CONST_MAGIC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps one case's package and state from reaching the next.
    TempDir mods;
    write_file(mods.path() / "packages" / "k" / "1.0.0" / "manifest.toml",
               std::string("format_version = 5\nid = \"k\"\nversion = \"1.0.0\"\nname = \"K\"\n"
                           "[[target]]\ngame_id = \"*\"\n[[patch]]\ntarget = \"main_exe\"\naddress = ") +
                   hexaddr + "\nexpected = \"" + c.expected + "\"\nreplace = \"0100feca\"\n");
    write_file(mods.path() / "state.toml", "format_version = 2\n[[package]]\nid = \"k\"\nenabled = true\n");
    std::string error;
    ASSERT_TRUE(VantrelV4::mod_runtime_initialize(mods.path().string(), "G", site.entry, "", &error)) << error;
    ASSERT_TRUE(VantrelV4::mod_runtime_commit("", &error)) << error;
    boot("mod_const.rom");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool done = run(30);
    // Both captures are collected before the assertion on done, since a failed ASSERT returns at
    // once and would leave the streams captured.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(word(GUEST_RESULT_ADDR), c.result);
    const std::string fp = VantrelV4::state().plan.fingerprint;
    // An unchanged constant marks the rejected case, reported on stderr; the applied plan is
    // reported on stdout.
    if (c.result == MOD_CONST_MAGIC) {
      EXPECT_NE(err.find("vantrel: mod plan " + fp + " rejected at " + std::string(where) +
                         " (expected-byte guard failed; booting unmodified)\n"),
                std::string::npos)
          << err;
    } else {
      EXPECT_NE(out.find("vantrel: applied mod plan " + fp + "\n"), std::string::npos) << out;
    }
  }
}

}  // namespace
