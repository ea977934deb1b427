// The shadow comparison with real gcc-built objects: each dispatch of a compiled routine is
// interpreted for real and its native code replayed on a copy of the context; a native form that
// differs is reported and never runs natively again, one that agrees runs natively after 32
// passed comparisons.
#include <csetjmp>
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/memory.h"
#include "core/overlay_state.h"
#include "overlay/exec_hooks.h"
#include "mods/plugin/mod_c_api.h"
#include "overlay/lockstep/lockstep.h"
#include "overlay_loader_fixture.h"

using namespace mips;

namespace {

constexpr u32 FN = 0x800A1000u;
constexpr u32 FN2 = 0x800A1100u;
constexpr u32 RETURN = 0x800A0F00u;

const std::initializer_list<u32> kRoutine = {addu(2, 4, 5), sll(2, 2, 1), jr(31), nop()};

// Native form of kRoutine at FN; bias is added to the result, cycles are charged through the host
// table's cycle slot.
std::string native_source(u32 bias, u32 cycles) {
  std::string body = "void func_800A1000(Ctx *c) {\n";
  if (cycles) body += "  ((void (*)(uint32_t))cb[3])(" + std::to_string(cycles) + "u);\n";
  body += "  c->gpr[2] = ((c->gpr[4] + c->gpr[5]) << 1) + " + std::to_string(bias) + "u;\n  c->pc = c->gpr[31];\n}\n";
  return overlay_objects::object_source(21, body);
}

class OverlayShadow : public OverlayCacheFixture {
 protected:
  void SetUp() override {
    OverlayCacheFixture::SetUp();
    ls_reset_for_tests();
    put_words(FN, kRoutine);
    ctx.gpr[29] = 0x801FFF00u;
  }
  void TearDown() override {
    overlay_loader_set_diff_mode(0);
    overlay_shadow_set_addr_for_tests(0);
    ls_reset_for_tests();
    OverlayCacheFixture::TearDown();
  }

  // Each object needs a name of its own: a path once opened stays mapped for the process.
  void add_routine_object(u32 bias, u32 cycles, const std::string &suffix = "") {
    const std::string crc = hex8(words_crc(kRoutine));
    ASSERT_TRUE(add_object(gcc_dir, "000A1000_" + crc + suffix, native_source(bias, cycles),
                           "F 800A1000 " + crc + "\nR 800A1000 10\n"));
  }

  // One call of the routine with a0 = 4, a1 = 3 through the overlay dispatch.
  int call() {
    ctx.gpr[4] = 4;
    ctx.gpr[5] = 3;
    ctx.gpr[31] = RETURN;
    ctx.gpr[2] = 0;
    return overlay_loader_dispatch(&ctx, FN);
  }

  // Cycles the interpreter takes for one call of the routine.
  u32 interpreted_cycles() {
    start_loader();
    ctx.gpr[31] = RETURN;
    const u64 c0 = psx_get_cycle_count();
    EXPECT_EQ(dirty_ram_dispatch(&ctx, FN, RETURN), 1);
    const u32 n = static_cast<u32>(psx_get_cycle_count() - c0);
    overlay_loader_shutdown_for_tests();
    return n;
  }

