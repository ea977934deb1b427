// A load resumes the console's time exactly: with a guest program whose result depends on when it
// reads the root counters after each vblank, a run that is saved at a random moment (or taken back
// to a rewind point) and loaded goes on as the uninterrupted run did, in the guest's result, the
// cycle of every vblank and every frame's VRAM and RAM.
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "core/clock.h"
#include "core/crc32.h"
#include "core/machine_hooks.h"
#include "state/rewind.h"
#include "state_test_support.h"
// Guest-side addresses; after the host headers, whose names its macros would shadow.
#include "guest/programs/timing.h"
#include "guest/programs/timing_units.h"

namespace {

using state_test::DemoMachine;
using state_test::kEntry;

constexpr int kAfterLoad = 300;
constexpr int kTrialsPerShard = 5;
constexpr int kShards = 4;

struct Frame {
  u64 cycle;
  u32 sum;
  u32 vram;
  u32 ram;
  bool operator==(const Frame &) const = default;
};

// The program under test and where it keeps its checksum.
const char *g_rom = "timing.rom";
u32 g_sum_addr = TIMING_SUM_ADDR;

Frame take_frame() {
  return {psx_get_cycle_count(), guest_machine::word(g_sum_addr),
          crc32_compute(gpu_get_vram(), GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2),
          crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE)};
}

void PrintTo(const Frame &f, std::ostream *os);

std::string describe(const Frame &f) {
  std::ostringstream o;
  o << "cycle=" << f.cycle << " sum=" << std::hex << f.sum << " vram=" << f.vram << " ram=" << f.ram;
  return o.str();
}

void PrintTo(const Frame &f, std::ostream *os) { *os << describe(f); }

// One trial's run: frames before the load (the saving run itself must not be disturbed by the
// save) and the frames after it, with the clock the load went back to.
struct Trial {
  u64 save_at = 0;  // the clock at which the save is asked for
  int rewind_frame = 0;
  bool save_requested = false;
  bool saved = false;
  bool unit_busy_at_save = false;  // a divide or GTE result was still on its way when saved
  bool load_requested = false;
  int loads = 0;
  u64 loaded_clock = 0;
  std::vector<Frame> before, after;
};
Trial g_trial;
std::vector<Frame> *g_reference = nullptr;

void (*g_real_watchdog)() = nullptr;

// The clock service checks the watchdog every 64 Ki cycles wherever the guest is: a save asked
// for from there lands at a moment unrelated to vblank.
void watchdog_requests_save() {
  if (g_real_watchdog) g_real_watchdog();
  if (!g_trial.save_requested && g_trial.save_at && psx_cycle_count >= g_trial.save_at) {
    g_trial.save_requested = true;
    savestate_request_save(0);
  }
}

const PsxCpuContext *g_cpu = nullptr;

void on_notify(int op, int, int ok) {
  if (op == 0 && ok) {
    g_trial.saved = true;
    const u64 now = psx_get_cycle_count();
    g_trial.unit_busy_at_save = g_cpu && (g_cpu->muldiv_ready_cycle > now || g_cpu->gte_ready_cycle > now);
  }
}
void on_loaded() {
  ++g_trial.loads;
  g_trial.loaded_clock = psx_get_cycle_count();
}

void stop() { psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0); }

void reference_frame(int) { g_reference->push_back(take_frame()); }

void save_trial_frame(int) {
  Trial &t = g_trial;
  if (t.loads == 0) {
    t.before.push_back(take_frame());
    if (t.saved && !t.load_requested) {
      t.load_requested = true;
      savestate_request_load(0);
    }
    if (t.before.size() > g_reference->size()) stop();
  } else {
    t.after.push_back(take_frame());
    if (static_cast<int>(t.after.size()) == kAfterLoad) stop();
  }
}

