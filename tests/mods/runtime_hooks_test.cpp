// Applying a committed plan: disc writes and overlays inside sector reads, the main-executable
// writes at the game's entry with their guard, and their return after a state load.
#include <gtest/gtest.h>

#include <cstring>

#include "config/config_test_util.h"
#include "core/memory.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "mods/sector_patch.h"
#include "mods_fixture.h"

using namespace mods_test;
using config_test::TempDir;

namespace {

// KSEG0 address of physical 0x00010000, so the same code is also reachable as 0xA0010000 through
// the uncached segment.
constexpr u32 kEntry = 0x80010000;

class RuntimeHooks : public ::testing::Test {
 protected:
  // The fatal assert ends a test before its body when initialization fails, so no hook runs on a
  // half-built runtime.
  void SetUp() override {
    ASSERT_TRUE(mod_runtime_initialize((dir.path() / "mods").string(), "G", kEntry, "", nullptr));
  }
  // Puts a hand-built plan straight into the shared state. The fixed fingerprint "fp" is what the
  // expected log lines contain. The index rebuild has to follow the move, because it works on the
  // state that holds the new plan.
  void install(ModResolution plan) {
    plan.ok = true;
    plan.fingerprint = "fp";
    state().plan = std::move(plan);
    mod_runtime_rebuild_indexes(state());
  }
  // Both byte arguments are hex text, so "beef" is two bytes. The offset is absolute: LBA times
  // sector size plus position for disc targets, a full address for main_exe.
  static ModResolution::Write write(ModPatchTarget t, std::uint64_t offset, const std::string &expected,
                                    const std::string &replace) {
    ModResolution::Write w;
    w.target = t;
    w.offset = offset;
    w.expected = hex(expected);
    w.replace = hex(replace);
    w.package = "p";
    w.feature = "legacy";
    return w;
  }
  TempDir dir;
};

// The overlay starts at byte 34814 and LBA 17 at 34816, so two payload bytes fall in each sector.
// The write lands at bytes 100 and 101 of LBA 17, whose zeros satisfy its "0000" guard.
TEST_F(RuntimeHooks, DiscUserOverlaySpansTwoSectorsAndWritesFollowGuards) {
  ModResolution plan;
  ModResolution::Overlay o;
  o.target = ModPatchTarget::disc_user;
  o.offset = 16 * 2048 + 2046;  // last two bytes of LBA 16, first two of LBA 17
  o.payload = hex("a1a2a3a4");
  plan.overlays.push_back(o);
  plan.writes.push_back(write(ModPatchTarget::disc_user, 17 * 2048 + 100, "0000", "beef"));
  install(plan);

  std::vector<u8> s16(2048, 0), s17(2048, 0);
  mod_runtime_patch_disc_sector(16, 0, s16.data(), s16.size());
  EXPECT_EQ(s16[2046], 0) << "disc patching is off until the boot executable was read";
  mod_runtime_enable_disc_patches();
  mod_runtime_patch_disc_sector(16, 0, s16.data(), s16.size());
  mod_runtime_patch_disc_sector(17, 0, s17.data(), s17.size());
  EXPECT_EQ(s16[2045], 0);
  EXPECT_EQ(s16[2046], 0xa1);
  EXPECT_EQ(s16[2047], 0xa2);
  EXPECT_EQ(s17[0], 0xa3);
  EXPECT_EQ(s17[1], 0xa4);
  EXPECT_EQ(s17[100], 0xbe);
  EXPECT_EQ(s17[101], 0xef);
}

// In a raw 2352-byte sector, byte 15 is the mode and bit 0x20 of byte 18 marks form 2. User data
// of a mode 2 form 1 sector starts at byte 24, so user offset 5 * 2048 shows up at raw[24]. The
// raw write at byte 2000 must land in either form.
TEST_F(RuntimeHooks, RawReadsGetUserPatchesOnlyInForm1Sectors) {
  ModResolution plan;
  plan.writes.push_back(write(ModPatchTarget::disc_raw, 5 * 2352 + 2000, "00", "11"));
  plan.writes.push_back(write(ModPatchTarget::disc_user, 5 * 2048 + 0, "00", "22"));
  install(plan);
  mod_runtime_enable_disc_patches();
  for (int form2 = 0; form2 <= 1; ++form2) {
    SCOPED_TRACE(form2);
    std::vector<u8> raw(2352, 0);
    raw[15] = 2;
    raw[18] = form2 ? 0x20 : 0;
    mod_runtime_patch_disc_sector(5, 1, raw.data(), raw.size());
    EXPECT_EQ(raw[2000], 0x11);
    EXPECT_EQ(raw[24], form2 ? 0 : 0x22);
  }
}

TEST_F(RuntimeHooks, ASectorWithAFailedGuardStaysStockAndStopsDiscPatching) {
  ModResolution plan;
  plan.writes.push_back(write(ModPatchTarget::disc_user, 3 * 2048 + 0, "00", "11"));
  plan.writes.push_back(write(ModPatchTarget::disc_user, 3 * 2048 + 8, "00", "22"));
  plan.writes.push_back(write(ModPatchTarget::disc_user, 4 * 2048 + 0, "00", "33"));
  install(plan);
  mod_runtime_enable_disc_patches();
  std::vector<u8> s(2048, 0);
  // Only the second guard of LBA 3 fails, and the log names it as 3+8. The first write's guard
  // holds, yet its byte must stay 0. LBA 4 would pass its own guard, so its unchanged byte shows
  // that patching stopped for later sectors too.
  s[8] = 0x99;
  testing::internal::CaptureStderr();
  mod_runtime_patch_disc_sector(3, 0, s.data(), s.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vantrel: disc mod plan fp rejected at LBA 3+8 (expected-byte guard failed; disc overlay disabled)\n");
  EXPECT_EQ(s[0], 0) << "no write of a sector is made before all its guards held";
  std::vector<u8> t(2048, 0);
  mod_runtime_patch_disc_sector(4, 0, t.data(), t.size());
  EXPECT_EQ(t[0], 0);
}

TEST_F(RuntimeHooks, MainExecutableGuardMismatchWritesNothing) {
  // RAM is a global shared by the tests, so the bytes under the guard are set explicitly. It is
  // indexed by physical offset: 0x80020000 is g_psx_ram + 0x20000.
  std::memset(g_psx_ram + 0x20000, 0, 16);
  // Third of the four guarded bytes, which is why the log reports 0x80020002, the mismatching
  // byte, and not the start of the write.
  g_psx_ram[0x20002] = 0x77;
  ModResolution plan;
  plan.writes.push_back(write(ModPatchTarget::main_exe, 0x80020000, "00000000", "01020304"));
  install(plan);
  mod_runtime_on_dispatch(0x80010004);
  EXPECT_EQ(state().main_plan_state, ModMainPlanState::undecided) << "not the entry";
  testing::internal::CaptureStderr();
  mod_runtime_on_dispatch(0xA0010000);  // the entry through another segment
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vantrel: mod plan fp rejected at 0x80020002 (expected-byte guard failed; booting unmodified)\n");
  EXPECT_EQ(g_psx_ram[0x20000], 0);
  EXPECT_EQ(state().main_plan_state, ModMainPlanState::rejected);
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(g_psx_ram[0x20000], 0) << "a rejected plan stays off after a state load";
}

TEST_F(RuntimeHooks, MainExecutableWritesMayOnlyTargetRam) {
  ModResolution plan;
  // The address belongs to an I/O register outside main RAM, so the plan must be refused at the
  // entry whatever the guard bytes say.
  plan.writes.push_back(write(ModPatchTarget::main_exe, 0x1F801070, "00", "01"));  // interrupt status
  install(plan);
  testing::internal::CaptureStderr();
  mod_runtime_on_dispatch(kEntry);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected at 0x1F801070"), std::string::npos);
}

TEST_F(RuntimeHooks, AppliedAtEntryAndReappliedAfterAStateLoad) {
  std::memset(g_psx_ram + 0x30000, 0, 8);
  ModResolution plan;
  // A sparse write: the guard covers eight bytes, but only the listed fields are replaced. Field 1
  // puts aa at 0x80030001, field 5 puts bb and cc at 0x80030005 and 0x80030006.
  auto sparse = write(ModPatchTarget::main_exe, 0x80030000, "0000000000000000", "");
  sparse.fields = {{1, hex("aa")}, {5, hex("bbcc")}};
  plan.writes.push_back(sparse);
  install(plan);
  // A state saved with the patch in RAM passes through the planned-byte test.
  g_psx_ram[0x30001] = 0xaa;
  testing::internal::CaptureStdout();
  // No entry dispatch comes first, so the load itself must take the plan to applied. Byte 1
  // differs from the guard's 00 but equals the planned aa, which counts as a match.
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vantrel: reapplied mod plan fp after savestate restore\n");
  EXPECT_EQ(g_psx_ram[0x30006], 0xcc);
  EXPECT_EQ(state().main_plan_state, ModMainPlanState::applied);
  // 0x55 is neither the expected nor the planned value, so a second guard check would reject it.
  // Byte 0 lies in no field and therefore keeps 0x55.
  std::memset(g_psx_ram + 0x30000, 0x55, 8);  // applied: written again without a guard check
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(g_psx_ram[0x30005], 0xbb);
  EXPECT_EQ(g_psx_ram[0x30000], 0x55);
}

TEST_F(RuntimeHooks, NetplayClearDropsThePlanButNotTheChoices) {
  // Installing an empty plan sets ok to true, so the later check sees it really being cleared. The
  // selection lives in the manager, apart from the plan, and must survive.
  install(ModResolution());
  state().manager.selections["keep"].enabled = true;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vantrel: mods cleared for netplay (vanilla session)\n");
  EXPECT_FALSE(state().plan.ok);
  EXPECT_EQ(state().manager.selections.count("keep"), 1u);
}

}  // namespace
