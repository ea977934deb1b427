// A load taken back to the middle of a disc read: the drive's far deadlines are pulled in for a
// while (the post-load boost), so the guest gets its next sectors sooner than the uninterrupted run
// did, and the bytes it reads and their order stay the disc's. Slot loads and rewind loads alike.
// The replay self-check's reloads stay exact, also while a boost from a slot load runs out.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_speed.h"
#include "debug/fntrace.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "state/rewind.h"
#include "state/selfcheck.h"
#include "state_test_support.h"
#include "scoped_env.h"
#include "../disc/cdrom_test_support.h"
// Guest-side addresses; after the host headers, whose names its macros would shadow.
#include "guest/programs/cd_stream.h"

namespace {

namespace fs = std::filesystem;
using state_test::DemoMachine;
using state_test::kEntry;

constexpr u32 kImageSectors = 320;
constexpr u32 kFirst = 4, kCount = 300;
constexpr int kSaveFrame = 20, kLoadFrame = 32, kBudget = 400;

struct Frame {
  u64 cycle;
  u32 done;
};

Frame take_frame() { return {psx_get_cycle_count(), guest_machine::word(CD_STREAM_DONE_ADDR)}; }

enum class LoadKind { Slot, Rewind };

struct StreamRun {
  LoadKind kind = LoadKind::Slot;
  std::vector<Frame> frames;  // the uninterrupted run, or the frames after the load
  bool saved = false, load_requested = false;
  int loads = 0;
  u64 loaded_clock = 0;
  u32 sectors_at_save = 0;
};
StreamRun g_run;

// The host frame gives the drive its per-vblank turn after a load.
void host_frame_drive_turn() { cdrom_savestate_boost_vblank(); }

void reference_frame(int) {
  host_frame_drive_turn();
  g_run.frames.push_back(take_frame());
}

// The newest rewind point at or before the save frame's tick (a capture waits for a safe point).
u32 rewind_target() {
  const SnapRing *ring = psx_rewind_ring();
  for (u32 t = static_cast<u32>(kSaveFrame); t > 0; --t)
    if (rbe_snap_ring_has(ring, t)) return t;
  return 0;
}

void trial_frame(int frame) {
  host_frame_drive_turn();
  StreamRun &r = g_run;
  if (r.kind == LoadKind::Rewind) psx_rewind_note_frame();
  if (r.loads) {
    r.frames.push_back(take_frame());
    return;
  }
  if (frame == kSaveFrame) {
    r.sectors_at_save = guest_machine::word(CD_STREAM_DONE_ADDR);
    if (r.kind == LoadKind::Slot) savestate_request_save(0);
  }
  if (frame == kLoadFrame && !r.load_requested) {
    r.load_requested = true;
    if (r.kind == LoadKind::Slot) {
      if (r.saved) savestate_request_load(0);
    } else if (const u32 tick = rewind_target()) {
      r.saved = true;
      psx_rewind_request_load(tick);
    }
  }
}

void on_notify(int op, int, int ok) {
  if (op == 0 && ok) g_run.saved = true;
}
void on_loaded() {
  ++g_run.loads;
  g_run.loaded_clock = psx_get_cycle_count();
}

u32 expected_hash() {
  u32 h = CD_STREAM_HASH_BASIS;
  for (u32 lba = kFirst; lba < kFirst + kCount; ++lba)
    for (u32 i = 0; i < 2048; i += 4) {
      const u32 w = cdrom_test::user_byte(lba, i) | cdrom_test::user_byte(lba, i + 1) << 8 |
                    cdrom_test::user_byte(lba, i + 2) << 16 | static_cast<u32>(cdrom_test::user_byte(lba, i + 3)) << 24;
      h = (h ^ w) * CD_STREAM_HASH_PRIME;
    }
  return h;
}

// A boost armed by an earlier load must not speed up the next run.
void end_boost() {
  while (cdrom_savestate_boost_vblanks_remaining() > 0) cdrom_savestate_boost_vblank();
}

class CdStreamMachine : public DemoMachine {
 protected:
  fs::path image;
  void SetUp() override {
    DemoMachine::SetUp();
    end_boost();
    image = fs::path(dir) / "disc.bin";
    cdrom_test::write_raw_image(image, kImageSectors);
    g_idle_skip_enabled = 0;
  }
  void TearDown() override {
    end_boost();
    psx_rewind_reset_for_tests();
    g_idle_skip_enabled = -1;
    cdrom_set_speed(1);
    cdrom_init(nullptr);
    iso_close(cdrom_internal::iso_handle);
    cdrom_internal::iso_handle = nullptr;
    DemoMachine::TearDown();
  }
  // The guest booted with the disc in the drive at native speed, told what to read.
  void load_stream(const fs::path &disc, u32 count, bool rewind = false) {
    boot_rom("cd_stream.rom");
    if (rewind) psx_rewind_configure(memory_get_bios_checksum(), kEntry);
    cdrom_init(disc.c_str());
    cdrom_set_speed(1);
    guest_machine::set_word(CD_STREAM_LBA_ADDR, kFirst);
    guest_machine::set_word(CD_STREAM_COUNT_ADDR, count);
  }
  bool stream(void (*per_frame)(int), bool rewind = false) {
    load_stream(image, kCount, rewind);
    return run(kBudget, per_frame);
  }
};

class ExactCdRead : public CdStreamMachine, public ::testing::WithParamInterface<LoadKind> {};

TEST_P(ExactCdRead, LoadDuringAReadBringsTheNextSectorsSoonerWithTheSameBytes) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  ScopedEnv interval("PSX_REWIND_INTERVAL", "4");
  ScopedEnv probe("PSX_POST_LOAD_PROBE", "1");
  psx_rewind_reset_for_tests();
  g_run = StreamRun{};
  ASSERT_TRUE(stream(reference_frame)) << "the uninterrupted stream did not finish";
  ASSERT_EQ(guest_machine::word(GUEST_RESULT_ADDR), CD_STREAM_OK);
  ASSERT_EQ(guest_machine::word(CD_STREAM_HASH_ADDR), expected_hash());
  const std::vector<Frame> reference = g_run.frames;
  // The read is still going at the save and long after the load.
  ASSERT_GT(reference.size(), static_cast<std::size_t>(kLoadFrame + 30));

