// Save-state requests: the admission rule, a save that never finds a safe moment, and loads that
// are refused before anything is applied.
#include <fstream>
#include <chrono>

#include "core/scheduler.h"
#include "state_test_support.h"

namespace {

using state_test::DemoMachine;
using state_test::kEntry;

TEST(SavestateAdmission, DecisionAndReasonTable) {
  struct Case {
    SavestateAdmission a;
    int decision;
    const char *reason;
  };
  // hle, boundary, flat, safe, site, dispatchable, hint, resolved, cpu
  const Case cases[] = {
      {{1, 0, 1, 1, 1, 1, 0x80010000, 0x80010000, 0x80010000}, 1, "waiting_flat_scheduler"},
      {{1, 0, 0, 1, 1, 1, 0x80010000, 0x80010000, 0x80010000}, 2, "waiting_flat_scheduler"},
      {{1, 1, 0, 0, 1, 1, 0x80010000, 0x80010000, 0x80010000}, 2, "unsafe_guest_context"},
      {{0, 0, 0, 1, 0, 1, 0x80010000, 0x80010000, 0x80010000}, 2, "dirty_pump_site"},
      {{1, 1, 0, 1, 1, 1, 0, 0x80010000, 0x80020000}, 2, "no_hint_stale_fallback"},
      {{1, 1, 0, 1, 1, 1, 0, 0x80010000, 0}, 2, "no_hint_stale_fallback"},
      // Same address through another segment: bits above 29 do not count.
      {{1, 1, 0, 1, 1, 1, 0, 0x80010000, 0xA0010000}, 0, "ok"},
      {{1, 1, 0, 1, 1, 0, 0x80010000, 0x80010000, 0x80010000}, 2, "resume_pc_not_dispatchable"},
      {{1, 1, 0, 1, 1, 1, 0x80010000, 0x80010000, 0}, 0, "ok"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(savestate_admission_decide(&c.a), c.decision) << c.reason;
    EXPECT_STREQ(savestate_admission_reason(&c.a), c.reason);
  }
}

struct Notices {
  int op = -1, slot = -1, ok = -1, count = 0;
};
Notices g_notices;
void on_notify(int op, int slot, int ok) {
  g_notices = {op, slot, ok, g_notices.count + 1};
}

class SavestateRequests : public DemoMachine {
 protected:
  void SetUp() override {
    DemoMachine::SetUp();
    g_notices = Notices{};
    static const SavestateFrontendHooks hooks = {on_notify, nullptr, nullptr, nullptr};
    savestate_set_frontend_hooks(&hooks);
  }
};

TEST_F(SavestateRequests, StagingRefusals) {
  EXPECT_EQ(savestate_request_save(0), 0);
  EXPECT_STREQ(savestate_last_status_detail(), "save rejected: storage is not configured");
  EXPECT_EQ(savestate_request_load(0), 0);
  EXPECT_STREQ(savestate_last_status_detail(), "load rejected: storage is not configured");
  savestate_configure(dir.c_str(), 1, kEntry, "scph1001", 0);
  EXPECT_EQ(savestate_request_save(12), 0);
  EXPECT_STREQ(savestate_last_status_detail(), "save rejected: invalid slot 12");
  EXPECT_EQ(savestate_request_load(-1), 0);
  EXPECT_STREQ(savestate_last_status_detail(), "load rejected: invalid slot -1");
  EXPECT_EQ(savestate_pending(), 0);
}

// Outside the scheduler loop no boundary ever comes: the save is deferred and fails after two
// seconds with the reason shown to the user.
TEST_F(SavestateRequests, SaveWithoutBoundaryFailsAfterTwoSeconds) {
  boot_demo(5);
  ASSERT_EQ(savestate_request_save(2), 1);
  const auto t0 = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  // The bound only stops a hang: ten times the two seconds the refusal takes, and more.
  while (savestate_pending() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
    savestate_poll(&ctx, ctx.pc);
    usleep(20000);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(savestate_pending(), 0) << "waited 30 s for the deferred save to be refused";
  EXPECT_GE(waited.count(), 2000);
  EXPECT_STREQ(savestate_last_status_detail(), "save rejected: no serializable scheduler boundary within 2s");
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_save_failed(), 0);
  EXPECT_EQ(g_notices.op, 0);
  EXPECT_EQ(g_notices.slot, 2);
  EXPECT_EQ(g_notices.ok, 0);
  // Slot 2 is the one the screen calls slot 3: stderr names it both ways.
  EXPECT_NE(log.find("savestate: deferring slot 2 (slot 3 on screen) — waiting for scheduler snapshot boundary "
                     "[waiting_flat_scheduler]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("savestate: SAVE FAILED slot 2 (slot 3 on screen) — no scheduler snapshot boundary"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("deferring slot 2", log.find("deferring slot 2") + 1), std::string::npos) << "deferral printed once";
  char path[600];
  savestate_slot_path(2, path, sizeof path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A slot whose saved stack pointer is 0 could never be resumed: it is refused before anything
// is applied. A slot of another game is refused by the container check, also without change.
TEST_F(SavestateRequests, UnusableSlotsAreRefusedBeforeApply) {
  boot_demo(10);
  char path[600];
  ASSERT_EQ(savestate_slot_path(5, path, sizeof path), 1);
  PsxCpuContext bad = ctx;
  bad.gpr[29] = 0;
  ASSERT_EQ(boot_state_save(&bad, memory_get_bios_checksum(), kEntry, path), 1);
  ASSERT_EQ(savestate_slot_path(6, path, sizeof path), 1);
  PsxCpuContext other = ctx;
  other.pc = 0x80010000u;
  other.gpr[29] = 0x801FFF00u;
  ASSERT_EQ(boot_state_save(&other, memory_get_bios_checksum() ^ 1, kEntry, path), 1);
  run(5);
  struct Case {
    int slot;
    const char *status;
  };
  for (const Case &c : {Case{5, "load rejected: invalid guest PC or stack"},
                        Case{6, "load rejected: state apply failed"}, Case{7, "load rejected: invalid guest PC or stack"}}) {
    const auto ram = state_test::ram_copy();
    const auto vram = state_test::vram_copy();
    const PsxCpuContext regs = ctx;
    ASSERT_EQ(savestate_request_load(c.slot), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, ctx.pc);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(std::string(savestate_last_status_detail()).rfind(c.status, 0), 0u) << savestate_last_status_detail();
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(g_notices.op, 1);
    EXPECT_EQ(g_notices.slot, c.slot);
    EXPECT_EQ(g_notices.ok, 0);
    EXPECT_NE(log.find("rejected before apply"), std::string::npos) << log;
    EXPECT_TRUE(state_test::ram_copy() == ram);
    EXPECT_TRUE(state_test::vram_copy() == vram);
    EXPECT_EQ(std::memcmp(ctx.gpr, regs.gpr, PSX_CPU_ARCH_BYTES), 0);
  }
  char status[256];
  savestate_status_json(status, sizeof status);
  EXPECT_NE(std::string(status).find("\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":7"),
            std::string::npos)
      << status;
}

// A slot that passes every container check but whose GPU section the GPU refuses was applied and
// then put back: the log says so instead of claiming nothing was applied.
TEST_F(SavestateRequests, LoadRefusedByADeviceIsLoggedAsRolledBack) {
  boot_demo(10);
  // Stored uncompressed, so that the section can be cut.
  std::vector<u8> bytes = save_raw();
  state_test::Container k = state_test::Container::parse(bytes);
  k.find(7)->payload.resize(3);
  char path[600];
  ASSERT_EQ(savestate_slot_path(4, path, sizeof path), 1);
  {
    const std::vector<u8> edited = k.bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(edited.data()), static_cast<std::streamsize>(edited.size()));
  }
  run(5);
  const auto ram = state_test::ram_copy();
  ASSERT_EQ(savestate_request_load(4), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, ctx.pc);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_TRUE(state_test::ram_copy() == ram);
  EXPECT_NE(log.find("boot_state: reject — section "), std::string::npos) << log;
  EXPECT_EQ(log.find("rejected before apply"), std::string::npos) << log;
  EXPECT_NE(log.find("savestate: LOAD FAILED slot 4 "), std::string::npos) << log;
  EXPECT_NE(log.find(", applied and rolled back)"), std::string::npos) << log;
}

}  // namespace
