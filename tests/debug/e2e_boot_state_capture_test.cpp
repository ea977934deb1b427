// The game-start actions in the running program: with a boot-state capture asked for, the
// program writes the machine's state when the game's entry is first dispatched.
#include "e2e_runtime.h"

namespace {

uint32_t le32(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

TEST(BootStateCapture, GameStartWritesTheCapture) {
  REQUIRE_PRODUCT();
  std::string tmpl = (fs::temp_directory_path() / "psx_bsc_e2e_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path project = tmpl;
  // vblank.rom's main() is the game's entry: the start-up code calls it once.
  const uint32_t entry = guest_elf_symbol("vblank.elf", "main");
  ASSERT_NE(entry, 0u);
  fs::copy_file(psx_guest_path("vblank.exe"), project / "vblank.exe");
  char text[256];
  std::snprintf(text, sizeof text,
                "[game]\nname = \"Boot\"\nid = \"BSC-TEST\"\nexe = \"vblank.exe\"\nentry_pc = \"0x%08X\"\n"
                "[recompiler]\nseeds = \"seeds.txt\"\n",
                entry);
  std::ofstream(project / "game.toml") << text;
  std::ofstream(project / "disc.iso", std::ios::binary) << std::string(16 * 2048, '\0');
  const fs::path capture = project / "boot.state";

  // vblank.rom never reports done; a few frames of its count are enough.
  Runtime rt;
  const int port = free_port();
  ASSERT_TRUE(rt.start({"--headless", "--bios", psx_guest_path("vblank.rom"), "--game", (project / "game.toml").string(),
                        "--disc", (project / "disc.iso").string(), "--debug-port", std::to_string(port)},
                       {"PSX_BOOT_STATE_CAPTURE=" + capture.string()}));
  ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"))
      << rt.both();
  const auto t0 = Clock::now();
  uint32_t frames = 0;
  while (ms_since(t0) < 60000 && rt.alive()) {
    frames = ram_word(port, GUEST_VBLANK_COUNT_ADDR);
    if (frames != 0xFFFFFFFFu && frames >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(frames, 3u) << rt.both();
  kill(rt.pid(), SIGTERM);
  EXPECT_EQ(rt.wait_exit(60000), 0) << rt.both();

  ASSERT_TRUE(fs::exists(capture)) << rt.both();
  const std::string state = slurp(capture);
  ASSERT_GE(state.size(), 36u);
  EXPECT_EQ(state.substr(0, 4), "BXSP");
  EXPECT_EQ(le32(state, 12), entry) << "the header names the game's entry";
  std::error_code ec;
  fs::remove_all(project, ec);
}

}  // namespace
