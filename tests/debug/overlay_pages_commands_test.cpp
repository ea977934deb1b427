// Run-time code pages dumped to files, the CD-ROM DMA log and the event stepping switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/crc32.h"
#include "core/memory.h"
#include "devices/dma_diag.h"
#include "debug_test_support.h"
#include "scoped_env.h"

namespace fs = std::filesystem;

namespace {

// Prepares emulated RAM and the CD-ROM DMA log by direct calls, then checks what the debug server
// reports and writes for them. Each test gets its own temporary folder, with PSX_DEBUG_DUMP_DIR
// pointing at the dumps folder inside it, so a sibling folder can show whether a dump escaped. The
// marked pages, the DMA log and the stepping switch are shared with the server in the same process
// and outlive a single test.
class OverlayPageCommands : public testing::Test {
 protected:
  void SetUp() override {
    // This must come before the override below: the first call starts the server and sets
    // PSX_DEBUG_DUMP_DIR itself, which would replace this test's folder.
    port = dbg_test_server_port();
    // The process id keeps test programs running at the same time out of each other's folders.
    dir = fs::temp_directory_path() / ("psx_dbg_ovl_" + std::to_string(::getpid()));
    fs::create_directories(dir / "dumps");
    dump_dir.emplace("PSX_DEBUG_DUMP_DIR", (dir / "dumps").string());
  }
  void TearDown() override {
    dump_dir.reset();
    dirty_ram_reset_for_boot();
    // With an error_code, remove_all reports a failure through ec instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
  fs::path dir;
  std::optional<ScopedEnv> dump_dir;
};

TEST_F(OverlayPageCommands, DirtyRunsBecomeFilesNamedByTheirCrcInsideTheDumpFolder) {
  u8 *ram = memory_get_ram_ptr();
  for (u32 i = 0; i < 8192; ++i) ram[0x100000 + i] = static_cast<u8>(i * 7);
  // This run ends at 0x1FF000 + 4096 = 0x200000, the end of the 2 MiB main RAM, so it has to be
  // closed by the end of memory and not by an unmarked page. The factor 3 instead of 7 gives it
  // other contents than the first run.
  for (u32 i = 0; i < 4096; ++i) ram[0x1FF000 + i] = static_cast<u8>(i * 3);
  dirty_ram_mark_executable_range(0x100000u, 8192);
  dirty_ram_mark_executable_range(0x1FF000u, 4096);
  char first[16], last[16];
  std::snprintf(first, sizeof first, "%08X", crc32_compute(ram + 0x100000, 8192));
  std::snprintf(last, sizeof last, "%08X", crc32_compute(ram + 0x1FF000, 4096));

  // The folder ov/deep does not exist yet, so the command has to create both levels. The 8192
  // marked bytes come back as one region, and "file" is the bare name without the folder.
  const std::string r = req(R"({"cmd":"overlay_dump","id":1,"dir":"ov/deep"})");
  EXPECT_EQ(r, std::string("{\"id\":1,\"ok\":true,\"regions\":[{\"addr\":\"0x00100000\",\"size\":8192,\"crc32\":\"0x") + first +
                   "\",\"file\":\"" + first + ".bin\"},{\"addr\":\"0x001FF000\",\"size\":4096,\"crc32\":\"0x" + last +
                   "\",\"file\":\"" + last + ".bin\"}]}\n");
  EXPECT_EQ(fs::file_size(dir / "dumps" / "ov" / "deep" / (std::string(first) + ".bin")), 8192u);
  // A lower bound of 0x1FF000 leaves out the first run. Without "dir" the file goes to the
  // overlays folder, as the next check shows.
  EXPECT_EQ(req(R"({"cmd":"overlay_dump","id":2,"lo":"0x1FF000"})").find("0x00100000"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "dumps" / "overlays" / (std::string(last) + ".bin")));
  EXPECT_EQ(req(R"({"cmd":"overlay_dump","id":3,"lo":"0x200000"})"), "{\"id\":3,\"ok\":true,\"regions\":[]}\n");

  // Folders that lead out are refused and nothing is created outside.
  fs::create_directories(dir / "outside");
  fs::create_symlink(dir / "outside", dir / "dumps" / "link");
  // Covers a parent path, an absolute path, a symbolic link that leads out, a folder below that
  // link, and a path that goes down before it climbs out.
  const std::string refused[] = {"../outside", (dir / "outside").string(), "link", "link/sub", "a/../../outside"};
  for (const std::string &d : refused) {
    const std::string reply = req("{\"cmd\":\"overlay_dump\",\"id\":4,\"dir\":\"" + d + "\"}");
    EXPECT_NE(reply.find("\"ok\":false"), std::string::npos) << d << "\n" << reply;
  }
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  // The last refused path passes through "a", so the refusal has to come before any folder is
  // created.
  EXPECT_FALSE(fs::exists(dir / "dumps" / "a"));
}

TEST_F(OverlayPageCommands, DmaLogWindowAndEventStepping) {
  // Other tests may have added to the same log, so totals are checked relative to this value.
  const u32 before = cd_dma_log_get_total();
  cd_dma_log_append(150, 0x80100000u, 2048);
  cd_dma_log_append(151, 0x80100800u, 2048);
  const std::string two = req(R"({"cmd":"cd_read_log","id":1,"tail":2})");
  EXPECT_EQ(two, "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(before + 2) +
                     ",\"count\":2,\"entries\":[{\"lba\":150,\"dest\":\"0x80100000\",\"size\":2048},{\"lba\":151,"
                     "\"dest\":\"0x80100800\",\"size\":2048}]}\n");
  EXPECT_EQ(req(R"({"cmd":"cd_read_log","id":2,"tail":0})"),
            "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(before + 2) + ",\"count\":0,\"entries\":[]}\n");
  // The bounds 100 to 99 select nothing, yet count stays 2: it tells how many tail entries were
  // looked at, before the sector filter.
  EXPECT_EQ(req(R"({"cmd":"cd_read_log","id":3,"tail":2,"lba_lo":100,"lba_hi":99})"),
            "{\"id\":3,\"ok\":true,\"total\":" + std::to_string(before + 2) + ",\"count\":2,\"entries\":[]}\n");

  EXPECT_EQ(req(R"({"cmd":"overlay_native_event_granularity","id":4})"),
            "{\"id\":4,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n");
  EXPECT_EQ(req(R"({"cmd":"overlay_native_event_granularity","id":5,"mode":"conservative"})"),
            "{\"id\":5,\"ok\":true,\"event_granularity\":\"conservative\"}\n");
  // The mode is matched with its case. "Conservative" is therefore not conservative but selects
  // normal, which also turns off the switch set by the request before.
  EXPECT_EQ(req(R"({"cmd":"overlay_native_event_granularity","id":6,"mode":"Conservative"})"),
            "{\"id\":6,\"ok\":true,\"event_granularity\":\"normal\"}\n");
  EXPECT_EQ(g_event_step_conservative, 0);
}

}  // namespace