  static std::string shadow() {
    static char buf[262144];
    overlay_loader_dump_shadow(buf, sizeof buf);
    return buf;
  }
  static std::string detail() {
    char buf[8192];
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    return buf;
  }
  static OverlayLoaderCounters counters() {
    OverlayLoaderCounters k;
    overlay_loader_counters(&k);
    return k;
  }
  static std::string candidate() {
    char buf[4096];
    overlay_loader_dump_candidates_at(FN, buf, sizeof buf);
    return buf;
  }
};

TEST_F(OverlayShadow, AgreeingNativeCodeIsComparedThirtyTwoTimesAndThenRunsNatively) {
  add_routine_object(0, interpreted_cycles());
  start_loader();
  overlay_loader_set_diff_mode(1);
  for (int i = 0; i < 33; ++i) {
    ASSERT_EQ(call(), 1) << i;
    EXPECT_EQ(ctx.gpr[2], 14u) << i;
    EXPECT_EQ(ctx.pc, RETURN) << i;
  }
  EXPECT_EQ(counters().disp_native, 1u) << "only the call after 32 passed comparisons ran natively";
  EXPECT_NE(candidate().find("\"diff_passes\":32,\"device_touch\":0}"), std::string::npos) << candidate();
  const std::string s = shadow();
  EXPECT_EQ(s, "{\"diff_mode\":1,\"shadow_calls\":32,\"divergences\":0,\"skipped_device\":0,\"interior_gated\":0,"
               "\"in_shadow\":0,\"native_exec\":1,\"escapes\":0,\"escapes_native\":0,\"records\":[]}");
  u64 calls = 0, divs = 0;
  u32 first = 1;
  overlay_loader_get_shadow_summary(&calls, &divs, &first);
  EXPECT_EQ(calls, 32u);
  EXPECT_EQ(divs, 0u);
  EXPECT_EQ(first, 0u);
}

TEST_F(OverlayShadow, DivergingNativeCodeIsRecordedAndNeverRunsNativelyAgain) {
  struct Case {
    u32 bias;
    bool charge;
    const char *suffix;
    const char *record;  // the record's fields from "kind" to "lo"
    const char *regs;    // the first divergence's differing registers
  } cases[] = {
      {1, true, "_00000001",
       "\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x0000000F\",\"reg_interp\":\"0x0000000E\",\"hi\":0,\"lo\":0,",
       "{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000000F\",\"interp\":\"0x0000000E\"}"},
      {0, false, "_00000002", "\"kind\":15,\"index\":-1,\"reg\":-1,\"reg_native\":\"0x00000000\",\"reg_interp\":\"0x0000000", ""},
  };
  for (const Case &c : cases) {
    overlay_loader_shutdown_for_tests();
    const u32 cycles = interpreted_cycles();
    add_routine_object(c.bias, c.charge ? cycles : 0, c.suffix);
    start_loader();
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(call(), 1);
    EXPECT_EQ(ctx.gpr[2], 14u) << "the interpreted result stands";
    const std::string s = shadow();
    EXPECT_NE(s.find("\"divergences\":1,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"records\":[{\"seq\":1,\"addr\":\"0x000A1000\"," + std::string(c.record)), std::string::npos) << s;
    EXPECT_NE(s.find("\"ram_off\":-1,\"ram_native\":\"0x00000000\",\"ram_interp\":\"0x00000000\",\"cycle_native\":" +
                     std::to_string(c.charge ? cycles : 0) + ",\"cycle_interp\":" + std::to_string(cycles) +
                     ",\"trace_ops\":0,\"replay_ops\":0,\"trace_kind\":0,"),
              std::string::npos)
        << s;
    EXPECT_NE(candidate().find("\"diff_passes\":0,\"device_touch\":1}"), std::string::npos) << candidate();
    EXPECT_EQ(detail(), "{\"captured\":1,\"addr\":\"0x000A1000\",\"regs\":[" + std::string(c.regs) +
                            "],\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{\"native\":"
                            "\"0x00000000\",\"interp\":\"0x00000000\"}}");
    // Never native again, with or without the comparison.
    overlay_loader_set_diff_mode(0);
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(counters().disp_native, 0u);
  }
}

// The native part never touches guest memory: its loads are answered from the interpreted run's
// record, and a store that differs from the recorded one fails the replay.
TEST_F(OverlayShadow, NativeMemoryAccessesAreAnsweredFromTheRecord) {
  constexpr u32 DATA = 0x800B0000u;
  const std::initializer_list<u32> inc = {lw(2, 0, 4), nop(), addiu(2, 2, 1), sw(2, 4, 4), jr(31), nop()};
  put_words(FN, inc);
  u32 c = 0xFFFFFFFFu;
  for (u32 w : inc) c = crc32_update(c, &w, 4);
  const std::string crc = hex8(~c);
  // The context's layout up to the bus callbacks, as compiled code sees it.
  const std::string ctx_decl =
      "typedef struct { uint32_t gpr[32]; uint32_t pc, hi, lo; uint32_t cop0[32], d[32], cc[32];\n"
      "  uint32_t (*read_word)(uint32_t); void (*write_word)(uint32_t, uint32_t); } Full;\n";
  struct Case {
    const char *suffix;
    u32 store_bias;
    const char *expect;
  } cases[] = {
      {"_00000011", 0, "\"divergences\":0,"},
      {"_00000012", 5, "\"kind\":16,"},
  };
  for (const Case &k : cases) {
    overlay_loader_shutdown_for_tests();
    psx_write_word(DATA, 41);
    psx_write_word(DATA + 4, 0);
    ctx.gpr[4] = DATA;
    ctx.gpr[31] = RETURN;
    start_loader();
    const u64 t0 = psx_get_cycle_count();
    ASSERT_EQ(dirty_ram_dispatch(&ctx, FN, RETURN), 1);
    const u32 cycles = static_cast<u32>(psx_get_cycle_count() - t0);
    overlay_loader_shutdown_for_tests();
    const std::string body = ctx_decl + "void func_800A1000(Ctx *c) {\n  Full *f = (Full *)c;\n  ((void (*)(uint32_t))cb[3])(" +
                             std::to_string(cycles) + "u);\n  uint32_t v = f->read_word(f->gpr[4]) + 1;\n"
                             "  f->write_word(f->gpr[4] + 4, v + " + std::to_string(k.store_bias) +
                             "u);\n  f->gpr[2] = v;\n  f->pc = f->gpr[31];\n}\n";
    ASSERT_TRUE(add_object(gcc_dir, "000A1000_" + crc + k.suffix, overlay_objects::object_source(21, body),
                           "F 800A1000 " + crc + "\nR 800A1000 18\n"));
    psx_write_word(DATA + 4, 0);
    ctx.gpr[31] = RETURN;
    start_loader();
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(overlay_loader_dispatch(&ctx, FN), 1);
    EXPECT_EQ(psx_read_word(DATA + 4), 42u) << "memory holds the interpreted store only";
    const std::string s = shadow();
    EXPECT_NE(s.find(k.expect), std::string::npos) << s;
    if (k.store_bias)
      EXPECT_NE(s.find("\"trace_ops\":2,\"replay_ops\":2,\"trace_kind\":3,\"trace_pc\":\"0x00000000\",\"trace_addr\":"
                       "\"0x800B0004\",\"trace_expected\":\"0x0000002F\",\"trace_actual\":\"0x0000002A\"}"),
                std::string::npos)
          << s;
    else
      EXPECT_NE(candidate().find("\"diff_passes\":1,"), std::string::npos) << candidate();
  }
}

TEST_F(OverlayShadow, ComparisonAddressSelectsItsOwnersOnEveryDispatch) {
  const u32 cycles = interpreted_cycles();
  add_routine_object(0, cycles);
  // A second routine further on in the page, with its own object.
  put_words(FN2, kRoutine);
  const std::string crc = hex8(words_crc(kRoutine));
  std::string body = "void func_800A1100(Ctx *c) {\n  ((void (*)(uint32_t))cb[3])(" + std::to_string(cycles) +
                     "u);\n  c->gpr[2] = (c->gpr[4] + c->gpr[5]) << 1;\n  c->pc = c->gpr[31];\n}\n";
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_0000BEEF", overlay_objects::object_source(21, body),
                         "F 800A1100 " + crc + "\nR 800A1100 10\n"));
  start_loader();
  overlay_loader_set_diff_mode(1);
  overlay_shadow_set_addr_for_tests(FN + 8);  // inside FN's range only
  for (int i = 0; i < 40; ++i) ASSERT_EQ(call(), 1);
  ctx.gpr[31] = RETURN;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, FN2), 1);
  EXPECT_EQ(ctx.gpr[2], 14u);
  EXPECT_NE(shadow().find("\"shadow_calls\":40,\"divergences\":0,"), std::string::npos) << shadow();
  EXPECT_EQ(counters().disp_native, 1u) << "FN2 owns nothing at the address: it runs natively at once";
  // The address of FN2's entry selects FN2, and not FN, whose range does not overlap FN2's.
  overlay_shadow_set_addr_for_tests(FN2);
  ASSERT_EQ(call(), 1);
  EXPECT_EQ(counters().disp_native, 2u);
  ASSERT_EQ(overlay_loader_dispatch(&ctx, FN2), 1);
  EXPECT_NE(shadow().find("\"shadow_calls\":41,"), std::string::npos) << shadow();
}

