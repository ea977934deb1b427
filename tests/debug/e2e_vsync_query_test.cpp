// VSync-query emulation in the running program: a guest waits for ten vblanks by polling its
// VSync(-1) routine, which game.toml describes. The stand-in offers every call of the routine to
// the emulation, as translated code would; the wait ends with the same result either way.
#include "e2e_runtime.h"
#include "guest/programs/vsync_wait.h"

namespace {

class VsyncQueryRun : public ::testing::Test {
 protected:
  test_files::TempDir temp{"psx_vsq_e2e"};
  fs::path project = temp.path();

  void SetUp() override { ASSERT_FALSE(project.empty()); }

  // game.toml for the program, with the routine's table when given its entry.
  void write_game(uint32_t routine) {
    fs::copy_file(psx_guest_path("vsync_wait.exe"), project / "vsync_wait.exe", fs::copy_options::overwrite_existing);
    std::string text =
        "[game]\nname = \"VSync wait\"\nid = \"VSQ-TEST\"\nexe = \"vsync_wait.exe\"\n"
        "[recompiler]\nseeds = \"seeds.txt\"\n";
    if (routine != 0) {
      char table[512];
      std::snprintf(table, sizeof table,
                    "[load_accel.vsync_query]\nfunc = \"0x%08X\"\ncounter_addr = \"0x%08X\"\n"
                    "gpustat_ptr_addr = \"0x%08X\"\ntimer1_ptr_addr = \"0x%08X\"\ntimer1_cache_addr = \"0x%08X\"\n",
                    routine, VSYNC_COUNTER_ADDR, VSYNC_GPUSTAT_PTR_ADDR, VSYNC_TIMER1_PTR_ADDR, VSYNC_CACHE_ADDR);
      text += table;
    }
    std::ofstream(project / "game.toml") << text;
    // The program needs a disc to start; this one is never read.
    std::ofstream(project / "disc.iso", std::ios::binary) << std::string(16 * 2048, '\0');
  }

  GuestRun run() {
    return run_guest_to_done({"--headless", "--bios", psx_guest_path("vsync_wait.rom"), "--game",
                              (project / "game.toml").string(), "--disc", (project / "disc.iso").string()},
                             {}, {GUEST_RESULT_ADDR, VSYNC_WAIT_POLLS_ADDR},
                             {"{\"cmd\":\"vsync_query_hle\",\"id\":3}"});
  }
};

TEST_F(VsyncQueryRun, ConfiguredRoutineIsAnsweredByTheEmulationWithTheSameResult) {
  REQUIRE_PRODUCT();
  const uint32_t routine = guest_elf_symbol("vsync_wait.elf", "vsync");
  ASSERT_NE(routine, 0u) << "vsync not found in vsync_wait.elf";

  write_game(0);
  const GuestRun off = run();
  ASSERT_TRUE(off.done) << off.out;
  ASSERT_EQ(off.words.size(), 2u);
  EXPECT_EQ(off.words[0], VSYNC_WAIT_FRAMES);
  EXPECT_EQ(number_field(off.replies[0], "calls"), 0) << off.replies[0];

  write_game(routine);
  const GuestRun on = run();
  ASSERT_TRUE(on.done) << on.out;
  ASSERT_EQ(on.words.size(), 2u);
  EXPECT_EQ(on.words[0], off.words[0]);
  // Every poll, and the first call, went to the emulation and each one was answered there.
  const uint32_t polls = on.words[1];
  EXPECT_GT(polls, 0u);
  EXPECT_EQ(number_field(on.replies[0], "calls"), static_cast<long long>(polls) + 1) << on.replies[0];
  EXPECT_EQ(number_field(on.replies[0], "handled"), static_cast<long long>(polls) + 1) << on.replies[0];
  EXPECT_EQ(number_field(on.replies[0], "fallback_layout"), 0) << on.replies[0];
}

}  // namespace
