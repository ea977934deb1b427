// The replay self-check on the demo guest program: its windows pass, and an injected fault in
// the first replay's record is found where it was put.
#include <cstdlib>

#include "core/clock.h"
#include "debug/fntrace.h"
#include "state/selfcheck.h"
#include "state_test_support.h"

namespace {

using state_test::DemoMachine;
using state_test::kEntry;

const char *const kVars[] = {"PSX_RB_SELFCHECK",       "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                             "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",    "PSX_RB_SELFCHECK_MASH_RATE",
                             "PSX_RB_SELFCHECK_MASH_SEED"};

class Selfcheck : public DemoMachine {
 protected:
  void TearDown() override {
    for (const char *v : kVars) unsetenv(v);
    psx_selfcheck_reset_for_tests();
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

}  // namespace