TEST_F(OverlayShadow, OverflowingRecordingIsSkippedAndComparedAgainNextTime) {
  // Two loads per turn for 32,769 turns: 65,538 accesses, two more than the trace holds.
  const std::initializer_list<u32> loop = {lui(9, 0x800B), ori(8, 0, 0x8001), lw(10, 0, 9), lw(10, 4, 9),
                                           addiu(8, 8, -1), bne(8, 0, -4), nop(), jr(31), nop()};
  put_words(FN, loop);
  u32 c = 0xFFFFFFFFu;
  for (u32 w : loop) c = crc32_update(c, &w, 4);
  const std::string crc = hex8(~c);
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_" + crc,
                         overlay_objects::object_source(21, "void func_800A1000(Ctx *c) { c->pc = c->gpr[31]; }\n"),
                         "F 800A1000 " + crc + "\nR 800A1000 24\n"));
  start_loader();
  overlay_loader_set_diff_mode(1);
  ASSERT_EQ(call(), 1);
  EXPECT_EQ(ctx.gpr[8], 0u) << "the interpreted run stands";
  EXPECT_NE(shadow().find("\"shadow_calls\":1,\"divergences\":0,\"skipped_device\":1,"), std::string::npos) << shadow();
  ASSERT_EQ(call(), 1);
  EXPECT_NE(shadow().find("\"shadow_calls\":2,\"divergences\":0,\"skipped_device\":2,"), std::string::npos) << shadow();
  EXPECT_NE(candidate().find("\"diff_passes\":0,\"device_touch\":0}"), std::string::npos) << candidate();
}