void rewind_trial_frame(int) {
  Trial &t = g_trial;
  psx_rewind_note_frame();
  if (t.loads == 0) {
    t.before.push_back(take_frame());
    if (static_cast<int>(t.before.size()) == t.rewind_frame && !t.load_requested) {
      // The newest point that is at least a few ticks back.
      const SnapRing *ring = psx_rewind_ring();
      const u32 now = psx_rewind_frame_tick();
      for (u32 tick = now > 3 ? now - 3 : 0; tick > 0; --tick)
        if (rbe_snap_ring_has(ring, tick)) {
          t.load_requested = psx_rewind_request_load(tick) == 1;
          break;
        }
    }
    if (t.before.size() > g_reference->size()) stop();
  } else {
    t.after.push_back(take_frame());
    if (static_cast<int>(t.after.size()) == kAfterLoad) stop();
  }
}

class ExactTiming : public DemoMachine, public ::testing::WithParamInterface<int> {
 protected:
  std::vector<Frame> reference;

  void SetUp() override {
    DemoMachine::SetUp();
    g_real_watchdog = g_psx_host_hooks.starvation_watchdog_check;
    g_psx_host_hooks.starvation_watchdog_check = watchdog_requests_save;
    g_reference = &reference;
    g_idle_skip_enabled = 0;
    g_cpu = &ctx;
  }
  void TearDown() override {
    g_psx_host_hooks.starvation_watchdog_check = g_real_watchdog;
    g_reference = nullptr;
    g_cpu = nullptr;
    g_rom = "timing.rom";
    g_sum_addr = TIMING_SUM_ADDR;
    psx_rewind_reset_for_tests();
    unsetenv("PSX_REWIND_INTERVAL");
    g_idle_skip_enabled = -1;
    DemoMachine::TearDown();
  }

  // Runs a trial with stderr already captured and returns what it printed.
  std::string run_trial(int frames, SavestateFrontendHooks hooks, void (*per_frame)(int)) {
    savestate_set_frontend_hooks(&hooks);
    run(frames + kAfterLoad, per_frame);
    savestate_set_frontend_hooks(nullptr);
    return testing::internal::GetCapturedStderr();
  }

  void reset_between_trials() {
    savestate_reset_for_tests();
    savestate_set_disc_scope(0);
  }

  void record_reference(int frames) {
    reference.clear();
    boot_rom(g_rom);
    run(frames, reference_frame);
    ASSERT_EQ(static_cast<int>(reference.size()), frames);
    // The guest really reads the counters at different moments from frame to frame.
    ASSERT_NE(reference[10].sum, reference[11].sum);
  }

  // Every frame of the trial matches the reference: before the load frame for frame, after it
  // starting with the first vblank past the clock the load went back to.
  void expect_trial_matches(const Trial &t, const std::string &label, const std::string &log) {
    ASSERT_EQ(t.loads, 1) << label << "\n" << log;
    for (std::size_t i = 0; i < t.before.size() && i < reference.size(); ++i)
      ASSERT_EQ(t.before[i], reference[i]) << label << " frame " << i << " before the load: "
                                           << describe(t.before[i]) << " vs " << describe(reference[i]);
    std::size_t first = 0;
    while (first < reference.size() && reference[first].cycle <= t.loaded_clock) ++first;
    ASSERT_EQ(static_cast<int>(t.after.size()), kAfterLoad) << label;
    ASSERT_LE(first + kAfterLoad, reference.size()) << label;
    for (int k = 0; k < kAfterLoad; ++k) {
      const Frame &want = reference[first + k];
      ASSERT_EQ(t.after[k], want) << label << " frame " << k << " after the load (clock " << t.loaded_clock
                                  << "): " << describe(t.after[k]) << " vs " << describe(want);
    }
  }
};

TEST_P(ExactTiming, SaveAtRandomMomentsAndLoadResumeTheSameRun) {
  constexpr int kLatestSaveFrame = 60;
  const int frames = kLatestSaveFrame + 4 + kAfterLoad + 2;
  record_reference(frames);
  const u64 frame_cycles = reference[1].cycle - reference[0].cycle;
  std::mt19937_64 rng(0x5EED0000u + static_cast<unsigned>(GetParam()));
  for (int trial = 0; trial < kTrialsPerShard; ++trial) {
    g_trial = Trial{};
    g_trial.save_at = reference[0].cycle + rng() % ((kLatestSaveFrame - 1) * frame_cycles);
    const std::string label = "trial " + std::to_string(GetParam() * kTrialsPerShard + trial) +
                              " (save asked at cycle " + std::to_string(g_trial.save_at) + ")";
    boot_rom(g_rom);
    testing::internal::CaptureStderr();
    const std::string log = run_trial(frames, {on_notify, on_loaded, nullptr, nullptr}, save_trial_frame);
    ASSERT_TRUE(g_trial.saved) << label << "\n" << log;
    expect_trial_matches(g_trial, label, log);
    reset_between_trials();
  }
}

