// SPU pump: frames due from elapsed guest cycles, the carry, the 2,048-frame cap and the
// resynchronisation after a state load.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "core/clock.h"
#include "devices/spu.h"
#include "host/audio/audio_out.h"

namespace {

struct PumpTest : ::testing::Test {
  void SetUp() override {
    psx_cycle_count = 1000;
    sdl_audio_pump(false);  // starts (or moves) the time base
  }
};

}  // namespace

TEST_F(PumpTest, FramesAndCarry) {
  struct Step {
    uint64_t cycles;
    int frames;
  } steps[] = {{767, 0}, {1, 1}, {768, 1}, {1537, 2}, {767, 1}, {0, 0}};
  // 767 carry, +1 -> one frame; 1,537 -> two frames and one cycle carried; +767 -> one more.
  for (const Step &s : steps) {
    psx_cycle_count += s.cycles;
    EXPECT_EQ(sdl_audio_pump(false), s.frames) << s.cycles;
  }
}

TEST_F(PumpTest, LongStallRendersExactly2048AndDropsTheRest) {
  psx_cycle_count += 768ull * 5000 + 100;
  EXPECT_EQ(sdl_audio_pump(false), 2048);
  psx_cycle_count += 767;  // the carry was dropped with the rest
  EXPECT_EQ(sdl_audio_pump(false), 0);
}

// After a load the output goes on from the position the SPU section brought back: the frames the
// saved run still owed are rendered, not skipped. A state without the position restarts the
// output at the clock.
TEST_F(PumpTest, ALoadResumesTheOutputWhereTheSavedRunStood) {
  psx_cycle_count += 768ull * 100;
  spu_set_output_cycle(psx_cycle_count - 768 * 5 - 10);
  g_audio_cycle_resync = 1;
  EXPECT_EQ(sdl_audio_pump(false), 5);
  psx_cycle_count += 758;
  EXPECT_EQ(sdl_audio_pump(false), 1) << "the saved carry is kept";

  psx_cycle_count += 768ull * 100;
  spu_set_output_cycle(0);
  g_audio_cycle_resync = 1;
  EXPECT_EQ(sdl_audio_pump(false), 0);
  psx_cycle_count += 768;
  EXPECT_EQ(sdl_audio_pump(false), 1);
}

TEST_F(PumpTest, MidframePumpFollowsTheGate) {
  psx_cycle_count += 768 * 3;
  s_audio_gate = 1;
  sdl_audio_pump_midframe();  // muted: nothing rendered, time keeps accruing
  s_audio_gate = 0;
  EXPECT_EQ(sdl_audio_pump(false), 3);
}

TEST(AudioDisk, RingReceivesTheFramesOfTheGuestTime) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  unsetenv("VANTREL_AUDIO_LEGACY");
  host_audio_open(44100, 0);
  if (!sdl_audio_device) GTEST_SKIP() << "SDL disk audio driver unavailable: " << SDL_GetError();
  ASSERT_TRUE(s_drc_ready);
  EXPECT_EQ(g_audio_host_rate, 44100);
  EXPECT_EQ(s_drc.ring_frames, 12382);
  psx_cycle_count = 5000000;
  sdl_audio_pump(false);
  psx_sdl_audio_lock(sdl_audio_device);
  const uint64_t before = s_drc.stats.frames_pushed;
  psx_sdl_audio_unlock(sdl_audio_device);
  // One second of guest time in 60 frames.
  for (int f = 0; f < 60; ++f) {
    psx_cycle_count += 33868800ull / 60;
    host_audio_update(0, 0, uint64_t(f));
  }
  psx_sdl_audio_lock(sdl_audio_device);
  const uint64_t pushed = s_drc.stats.frames_pushed - before;
  psx_sdl_audio_unlock(sdl_audio_device);
  EXPECT_EQ(pushed, 44100u);
  host_audio_shutdown();
  EXPECT_EQ(sdl_audio_device, 0u);
  EXPECT_EQ(s_drc_ready, 0);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