// A long jump during the interpreted part: one to a handler the run set up itself (a newer epoch)
// leaves the run going; one to the run's own epoch or an older one abandons and cleans it up.
int s_escape_offset = 0;
bool s_escape_armed = false;
void escape_during_run(u32 *, u32) {
  if (!s_escape_armed) return;
  s_escape_armed = false;
  overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch() + static_cast<u64>(s_escape_offset));
}

TEST_F(OverlayShadow, EscapeCleansUpOnlyARunItLeaves) {
  static const bool registered = psx_mod_register_function_entry_plugin("shadow-escape", FN, escape_during_run);
  (void)registered;
  add_routine_object(0, interpreted_cycles());
  start_loader();
  overlay_loader_set_diff_mode(1);
  s_escape_offset = 1;
  s_escape_armed = true;
  ASSERT_EQ(call(), 1);
  EXPECT_FALSE(s_escape_armed) << "the hook ran inside the comparison";
  EXPECT_NE(shadow().find("\"shadow_calls\":1,\"divergences\":0,\"skipped_device\":0,"), std::string::npos) << shadow();
  EXPECT_NE(shadow().find("\"escapes\":0,"), std::string::npos) << shadow();
  s_escape_offset = 0;
  s_escape_armed = true;
  ASSERT_EQ(call(), 1);
  const std::string s = shadow();
  EXPECT_NE(s.find("\"in_shadow\":0,\"native_exec\":1,\"escapes\":1,\"escapes_native\":0,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"skipped_device\":1,"), std::string::npos) << "the cut recording is not compared: " << s;
  EXPECT_NE(candidate().find("\"diff_passes\":1,\"device_touch\":0}"), std::string::npos) << candidate();
  EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "no run in progress";
}

