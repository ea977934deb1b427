// A load resumes the sound exactly: with the host's audio pump running where the host frame runs
// it, a guest that plays two voices is saved at a random moment and loaded; from the load on, the
// SPU's output is sample for sample the uninterrupted run's, and so is every vblank's clock, RAM
// and SPU state.
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/crc32.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/audio/audio_out.h"
#include "state_test_support.h"
// Guest-side addresses; after the host headers, whose names its macros would shadow.
#include "guest/programs/spu_tone.h"

namespace {

using state_test::DemoMachine;

// Four periods of a sine over the program's eight ADPCM blocks (filter 0, shift 1), looping.
std::vector<u8> sine_blocks() {
  std::vector<u8> out(SPU_TONE_BLOCKS * 16, 0);
  for (u32 b = 0; b < SPU_TONE_BLOCKS; ++b) {
    u8 *blk = out.data() + 16 * b;
    blk[0] = 0x01;
    blk[1] = b == 0 ? 0x04 : (b == SPU_TONE_BLOCKS - 1 ? 0x03 : 0x00);
    for (int i = 0; i < 28; ++i) {
      const int n = static_cast<int>(b) * 28 + i;
      int q = static_cast<int>(std::lround(14000.0 * std::sin(2 * M_PI * n / 56) / 2048.0));
      q = q < -8 ? -8 : (q > 7 ? 7 : q);
      blk[2 + i / 2] |= static_cast<u8>((q & 0xF) << ((i & 1) * 4));
    }
  }
  return out;
}

struct Frame {
  u64 cycle;
  u32 ram, spu;
  bool operator==(const Frame &) const = default;
};

std::string describe(const Frame &f) {
  return "cycle=" + std::to_string(f.cycle) + " ram=" + std::to_string(f.ram) + " spu=" + std::to_string(f.spu);
}

Frame take_frame() {
  std::vector<u8> spu(spu_snapshot_bytes());
  spu_snapshot_write(spu.data());
  return {psx_get_cycle_count(), crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE),
          crc32_compute(spu.data(), spu.size())};
}

struct Trial {
  u64 save_at = 0;
  int load_frame = 0;
  bool save_requested = false, saved = false, load_requested = false;
  int loads = 0;
  u64 loaded_clock = 0;
  u64 samples_at_save = 0, samples_at_load = 0;  // SPU output frames rendered by then
  std::vector<Frame> frames;                     // the reference run, or a trial's after the load
};
Trial g_trial;
void (*g_real_watchdog)() = nullptr;

// The clock service checks the watchdog every 64 Ki cycles: a save asked for from there lands
// between two of the pump's turns.
void watchdog_requests_save() {
  if (g_real_watchdog) g_real_watchdog();
  if (g_trial.save_at && !g_trial.save_requested && psx_cycle_count >= g_trial.save_at) {
    g_trial.save_requested = true;
    savestate_request_save(0);
  }
}

void on_notify(int op, int, int ok) {
  if (op == 0 && ok) {
    g_trial.saved = true;
    g_trial.samples_at_save = audio_trace_tap_total(0);
  }
}
// What the host's own hook does for the sound after a load.
void on_loaded() {
  g_audio_cycle_resync = 1;
  ++g_trial.loads;
  g_trial.loaded_clock = psx_get_cycle_count();
  g_trial.samples_at_load = audio_trace_tap_total(0);
}

void reference_frame(int) { g_trial.frames.push_back(take_frame()); }

void trial_frame(int frame) {
  Trial &t = g_trial;
  if (t.loads) t.frames.push_back(take_frame());
  else if (frame >= t.load_frame && t.saved && !t.load_requested) {
    t.load_requested = true;
    savestate_request_load(0);
  }
}