  g_run = StreamRun{};
  g_run.kind = GetParam();
  if (g_run.kind == LoadKind::Rewind) {
    psx_rewind_reset_for_tests();
    psx_rewind_set_enabled(1);
  }
  static const SavestateFrontendHooks hooks = {on_notify, on_loaded, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  testing::internal::CaptureStderr();
  const bool finished = stream(trial_frame, g_run.kind == LoadKind::Rewind);
  const std::string log = testing::internal::GetCapturedStderr();
  savestate_set_frontend_hooks(nullptr);
  ASSERT_TRUE(g_run.saved) << log;
  ASSERT_EQ(g_run.loads, 1) << log;
  ASSERT_GT(g_run.sectors_at_save, 0u);
  ASSERT_LT(g_run.sectors_at_save, kCount) << "the save fell outside the read";

  // The probe reports the boost and the read it pulled in.
  EXPECT_NE(log.find("cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cdrom: savestate clamped read_delay "), std::string::npos) << log;
  EXPECT_LT(log.find("cdrom: savestate clamped read_delay "),
            log.find("cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"));

  // Every byte of the stream in the disc's order.
  EXPECT_TRUE(finished) << log;
  EXPECT_EQ(guest_machine::word(GUEST_RESULT_ADDR), CD_STREAM_OK);
  EXPECT_EQ(guest_machine::word(CD_STREAM_HASH_ADDR), expected_hash()) << "the bytes read or their order differ";

  // Vblank for vblank after the load the guest has read at least as far as the uninterrupted run,
  // and somewhere further.
  std::size_t first = 0;
  while (first < reference.size() && reference[first].cycle <= g_run.loaded_clock) ++first;
  ASSERT_LT(first + 10, reference.size());
  ASSERT_GT(g_run.frames.size(), 10u);
  int ahead = 0;
  for (std::size_t k = 0; k < g_run.frames.size() && first + k < reference.size(); ++k) {
    const u32 got = g_run.frames[k].done, was = reference[first + k].done;
    EXPECT_GE(got, was) << "vblank " << k << " after the load";
    if (got > was) ++ahead;
  }
  EXPECT_GT(ahead, 0) << "the sectors after the load came no sooner than without the boost";
  EXPECT_LT(g_run.frames.size(), reference.size() - first) << "the stream did not end sooner";
}

INSTANTIATE_TEST_SUITE_P(Loads, ExactCdRead, ::testing::Values(LoadKind::Slot, LoadKind::Rewind),
                         [](const ::testing::TestParamInfo<LoadKind> &i) {
                           return std::string(i.param == LoadKind::Slot ? "Slot" : "Rewind");
                         });

// A self-check window over a disc read that a slot load has boosted, with the host frame in the
// loop: the boost runs out in the middle of the window, and the replayed frames must still see the
// drive's timing of the recorded ones. Clean windows pass; with the devices put behind the CPU
// after every reload they fail.
constexpr u32 kLongImage = 2800, kLongCount = 2700;
constexpr int kLongSave = 700, kLongLoad = 740, kLongBudget = 1400;

void selfcheck_frame(int frame) {
  sdl_vblank_present();
  StreamRun &r = g_run;
  if (frame == kLongSave) savestate_request_save(0);
  if (frame == kLongLoad && r.saved && !r.load_requested) {
    r.load_requested = true;
    savestate_request_load(0);
  }
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  if (passed + failed > 0) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

class SelfcheckOverABoostedRead : public CdStreamMachine, public ::testing::WithParamInterface<bool> {
 protected:
  int headless = 0;
  void SetUp() override {
    CdStreamMachine::SetUp();
    headless = g_headless;
    g_headless = 1;
  }
  void TearDown() override {
    g_headless = headless;
    psx_selfcheck_reset_for_tests();
    CdStreamMachine::TearDown();
  }
};

TEST_P(SelfcheckOverABoostedRead, CleanWindowsPassAndInjectedDriftFails) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const bool drift = GetParam();
  ScopedEnv on("PSX_RB_SELFCHECK", "1");
  ScopedEnv span("PSX_RB_SELFCHECK_SPAN", "16");
  ScopedEnv prime("PSX_RB_SELFCHECK_PRIME", "0");
  ScopedEnv fault("PSX_RB_SELFCHECK_FAULT", drift ? "2" : "0");
  ScopedEnv probe("PSX_POST_LOAD_PROBE", "1");
  const fs::path long_image = fs::path(dir) / "long.bin";
  cdrom_test::write_raw_image(long_image, kLongImage);
  g_run = StreamRun{};
  static const SavestateFrontendHooks hooks = {on_notify, on_loaded, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  testing::internal::CaptureStderr();
  load_stream(long_image, kLongCount);
  fntrace_mark_game_started(&ctx);
  psx_selfcheck_init(&ctx, memory_get_bios_checksum(), kEntry);
  ASSERT_EQ(psx_selfcheck_enabled(), 1);
  run(kLongBudget, selfcheck_frame);
  const std::string log = testing::internal::GetCapturedStderr();
  savestate_set_frontend_hooks(nullptr);
  ASSERT_EQ(g_run.loads, 1) << log;
  ASSERT_NE(log.find("cdrom: savestate boost armed for 180 vblanks"), std::string::npos) << log;
  // The drive was still reading when the window closed.
  const u32 done = guest_machine::word(CD_STREAM_DONE_ADDR);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, kLongCount);
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  EXPECT_EQ(log.find("aborted"), std::string::npos) << log;
  if (drift) {
    EXPECT_EQ(failed, 1u) << log;
    EXPECT_NE(log.find("vantrel: selfcheck win#1 FAIL restore-drift "), std::string::npos) << log;
  } else {
    EXPECT_EQ(passed, 1u) << log;
    EXPECT_NE(log.find("vantrel: selfcheck win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) mismatched=0/16; "
                       "restore-drift 0/16 (pass=1 fail=0)"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, SelfcheckOverABoostedRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "InjectedDrift" : "Clean");
                         });

}  // namespace