// Native code that calls back into the host: the test hands it a host function through t0/t1
// (low and high halves of the pointer), as the core's traps would be reached from native code.
std::string calling_source(u32 cycles) {
  return overlay_objects::object_source(
      21, "void func_800A1000(Ctx *c) {\n  ((void (*)(uint32_t))cb[3])(" + std::to_string(cycles) +
              "u);\n  ((void (*)(void))(((uint64_t)c->gpr[9] << 32) | c->gpr[8]))();\n"
              "  c->gpr[2] = (c->gpr[4] + c->gpr[5]) << 1;\n  c->pc = c->gpr[31];\n}\n");
}

std::jmp_buf s_escape_env;
void refuse_thread_switch() { EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 1); }
void escape_from_native() {
  overlay_loader_shadow_scheduler_escape_fixup();
  std::longjmp(s_escape_env, 1);
}

class OverlayShadowNativeCallback : public OverlayShadow {
 protected:
  int call_with(void (*host)()) {
    const auto bits = reinterpret_cast<std::uintptr_t>(host);
    ctx.gpr[4] = 4;
    ctx.gpr[5] = 3;
    ctx.gpr[8] = static_cast<u32>(bits);
    ctx.gpr[9] = static_cast<u32>(static_cast<u64>(bits) >> 32);
    ctx.gpr[31] = RETURN;
    return overlay_loader_dispatch(&ctx, FN);
  }
};

TEST_F(OverlayShadowNativeCallback, RefusedThreadSwitchBlacklistsAnOtherwiseEqualRun) {
  const u32 cycles = interpreted_cycles();
  const std::string crc = hex8(words_crc(kRoutine));
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_" + crc + "_00000021", calling_source(cycles),
                         "F 800A1000 " + crc + "\nR 800A1000 10\n"));
  start_loader();
  overlay_loader_set_diff_mode(1);
  ASSERT_EQ(call_with(refuse_thread_switch), 1);
  EXPECT_EQ(ctx.gpr[2], 14u);
  EXPECT_EQ(g_psx_call_bail, 0) << "the bail flag of the native part is given back";
  EXPECT_NE(shadow().find("\"records\":[{\"seq\":1,\"addr\":\"0x000A1000\",\"kind\":18,"), std::string::npos)
      << shadow();
  EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x000A1000");
  EXPECT_NE(candidate().find("\"state\":2,"), std::string::npos) << candidate();
}

TEST_F(OverlayShadowNativeCallback, LongJumpOutOfTheNativePartCleansUpAndMarksTheFunction) {
  const u32 cycles = interpreted_cycles();
  const std::string crc = hex8(words_crc(kRoutine));
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_" + crc + "_00000022", calling_source(cycles),
                         "F 800A1000 " + crc + "\nR 800A1000 10\n"));
  start_loader();
  overlay_loader_set_diff_mode(1);
  if (setjmp(s_escape_env) == 0) {
    call_with(escape_from_native);
    ADD_FAILURE() << "the native part did not escape";
  }
  const std::string s = shadow();
  EXPECT_NE(s.find("\"divergences\":0,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"in_shadow\":0,\"native_exec\":1,\"escapes\":1,\"escapes_native\":1,"), std::string::npos) << s;
  EXPECT_NE(candidate().find("\"diff_passes\":0,\"device_touch\":1}"), std::string::npos) << candidate();
  // Everything the run took is given back: the next comparison can start.
  EXPECT_EQ(ls_shadow_record_begin(), 1);
  ls_shadow_abort();
}

}  // namespace