class ExactAudio : public DemoMachine {
 protected:
  std::string dump;
  void SetUp() override {
    DemoMachine::SetUp();
    dump = dir + "/dumps";
    std::filesystem::create_directories(dump);
    setenv("PSX_DEBUG_DUMP_DIR", dump.c_str(), 1);
    g_real_watchdog = g_psx_host_hooks.starvation_watchdog_check;
    g_psx_host_hooks.starvation_watchdog_check = watchdog_requests_save;
    g_idle_skip_enabled = 0;
  }
  void TearDown() override {
    psx_set_midframe_audio_pump(nullptr);
    g_psx_host_hooks.starvation_watchdog_check = g_real_watchdog;
    g_idle_skip_enabled = -1;
    unsetenv("PSX_DEBUG_DUMP_DIR");
    DemoMachine::TearDown();
  }
  // Plays the tone to its end with the pump the host installs; returns the SPU output.
  std::vector<i16> play(void (*per_frame)(int), const char *wav) {
    boot_rom("spu_tone.rom");
    audio_trace_init();
    const std::vector<u8> data = sine_blocks();
    std::memcpy(memory_get_ram_ptr() + (SPU_TONE_DATA_ADDR & 0x1FFFFF), data.data(), data.size());
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    EXPECT_TRUE(run(4 * SPU_TONE_FRAMES, per_frame)) << "spu_tone did not finish";
    EXPECT_EQ(guest_machine::word(GUEST_RESULT_ADDR), SPU_TONE_OK);
    const i64 n = audio_trace_dump_wav(0, wav, 0, 0);
    EXPECT_GT(n, 0);
    std::ifstream f(dump + "/" + wav, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<i16> samples;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) samples.push_back(static_cast<i16>(bytes[i] | bytes[i + 1] << 8));
    return samples;
  }
};

TEST_F(ExactAudio, SaveWhileTheSpuPlaysAndLoadResumeTheSameSound) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  g_trial = Trial{};
  const std::vector<i16> reference = play(reference_frame, "reference.wav");
  const std::vector<Frame> ref_frames = g_trial.frames;
  ASSERT_GT(ref_frames.size(), 50u);
  const u64 frame_cycles = ref_frames[1].cycle - ref_frames[0].cycle;
  std::mt19937_64 rng(0xA0D10u);
  for (int trial = 0; trial < 3; ++trial) {
    g_trial = Trial{};
    g_trial.save_at = ref_frames[8].cycle + rng() % (16 * frame_cycles);
    g_trial.load_frame = 30;
    const std::string label = "trial " + std::to_string(trial) + " (save asked at cycle " +
                              std::to_string(g_trial.save_at) + ")";
    testing::internal::CaptureStderr();
    static const SavestateFrontendHooks hooks = {on_notify, on_loaded, nullptr, nullptr};
    savestate_set_frontend_hooks(&hooks);
    const std::vector<i16> got = play(trial_frame, "trial.wav");
    savestate_set_frontend_hooks(nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(g_trial.saved) << label << "\n" << log;
    ASSERT_EQ(g_trial.loads, 1) << label << "\n" << log;

    std::size_t first = 0;
    while (first < ref_frames.size() && ref_frames[first].cycle <= g_trial.loaded_clock) ++first;
    ASSERT_EQ(g_trial.frames.size(), ref_frames.size() - first) << label;
    for (std::size_t k = 0; k < g_trial.frames.size(); ++k)
      ASSERT_EQ(g_trial.frames[k], ref_frames[first + k])
          << label << " frame " << k << " after the load: " << describe(g_trial.frames[k]) << " vs "
          << describe(ref_frames[first + k]);

    // Stereo samples: what the trial rendered from the load on is what the reference rendered
    // from the saved moment on, to the end.
    const std::size_t from_ref = 2 * g_trial.samples_at_save, from_got = 2 * g_trial.samples_at_load;
    ASSERT_LE(from_got, got.size()) << label;
    ASSERT_EQ(got.size() - from_got, reference.size() - from_ref) << label << ": samples after the load";
    std::size_t bad = 0;
    while (bad < got.size() - from_got && got[from_got + bad] == reference[from_ref + bad]) ++bad;
    EXPECT_EQ(bad, got.size() - from_got) << label << ": first differing sample after the load (stereo index)";
  }
}

}  // namespace
