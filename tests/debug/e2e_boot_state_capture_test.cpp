// The game-start actions in the running program: with a boot-state capture asked for, the
// program writes the machine's state when the game's entry is first dispatched, and that state
// loads in a later run and runs on to what the uninterrupted run computed.
#include "e2e_runtime.h"

namespace {

uint32_t le32(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

class BootStateCapture : public ::testing::Test {
 protected:
  test_files::TempDir temp{"psx_bsc_e2e"};
  fs::path project = temp.path();

  void SetUp() override { ASSERT_FALSE(project.empty()); }

  // A game made of a guest program whose entry (the game start) is given.
  void write_game(const std::string &program, uint32_t entry, const std::string &id) {
    fs::copy_file(psx_guest_path((program + ".exe").c_str()), project / (program + ".exe"));
    char text[320];
    std::snprintf(text, sizeof text,
                  "[game]\nname = \"Boot\"\nid = \"%s\"\nexe = \"%s.exe\"\nentry_pc = \"0x%08X\"\n"
                  "[recompiler]\nseeds = \"seeds.txt\"\n",
                  id.c_str(), program.c_str(), entry);
    std::ofstream(project / "game.toml") << text;
    std::ofstream(project / "disc.iso", std::ios::binary) << std::string(16 * 2048, '\0');
  }

  std::vector<std::string> args(const std::string &program, int port) const {
    return {"--headless", "--bios", psx_guest_path((program + ".rom").c_str()), "--game",
            (project / "game.toml").string(), "--disc", (project / "disc.iso").string(), "--debug-port",
            std::to_string(port)};
  }
};

bool wait_for_word(int port, uint32_t addr, uint32_t value, int timeout_ms) {
  const auto t0 = Clock::now();
  while (ms_since(t0) < timeout_ms) {
    if (ram_word(port, addr) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Waits until the staged save or load after generation `after` has finished; its last_ok.
std::string wait_savestate(int port, long after) {
  const auto t0 = Clock::now();
  std::string r;
  while (ms_since(t0) < 60000) {
    r = request(port, "{\"cmd\":\"savestate_status\",\"id\":7}");
    if (number_field(r, "generation") > after && field(r, "pending") == "0") return field(r, "last_ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "<timeout: " + r + ">";
}

TEST_F(BootStateCapture, GameStartWritesTheCapture) {
  REQUIRE_PRODUCT();
  // vblank.rom's main() is the game's entry: the start-up code calls it once.
  const uint32_t entry = guest_elf_symbol("vblank.elf", "main");
  ASSERT_NE(entry, 0u);
  write_game("vblank", entry, "BSC-TEST");
  const fs::path capture = project / "boot.state";

  // vblank.rom never reports done; a few frames of its count are enough.
  Runtime rt;
  const int port = free_port();
  ASSERT_TRUE(rt.start(args("vblank", port), {"PSX_BOOT_STATE_CAPTURE=" + capture.string()}));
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
  rt.terminate();
  EXPECT_EQ(rt.wait_exit(60000), 0) << rt.both();

  ASSERT_TRUE(fs::exists(capture)) << rt.both();
  const std::string state = slurp(capture);
  ASSERT_GE(state.size(), 36u);
  EXPECT_EQ(state.substr(0, 4), "BXSP");
  EXPECT_EQ(le32(state, 12), entry) << "the header names the game's entry";
}

// The capture is the machine at the game's entry: put in a save-state slot of a later run of the
// same game, it loads through the debug server and the guest computes its result again from
// there, the same as the run that was never interrupted.
TEST_F(BootStateCapture, CaptureLoadsAndRunsOnToTheUninterruptedResult) {
  REQUIRE_PRODUCT();
  // The EXE's entry, which the boot ROM's loader calls as the BIOS would, is the game start.
  const uint32_t entry = GUEST_TEXT_ADDR;
  ASSERT_EQ(guest_elf_symbol("checksum.elf", "_start"), entry);
  write_game("checksum", entry, "BSC-LOAD");
  const fs::path capture = project / "boot.state";

  uint32_t uninterrupted = 0;
  {
    Runtime rt;
    const int port = free_port();
    ASSERT_TRUE(rt.start(args("checksum", port), {"PSX_BOOT_STATE_CAPTURE=" + capture.string()}));
    ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"))
        << rt.both();
    ASSERT_TRUE(wait_for_word(port, GUEST_DONE_ADDR, GUEST_DONE_MAGIC, 60000)) << rt.both();
    uninterrupted = ram_word(port, GUEST_RESULT_ADDR);
    rt.terminate();
    EXPECT_EQ(rt.wait_exit(60000), 0) << rt.both();
  }
  ASSERT_NE(uninterrupted, 0u);
  ASSERT_NE(uninterrupted & 0xFFF00000u, 0xBAD00000u);
  ASSERT_TRUE(fs::exists(capture));

  Runtime rt;
  const int port = free_port();
  ASSERT_TRUE(rt.start(args("checksum", port)));
  ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"))
      << rt.both();
  ASSERT_TRUE(wait_for_word(port, GUEST_DONE_ADDR, GUEST_DONE_MAGIC, 60000)) << rt.both();
  // A save names the slot's file; the capture then takes its place.
  long generation = number_field(request(port, "{\"cmd\":\"savestate_status\",\"id\":7}"), "generation");
  ASSERT_EQ(request(port, "{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\",\"slot\":0}"),
            "{\"id\":1,\"ok\":true,\"op\":\"save\",\"slot\":0}\n")
      << rt.both();
  ASSERT_EQ(wait_savestate(port, generation), "1") << rt.both();
  fs::path slot;
  for (const auto &e : fs::recursive_directory_iterator(rt.dir()))
    if (e.path().filename().string().find("_slot00.pst") != std::string::npos) slot = e.path();
  ASSERT_FALSE(slot.empty()) << rt.both();
  fs::copy_file(capture, slot, fs::copy_options::overwrite_existing);

  // What the first computation left is wiped: only a run from the loaded state can put it back.
  for (uint32_t a : {GUEST_RESULT_ADDR, GUEST_DONE_ADDR})
    for (uint32_t b = 0; b < 4; ++b) ASSERT_TRUE(write_byte(port, a + b, 0));
  generation = number_field(request(port, "{\"cmd\":\"savestate_status\",\"id\":7}"), "generation");
  ASSERT_EQ(request(port, "{\"cmd\":\"savestate\",\"id\":2,\"op\":\"load\",\"slot\":0}"),
            "{\"id\":2,\"ok\":true,\"op\":\"load\",\"slot\":0}\n")
      << rt.both();
  EXPECT_EQ(wait_savestate(port, generation), "1") << rt.both();
  char resumed[128];
  std::snprintf(resumed, sizeof resumed, "savestate: LOADED slot 0 (slot 1 on screen) -> resuming pc=0x%08X", entry);
  EXPECT_TRUE(has(rt.err(), resumed)) << rt.both();
  ASSERT_TRUE(wait_for_word(port, GUEST_DONE_ADDR, GUEST_DONE_MAGIC, 60000)) << rt.both();
  EXPECT_EQ(ram_word(port, GUEST_RESULT_ADDR), uninterrupted) << rt.both();
}

}  // namespace