TEST_P(ExactTiming, RewindToRandomPointsResumesTheSameRun) {
  constexpr int kLatestRewind = 60;
  const int frames = kLatestRewind + 4 + kAfterLoad + 2;
  record_reference(frames);
  std::mt19937_64 rng(0x8EA1D000u + static_cast<unsigned>(GetParam()));
  static const char *kIntervals[] = {"1", "2", "4", "8"};
  for (int trial = 0; trial < kTrialsPerShard; ++trial) {
    g_trial = Trial{};
    g_trial.rewind_frame = 12 + static_cast<int>(rng() % (kLatestRewind - 12));
    const char *interval = kIntervals[rng() % 4];
    const std::string label = "trial " + std::to_string(GetParam() * kTrialsPerShard + trial) + " (interval " +
                              interval + ", rewind at frame " + std::to_string(g_trial.rewind_frame) + ")";
    setenv("PSX_REWIND_INTERVAL", interval, 1);
    psx_rewind_reset_for_tests();
    psx_rewind_set_enabled(1);
    boot_rom(g_rom);
    testing::internal::CaptureStderr();
    psx_rewind_configure(memory_get_bios_checksum(), kEntry);
    const std::string log = run_trial(frames, {nullptr, on_loaded, nullptr, nullptr}, rewind_trial_frame);
    ASSERT_TRUE(g_trial.load_requested) << label << "\n" << log;
    expect_trial_matches(g_trial, label, log);
    psx_rewind_shutdown();
    reset_between_trials();
  }
}

// Compiled code divides in a branch's delay slot and reads the quotient at the next block start,
// which is where saves are taken: the rest of the divide's (or GTE command's) latency must come
// back with the load, or the read after it goes early; so must the load-delay credits that the
// wait for a GTE result leaves behind.
TEST_P(ExactTiming, SavesWhileADivideOrGteResultIsPendingResumeTheSameRun) {
  g_rom = "timing_units.rom";
  g_sum_addr = TIMING_UNITS_SUM_ADDR;
  constexpr int kLatestSaveFrame = 40;
  constexpr int kTrials = 3;
  const int frames = kLatestSaveFrame + 4 + kAfterLoad + 2;
  record_reference(frames);
  const u64 frame_cycles = reference[1].cycle - reference[0].cycle;
  std::mt19937_64 rng(0xD1F00000u + static_cast<unsigned>(GetParam()));
  int busy = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    g_trial = Trial{};
    g_trial.save_at = reference[0].cycle + rng() % ((kLatestSaveFrame - 1) * frame_cycles);
    const std::string label = "trial " + std::to_string(GetParam() * kTrials + trial) + " (save asked at cycle " +
                              std::to_string(g_trial.save_at) + ")";
    boot_rom(g_rom);
    testing::internal::CaptureStderr();
    const std::string log = run_trial(frames, {on_notify, on_loaded, nullptr, nullptr}, save_trial_frame);
    ASSERT_TRUE(g_trial.saved) << label << "\n" << log;
    busy += g_trial.unit_busy_at_save ? 1 : 0;
    expect_trial_matches(g_trial, label + (g_trial.unit_busy_at_save ? ", unit busy" : ", units idle"), log);
    reset_between_trials();
  }
  // The loops fill most of each frame, so the saves do land while a result is on its way.
  EXPECT_GT(busy, 0) << "no save fell at a pass start of the divide or GTE loop";
}

INSTANTIATE_TEST_SUITE_P(Shards, ExactTiming, ::testing::Range(0, kShards));

}  // namespace
