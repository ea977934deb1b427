// SPU pump: frames due from elapsed guest cycles, the carry, the 2,048-frame cap and the
// resynchronisation after a state load; an output lost and opened again starts afresh.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "devices/spu.h"
#include "host/audio/audio_out.h"
#include "host/startup/startup_test_support.h"
#include "scoped_env.h"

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
  if (!host_audio_device()) GTEST_SKIP() << "SDL disk audio driver unavailable: " << SDL_GetError();
  ASSERT_TRUE(host_audio_ring());
  EXPECT_EQ(g_audio_host_rate, 44100);
  EXPECT_EQ(host_audio_ring()->ring_frames, 12382);
  psx_cycle_count = 5000000;
  sdl_audio_pump(false);
  psx_sdl_audio_lock(host_audio_device());
  const uint64_t before = host_audio_ring()->stats.frames_pushed;
  psx_sdl_audio_unlock(host_audio_device());
  // One second of guest time in 60 frames.
  for (int f = 0; f < 60; ++f) {
    psx_cycle_count += 33868800ull / 60;
    host_audio_update(0, 0, uint64_t(f));
  }
  psx_sdl_audio_lock(host_audio_device());
  const uint64_t pushed = host_audio_ring()->stats.frames_pushed - before;
  psx_sdl_audio_unlock(host_audio_device());
  EXPECT_EQ(pushed, 44100u);
  host_audio_shutdown();
  EXPECT_EQ(host_audio_device(), 0u);
  EXPECT_EQ(host_audio_ring(), nullptr);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

namespace {

// Pushes `frames` stereo frames of one level into the ring, as the pump does.
void push_level(int16_t level, int frames) {
  const std::vector<int16_t> sound(size_t(2 * frames), level);
  psx_sdl_audio_lock(host_audio_device());
  rab_push(host_audio_ring(), sound.data(), frames);
  psx_sdl_audio_unlock(host_audio_device());
}

// The samples the disk driver wrote, in order.
std::vector<int16_t> samples_in(const std::string &bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

}  // namespace

// The output lost and opened again starts as the first one did: the ring is emptied and primes
// afresh, so the first sound the player hears is the game's from after the return, never what the
// ring still held from before the loss. The disk driver writes what the reopened device plays.
TEST(AudioDisk, AReopenedOutputDoesNotFirstPlayWhatWasLeftFromBeforeTheLoss) {
  startup_test::TempDir dir;
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv first_file("SDL_DISKAUDIOFILE", "/dev/null");
  unsetenv("VANTREL_AUDIO_LEGACY");
  host_audio_open(44100, 0);
  if (!host_audio_device()) GTEST_SKIP() << "SDL disk audio driver unavailable: " << SDL_GetError();
  ASSERT_TRUE(host_audio_ring());
  // The guest clock stands still: the pump adds nothing to the ring, whatever it holds is the test's.
  psx_cycle_count = 1000000;
  sdl_audio_pump(false);
  // The first device paused, nothing pulls from the ring: at the loss it holds, primed, more than
  // its target of the old sound.
  SDL_PauseAudioDevice(host_audio_device(), 1);
  constexpr int16_t kOld = 12000, kNew = -6000;
  constexpr int kFrames = 10000;  // 227 ms: past the 180 ms target, short of the 280 ms ring
  push_level(kOld, kFrames);

  const std::filesystem::path heard = dir / "reopened.raw";
  ScopedEnv second_file("SDL_DISKAUDIOFILE", heard.string());
  host_audio_device_removed(host_audio_device());
  uint64_t frame = 0;
  host_audio_update(0, 0, frame++);
  ASSERT_EQ(host_audio_device(), 0u) << "the removed device was not taken as lost";
  // The output comes back on the watch's own thread; it is taken back at a frame. The bound only
  // catches a reopening that never ends.
  for (int i = 0; i < 6000 && !host_audio_device(); ++i) {
    SDL_Delay(10);
    host_audio_update(0, 0, frame++);
  }
  ASSERT_NE(host_audio_device(), 0u) << "the output was never opened again";
  // The game's sound after the return; wait until it is heard.
  push_level(kNew, kFrames);
  std::vector<int16_t> played;
  auto new_sound_heard = [&] {
    played = samples_in(startup_test::read_file(heard));
    for (int16_t v : played)
      if (v < -1000) return true;
    return false;
  };
  for (int i = 0; i < 6000 && !new_sound_heard(); ++i) SDL_Delay(10);
  host_audio_shutdown();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  played = samples_in(startup_test::read_file(heard));
  size_t old_heard = 0, first_loud = played.size();
  for (size_t i = 0; i < played.size(); ++i) {
    if (played[i] > 1000) ++old_heard;
    if (first_loud == played.size() && (played[i] > 1000 || played[i] < -1000)) first_loud = i;
  }
  ASSERT_LT(first_loud, played.size()) << "the reopened output played nothing of the game's sound";
  EXPECT_LT(played[first_loud], 0) << "the first sound after the return was the old one, at sample " << first_loud;
  EXPECT_EQ(old_heard, 0u) << "the reopened output played what the ring held from before the loss, in "
                           << old_heard << " of " << played.size() << " samples";
}
