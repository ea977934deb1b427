// The replay self-check on the demo guest program: its windows pass, an injected fault in the
// first replay's record is found where it was put, and a slot save or load, or going back to a
// rewind point, inside a window aborts that window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "debug/fntrace.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "scoped_env.h"
#include "state/rewind.h"
#include "state/selfcheck.h"
#include "state_test_support.h"

namespace {

using state_test::DemoMachine;
using state_test::kEntry;

const char *const kVars[] = {"PSX_RB_SELFCHECK",       "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                             "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",    "PSX_RB_SELFCHECK_MASH_RATE",
                             "PSX_RB_SELFCHECK_MASH_SEED", "PSX_REWIND",               "PSX_REWIND_INTERVAL"};

class Selfcheck : public DemoMachine {
 protected:
  void TearDown() override {
    for (const char *v : kVars) unsetenv(v);
    psx_selfcheck_reset_for_tests();
    psx_rewind_reset_for_tests();
    g_idle_skip_enabled = -1;
    DemoMachine::TearDown();
  }
};

TEST_F(Selfcheck, SettingsAreClamped) {
  struct Case {
    const char *var, *value;
    u32 SelfcheckSettings::*field;
    u32 want;
  };
  const Case cases[] = {
      {"PSX_RB_SELFCHECK_SPAN", "200", &SelfcheckSettings::span, 120},
      {"PSX_RB_SELFCHECK_SPAN", "2", &SelfcheckSettings::span, 4},
      {"PSX_RB_SELFCHECK_INTERVAL", "10", &SelfcheckSettings::interval, 120},
      {"PSX_RB_SELFCHECK_PRIME", "9", &SelfcheckSettings::prime, 4},
      {"PSX_RB_SELFCHECK_MASH_RATE", "0", &SelfcheckSettings::mash_rate, 1},
      {"PSX_RB_SELFCHECK_MASH_SEED", "0", &SelfcheckSettings::mash_seed, 1},
      {"PSX_RB_SELFCHECK_MASH_SEED", "99999999999", &SelfcheckSettings::mash_seed, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    setenv(c.var, c.value, 1);
    EXPECT_EQ(psx_selfcheck_read_settings().*c.field, c.want) << c.var << "=" << c.value;
    unsetenv(c.var);
  }
  const SelfcheckSettings d = psx_selfcheck_read_settings();
  EXPECT_EQ(d.interval, 600u);
  EXPECT_EQ(d.span, 32u);
  EXPECT_EQ(d.prime, 1u);
  EXPECT_EQ(d.mash_rate, 75u);
  EXPECT_EQ(d.mash_seed, 12648430u);
  // Set to 0 it stays off.
  setenv("PSX_RB_SELFCHECK", "0", 1);
  psx_selfcheck_init(&ctx, 1, kEntry);
  EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

void selfcheck_frame(int) {
  psx_selfcheck_finish_frame(0);
  psx_selfcheck_flush_load();  // the present
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  if (passed + failed > 0) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

TEST_F(Selfcheck, DemoWindowPassesAndFindsTheInjectedFault) {
  boot_demo(0);
  setenv("PSX_RB_SELFCHECK", "1", 1);
  setenv("PSX_RB_SELFCHECK_SPAN", "16", 1);
  setenv("PSX_RB_SELFCHECK_FAULT", "1", 1);
  setenv("PSX_RB_SELFCHECK_PRIME", "0", 1);
  fntrace_mark_game_started(&ctx);
  testing::internal::CaptureStderr();
  psx_selfcheck_init(&ctx, memory_get_bios_checksum(), kEntry);
  ASSERT_EQ(psx_selfcheck_enabled(), 1);
  run(1400, selfcheck_frame);
  const std::string log = testing::internal::GetCapturedStderr();
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  EXPECT_EQ(passed, 1u) << log;
  EXPECT_EQ(failed, 0u) << log;
  EXPECT_NE(log.find("vantrel: selfcheck win#1 snap boundary="), std::string::npos) << log;
  EXPECT_NE(log.find("vantrel: selfcheck win#1 fault injected idx=8"), std::string::npos) << log;
  EXPECT_NE(log.find("vantrel: selfcheck win#1 COLD idx=8 parts=ram "), std::string::npos) << log;
  // The verdict compares the second and third replays; the fault only makes the first differ.
  EXPECT_NE(log.find("vantrel: selfcheck win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) mismatched=1/16; "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(pass=1 fail=0)"), std::string::npos);
  EXPECT_EQ(log.find("DIVERGE"), std::string::npos);
  // No window before boundary 900.
  const std::size_t snap = log.find("snap boundary=");
  ASSERT_NE(snap, std::string::npos);
  EXPECT_GE(std::atoi(log.c_str() + snap + 14), 900);
}

// The verdict must rest on the comparison with the recorded run: with the devices put behind the
// CPU after every reload the window fails and names the first frame and the parts that moved;
// without it the window passes. A headless run makes no present, so its reloads come from the
// next safe point instead of waiting for one.
struct VerdictCase {
  bool headless;
  bool drift;
};

class SelfcheckVerdict : public Selfcheck, public ::testing::WithParamInterface<VerdictCase> {};

void headless_frame(int) {
  psx_selfcheck_finish_frame(0);
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  if (passed + failed > 0) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

TEST_P(SelfcheckVerdict, FailsOnRestoreDriftAndPassesWithout) {
  const VerdictCase c = GetParam();
  boot_demo(0);
  setenv("PSX_RB_SELFCHECK", "1", 1);
  setenv("PSX_RB_SELFCHECK_SPAN", "16", 1);
  if (c.drift) setenv("PSX_RB_SELFCHECK_FAULT", "2", 1);
  fntrace_mark_game_started(&ctx);
  testing::internal::CaptureStderr();
  psx_selfcheck_init(&ctx, memory_get_bios_checksum(), kEntry);
  ASSERT_EQ(psx_selfcheck_enabled(), 1);
  run(1400, c.headless ? headless_frame : selfcheck_frame);
  const std::string log = testing::internal::GetCapturedStderr();
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  EXPECT_EQ(log.find("aborted"), std::string::npos) << log;
  if (c.drift) {
    EXPECT_EQ(passed, 0u) << log;
    EXPECT_EQ(failed, 1u) << log;
    EXPECT_NE(log.find("vantrel: selfcheck win#1 restore drift injected cycles=1376"), std::string::npos) << log;
    // From the first replayed frame on, the vblank reaches the CPU at another clock.
    EXPECT_NE(log.find("vantrel: selfcheck win#1 FAIL restore-drift 16/16 (first idx=0 parts="), std::string::npos)
        << log;
    const std::size_t parts = log.find("(first idx=0 parts=");
    ASSERT_NE(parts, std::string::npos);
    EXPECT_NE(log.substr(parts, log.find(')', parts) - parts).find("clk"), std::string::npos) << log;
    EXPECT_EQ(log.find(" PASS "), std::string::npos) << log;
  } else {
    EXPECT_EQ(passed, 1u) << log;
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_NE(log.find("vantrel: selfcheck win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) mismatched=0/16; "
                       "restore-drift 0/16 (pass=1 fail=0)"),
              std::string::npos)
        << log;
  }
  // Every reload came the way the run allows: after a present when there is one, else at a
  // safe point.
  EXPECT_EQ(log.find(c.headless ? "via=present" : "via=poll"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Runs, SelfcheckVerdict,
                         ::testing::Values(VerdictCase{false, false}, VerdictCase{false, true}, VerdictCase{true, false},
                                           VerdictCase{true, true}),
                         [](const ::testing::TestParamInfo<VerdictCase> &i) {
                           return std::string(i.param.headless ? "Headless" : "Windowed") +
                                  (i.param.drift ? "InjectedDrift" : "Clean");
                         });


// A slot save or load, or the load of a rewind point, carried out while a window records, warms up
// or replays: the machine the window checks is no longer the one it recorded, so the window is
// aborted with the reason and the next window, INTERVAL frames later, is checked and passes. The
// request is staged right after the frame's self-check step, as a debug request served at a check
// point or the rewind browser's accept is, and so is taken and finished before the next frame step
// looks for a pending one. The host frame is the real one, headless: reloads come from the next
// safe point, so a load that lands while the first reload waits for one must not be undone by it.
enum class WindowPart { Recording, ReloadWaits, WarmUp, Replay };
enum class UserOp { Save, Load, Rewind };
struct UserOpCase {
  const char *name;
  UserOp op;
  WindowPart part;
  const char *reason;
};
void PrintTo(const UserOpCase &c, std::ostream *os) { *os << c.name; }

constexpr int kPhaseRecording = 3, kPhaseReloadPending = 4, kPhaseReplaying = 5;
constexpr int kFrameIntoPart = 4;
constexpr int kPriorSaveFrame = 100;

struct UserOpRun {
  UserOpCase c{};
  int recorded_frames = 0;
  int reloads = 0;  // 1: the warm-up pass, 2..4: the counted replays
  int frames_since_reload = 0;
  bool staged = false;
  bool prior_saved = false;
  u32 aborted_window = 0;
};
UserOpRun g_user;

void count_reload() {
  ++g_user.reloads;
  g_user.frames_since_reload = 0;
}
void note_saved(int op, int slot, int ok) {
  if (op == 0 && slot == 0 && ok) g_user.prior_saved = true;
}
// The on-screen notices, in their place among the self-check's lines.
void note_notice(const char *text, int) { std::fprintf(stderr, "test: notice %s\n", text); }

// Goes back as a player does with F8, Left, Left, Return: to the third newest rewind point.
void stage_rewind() {
  const u32 n = psx_rewind_thumb_count();
  u32 tick = 0;
  ASSERT_GE(n, 3u) << "rewind has kept too few points";
  ASSERT_EQ(psx_rewind_thumb(n - 3, &tick, nullptr), 1);
  ASSERT_EQ(psx_rewind_request_load(tick), 1);
}

void user_op_frame(int frame) {
  sdl_vblank_present();
  psx_rewind_note_frame();  // a windowed frame counts for rewind; the headless one does not
  UserOpRun &r = g_user;
  if (frame == kPriorSaveFrame) savestate_request_save(0);  // the state the load cases go back to
  const int phase = psx_selfcheck_phase();
  if (phase == kPhaseRecording) ++r.recorded_frames;
  if (phase == kPhaseReplaying) ++r.frames_since_reload;
  bool now = false;
  switch (r.c.part) {
    case WindowPart::Recording:
      now = phase == kPhaseRecording && r.recorded_frames == kFrameIntoPart;
      break;
    case WindowPart::ReloadWaits:  // recorded; the first reload comes at the next safe point
      now = phase == kPhaseReloadPending && r.reloads == 0;
      break;
    case WindowPart::WarmUp:
      now = phase == kPhaseReplaying && r.reloads == 1 && r.frames_since_reload == kFrameIntoPart;
      break;
    case WindowPart::Replay:
      now = phase == kPhaseReplaying && r.reloads == 4 && r.frames_since_reload == kFrameIntoPart;
      break;
  }
  if (now && !r.staged) {
    r.staged = true;
    std::fprintf(stderr, "test: user op staged\n");
    switch (r.c.op) {
      case UserOp::Save:
        savestate_request_save(1);
        break;
      case UserOp::Load:
        savestate_request_load(0);
        break;
      case UserOp::Rewind:
        stage_rewind();
        break;
    }
  }
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  if (passed + failed > 0) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

class SelfcheckUserSavestate : public Selfcheck, public ::testing::WithParamInterface<UserOpCase> {
 protected:
  int headless = 0;
  void SetUp() override {
    Selfcheck::SetUp();
    headless = g_headless;
    g_headless = 1;
  }
  void TearDown() override {
    g_headless = headless;
    Selfcheck::TearDown();
  }
};

TEST_P(SelfcheckUserSavestate, AbortsTheWindowAndTheNextOnePasses) {
  const UserOpCase c = GetParam();
  boot_demo(0);
  ScopedEnv on("PSX_RB_SELFCHECK", "1");
  ScopedEnv span("PSX_RB_SELFCHECK_SPAN", "16");
  ScopedEnv interval("PSX_RB_SELFCHECK_INTERVAL", "120");
  ScopedEnv rewind("PSX_REWIND", "1");
  ScopedEnv every("PSX_REWIND_INTERVAL", "4");
  psx_rewind_reset_for_tests();  // settings resolved by an earlier test would keep rewind off
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  ASSERT_EQ(psx_rewind_enabled(), 1);
  g_user = UserOpRun{};
  g_user.c = c;
  static const SavestateFrontendHooks hooks = {note_saved, nullptr, count_reload, note_notice};
  savestate_set_frontend_hooks(&hooks);
  fntrace_mark_game_started(&ctx);
  testing::internal::CaptureStderr();
  psx_selfcheck_init(&ctx, memory_get_bios_checksum(), kEntry);
  ASSERT_EQ(psx_selfcheck_enabled(), 1);
  run(1800, user_op_frame);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(g_user.prior_saved) << log;
  ASSERT_TRUE(g_user.staged) << "the window never reached the part\n" << log;
  // The request was carried out inside the window.
  const char *const done = c.op == UserOp::Save   ? "savestate: SAVED slot 1"
                           : c.op == UserOp::Load ? "savestate: LOADED slot 0"
                                                  : "test: notice Rewind loaded\n";
  const std::size_t staged = log.find("test: user op staged\n");
  ASSERT_NE(staged, std::string::npos) << log;
  const std::size_t op = log.find(done, staged);
  const std::size_t abort = log.find(std::string("vantrel: selfcheck win#1 aborted (") + c.reason + ")\n", staged);
  ASSERT_NE(op, std::string::npos) << log;
  ASSERT_NE(abort, std::string::npos) << log;
  // A slot request is served before the self-check looks at its safe point, a rewind point after
  // it: a reload waiting for that safe point is given up first, then the point is loaded.
  if (c.op != UserOp::Rewind || c.part != WindowPart::ReloadWaits) {
    EXPECT_LT(op, abort) << log;
  }
  // Nor did the self-check reload its snapshot over the player's load, before or after it.
  EXPECT_EQ(log.find("vantrel: selfcheck win#1 load ambient", staged), std::string::npos) << log;
  EXPECT_EQ(log.find("vantrel: selfcheck win#1 PASS"), std::string::npos) << log;
  EXPECT_EQ(log.find("vantrel: selfcheck win#1 FAIL"), std::string::npos) << log;
  // The next window comes INTERVAL frames after the abort, and passes.
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  EXPECT_EQ(passed, 1u) << log;
  EXPECT_EQ(failed, 0u) << log;
  EXPECT_NE(log.find("vantrel: selfcheck win#2 PASS warm-resim(#2vs#3) 16/16; "), std::string::npos) << log;
  const std::size_t snap1 = log.find("vantrel: selfcheck win#1 snap boundary=");
  const std::size_t snap2 = log.find("vantrel: selfcheck win#2 snap boundary=");
  ASSERT_NE(snap1, std::string::npos) << log;
  ASSERT_NE(snap2, std::string::npos) << log;
  const int b1 = std::atoi(log.c_str() + snap1 + std::strlen("vantrel: selfcheck win#1 snap boundary="));
  const int b2 = std::atoi(log.c_str() + snap2 + std::strlen("vantrel: selfcheck win#2 snap boundary="));
  EXPECT_GE(b2 - b1, 120 + kFrameIntoPart) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SelfcheckUserSavestate,
    ::testing::Values(
        UserOpCase{"SaveWhileRecording", UserOp::Save, WindowPart::Recording, "user savestate during record"},
        UserOpCase{"LoadWhileRecording", UserOp::Load, WindowPart::Recording, "user savestate during record"},
        UserOpCase{"LoadWhileAReloadWaits", UserOp::Load, WindowPart::ReloadWaits, "user savestate during replay"},
        UserOpCase{"SaveWhileWarmingUp", UserOp::Save, WindowPart::WarmUp, "user savestate during replay"},
        UserOpCase{"LoadWhileWarmingUp", UserOp::Load, WindowPart::WarmUp, "user savestate during replay"},
        UserOpCase{"SaveWhileReplaying", UserOp::Save, WindowPart::Replay, "user savestate during replay"},
        UserOpCase{"LoadWhileReplaying", UserOp::Load, WindowPart::Replay, "user savestate during replay"},
        UserOpCase{"RewindWhileRecording", UserOp::Rewind, WindowPart::Recording, "user savestate during record"},
        UserOpCase{"RewindWhileAReloadWaits", UserOp::Rewind, WindowPart::ReloadWaits, "user savestate during replay"},
        UserOpCase{"RewindWhileWarmingUp", UserOp::Rewind, WindowPart::WarmUp, "user savestate during replay"},
        UserOpCase{"RewindWhileReplaying", UserOp::Rewind, WindowPart::Replay, "user savestate during replay"}),
    [](const ::testing::TestParamInfo<UserOpCase> &i) { return std::string(i.param.name); });

}  // namespace
