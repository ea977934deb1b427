// Native dispatch of a real overlay object: a guest program copies a routine into RAM (an
// overlay) and calls it in a loop; once the object built for that routine is in the cache it
// runs natively with the interpreter's results, a store into its own code blacklists it, and a
// stale candidate costs no CRC until a store reaches its pages.
#include "core/memory.h"
#include "overlay_loader_fixture.h"

using namespace mips;

namespace {

constexpr u32 DRIVER = 0x800A0000u;
constexpr u32 FN = 0x800A1000u;
constexpr u32 SRC = 0x800A2000u;
constexpr u32 HELPER = 0x800A3000u;
constexpr u32 RETURN = 0x800A0F00u;
constexpr u32 kIterations = 10;

const std::initializer_list<u32> kRoutine = {addu(2, 4, 5), sll(2, 2, 1), jr(31), nop()};

// Native form of the routine. With touch, the call for a0 == 5 first calls the guest helper
// through the host table's call slot; the helper rewrites a word of the routine (same value).
std::string native_source(bool touch) {
  std::string body = "void func_800A1000(Ctx *c) {\n";
  if (touch) body += "  if (c->gpr[4] == 5) ((CallFn)cb[0])(c, 0x800A3000u, c->gpr[31]);\n";
  body += "  c->gpr[2] = (c->gpr[4] + c->gpr[5]) << 1;\n  c->pc = c->gpr[31];\n}\n";
  return overlay_objects::object_source(21, body);
}

class OverlayDispatch : public OverlayCacheFixture {
 protected:
  void SetUp() override {
    OverlayCacheFixture::SetUp();
    // Driver: copy the routine from SRC to FN, then s1 += routine(s0, 3) for s0 = 10..1.
    put_words(DRIVER, {lui(8, 0x800A), ori(8, 8, 0x2000), lui(9, 0x800A), ori(9, 9, 0x1000), addiu(10, 0, 4),
                       // copy:
                       lw(11, 0, 8), addiu(8, 8, 4), sw(11, 0, 9), addiu(10, 10, -1), bne(10, 0, -5), addiu(9, 9, 4),
                       addiu(16, 0, kIterations), addiu(17, 0, 0),
                       // loop:
                       addiu(4, 16, 0), addiu(5, 0, 3), jal(FN), nop(), addu(17, 17, 2), addiu(16, 16, -1),
                       bne(16, 0, -7), nop(), j(RETURN), nop()});
    put_words(SRC, kRoutine);
    put_words(HELPER, {lui(13, 0x800A), lw(12, 0x1004, 13), nop(), sw(12, 0x1004, 13), jr(31), nop()});
    ctx.gpr[29] = 0x801FFF00u;
  }

  void add_routine_object(bool touch) {
    const std::string man = "F 800A1000 " + hex8(words_crc(kRoutine)) + "\nR 800A1000 10\n";
    ASSERT_TRUE(add_object(gcc_dir, "000A1000_" + hex8(words_crc(kRoutine)), native_source(touch), man));
  }

  u32 run_driver() {
    EXPECT_EQ(dirty_ram_dispatch(&ctx, DRIVER, RETURN), 1);
    EXPECT_EQ(ctx.pc, RETURN);
    return ctx.gpr[17];
  }

  static OverlayLoaderCounters counters() {
    OverlayLoaderCounters k;
    overlay_loader_counters(&k);
    return k;
  }
};

constexpr u32 kExpected = 2 * (55 + 3 * kIterations);

TEST_F(OverlayDispatch, CachedObjectRunsTheCopiedRoutineNativelyWithTheInterpretersResults) {
  // Reference: the loader without objects; everything is interpreted.
  start_loader();
  const u32 interpreted = run_driver();
  EXPECT_EQ(interpreted, kExpected);
  EXPECT_EQ(counters().disp_native, 0u);

  overlay_loader_shutdown_for_tests();
  std::memset(memory_get_ram_ptr() + (FN & 0x1FFFFF), 0, 16);
  add_routine_object(false);
  start_loader();
  ctx.gpr[17] = 0;
  EXPECT_EQ(run_driver(), interpreted);
  const OverlayLoaderCounters k = counters();
  EXPECT_EQ(k.disp_native, kIterations) << overlay_loader_last_msg();
  EXPECT_EQ(k.loads, 1u);
  // After the first call the unchanged pages let every further call skip the CRC.
  EXPECT_GE(k.gen_fastpath, kIterations - 1);
}

TEST_F(OverlayDispatch, StoreIntoTheRunningRoutineBlacklistsItAndTheInterpreterTakesOver) {
  add_routine_object(true);
  start_loader();
  EXPECT_EQ(run_driver(), kExpected);
  const OverlayLoaderCounters k = counters();
  EXPECT_EQ(k.selfmod, 1u);
  EXPECT_EQ(k.disp_native, 6u) << "calls for a0 = 10..5 ran natively, the rest interpreted";
  EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x000A1000 (write 0x000A1004)");
  // Blacklisting is final even once the bytes match again.
  ctx.gpr[31] = RETURN;
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0);
}

TEST_F(OverlayDispatch, StaleCandidateIsSkippedWithoutACrcUntilAStoreHitsItsPages) {
  add_routine_object(false);
  start_loader();
  put_words(FN, kRoutine);
  ctx.gpr[31] = RETURN;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, FN), 1);
  // The guest changes the routine: the next dispatch computes the CRC once and finds it stale.
  psx_write_word(FN + 4, sll(2, 2, 2));
  const u32 rehash0 = counters().rehashes;
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0);
  EXPECT_EQ(counters().rehashes, rehash0 + 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0);
  EXPECT_EQ(counters().rehashes, rehash0 + 1) << "no CRC while its pages are unchanged";
  // Restoring the bytes through a store makes it valid again.
  psx_write_word(FN + 4, sll(2, 2, 1));
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 1);
  EXPECT_EQ(counters().rehashes, rehash0 + 2);
  EXPECT_EQ(counters().revalidations, 1u);
}

TEST_F(OverlayDispatch, MissIsRememberedUntilCodeIsWrittenAndNeverNativeListIsHonoured) {
  start_loader();
  put_words(FN, kRoutine);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0);
  // An object that arrives in the cache later is found once a rescan forgot the miss.
  add_routine_object(false);
  overlay_loader_rescan();
  ctx.gpr[31] = RETURN;
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 1);
  EXPECT_EQ(overlay_loader_native_block_add(FN), 1);
  EXPECT_EQ(overlay_loader_native_block_add(FN | 0xA0000000u), 1) << "the same physical address";
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  EXPECT_EQ(overlay_loader_is_candidate(FN), 1);
  EXPECT_EQ(overlay_loader_is_candidate(FN + 2), 0);
}

TEST_F(OverlayDispatch, NativeCodeThatCannotStartReturnsToTheInterpreter) {
  const std::string body =
      "void func_800A1000(Ctx *c) { ((void (*)(Ctx *, uint32_t, uint32_t))cb[16])(c, 1, 0x800A1000u); }\n";
  const std::string man = "F 800A1000 " + hex8(words_crc(kRoutine)) + "\nR 800A1000 10\n";
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_00000001", overlay_objects::object_source(21, body), man));
  start_loader();
  put_words(FN, kRoutine);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0);
  EXPECT_EQ(counters().disp_native, 0u);
  u64 count = 0;
  overlay_loader_bad_entry_stats(nullptr, nullptr, &count);
  EXPECT_EQ(count, 1u);
}

}  // namespace

namespace {

std::string text_of(int (*dump)(char *, int)) {
  static char buf[1 << 16];
  dump(buf, sizeof buf);
  return buf;
}

TEST_F(OverlayDispatch, DumpsShowTheCandidateItsLazyRecordAndTheNativeCalls) {
  add_routine_object(false);
  start_loader();
  EXPECT_EQ(run_driver(), kExpected);
  const std::string crc = hex8(words_crc(kRoutine));
  const std::string all = text_of(overlay_loader_dump_candidates);
  EXPECT_EQ(all.rfind("[{\"addr\":\"0x000A1000\",\"state\":0,\"nranges\":1,\"crc\":\"0x" + crc + "\",\"live\":\"0x" + crc +
                          "\",\"match\":1,\"val_gen\":",
                      0),
            0u)
      << all;
  EXPECT_NE(all.find(",\"dll\":0,\"diff_passes\":0}]"), std::string::npos) << all;
  char buf[4096];
  overlay_loader_dump_candidates_at(FN, buf, sizeof buf);
  EXPECT_EQ(std::string(buf).rfind("[{\"index\":0,\"addr\":\"0x000A1000\",\"state\":0,", 0), 0u) << buf;
  overlay_loader_dump_candidates_at(FN + 4, buf, sizeof buf);
  EXPECT_STREQ(buf, "[]");
  overlay_loader_dump_lazy_at(FN, buf, sizeof buf);
  const std::string lazy = buf;
  EXPECT_NE(lazy.find("\"file\":\"000A1000_" + crc + ".so\""), std::string::npos) << lazy;
  EXPECT_NE(lazy.find("\"loaded\":1,\"crc\":\"0x" + crc + "\",\"live\":\"0x" + crc + "\",\"match\":1,\"contains\":1}]}"),
            std::string::npos)
      << lazy;
  // Newest call first: ten returned calls of the routine.
  static char ring[1 << 20];
  overlay_loader_dump_native_ring(ring, sizeof ring);
  const std::string r = ring;
  EXPECT_EQ(r.rfind("{\"native_exec\":1,\"calls_total\":10,", 0), 0u) << r;
  size_t calls = 0;
  for (size_t at = r.find("\"addr\":\"0x800A1000\""); at != std::string::npos; at = r.find("\"addr\":\"0x800A1000\"", at + 1))
    ++calls;
  EXPECT_EQ(calls, 10u) << r;
  EXPECT_NE(r.find("\"seq\":10,\"returned\":1}"), std::string::npos) << r;
  EXPECT_EQ(r.substr(r.size() - 2), "]}");
  // A buffer too small for any record still closes the text.
  overlay_loader_dump_candidates(buf, 100);
  EXPECT_STREQ(buf, "[]");
}

}  // namespace

namespace {

// Entering a function inside its ranges, followed only in the mode that allows it, and the probe
// that reports what the inner-entry path found and did for one address.
class OverlayInnerEntry : public OverlayDispatch {
 protected:
  void SetUp() override {
    OverlayDispatch::SetUp();
    put_words(FN, kRoutine);
    // The native form can also start at the second instruction (v0 already holds a0 + a1).
    const std::string body =
        "void func_800A1000(Ctx *c) {\n"
        "  if (c->pc == 0x800A1004u) c->gpr[2] <<= 1;\n"
        "  else c->gpr[2] = (c->gpr[4] + c->gpr[5]) << 1;\n"
        "  c->pc = c->gpr[31];\n}\n";
    const std::string crc = hex8(words_crc(kRoutine));
    ASSERT_TRUE(add_object(gcc_dir, "000A1000_" + crc + "_00000003", overlay_objects::object_source(21, body),
                           "F 800A1000 " + crc + "\nR 800A1000 10\n"));
  }
  void TearDown() override {
    g_psx_cps_mode = 0;
    overlay_loader_set_native_exec(1);
    overlay_loader_set_diff_mode(0);
    OverlayDispatch::TearDown();
  }
  int enter_at_second_word() {
    ctx.gpr[2] = 7;
    ctx.gpr[31] = RETURN;
    ctx.pc = 0;
    return overlay_loader_dispatch(&ctx, FN + 4);
  }
  struct Probe {
    u32 pc, found;
    u64 hits;
    int cand, nranges, matched, outcome, in_range;
  };
  static Probe probe() {
    Probe p{};
    overlay_loader_cps_probe_get(&p.pc, &p.hits, &p.found, &p.cand, &p.nranges, &p.matched, &p.outcome, &p.in_range);
    return p;
  }
};

TEST_F(OverlayInnerEntry, InnerAddressRunsNativelyOnlyInItsModeAndTheProbeSaysWhy) {
  start_loader();
  overlay_loader_cps_probe_set(FN + 4);
  EXPECT_EQ(enter_at_second_word(), 0) << "without the mode an inner address is never entered";
  EXPECT_EQ(probe().hits, 0u);

  g_psx_cps_mode = 1;
  overlay_loader_clear_lazy_miss();  // the miss above was remembered
  ASSERT_EQ(enter_at_second_word(), 1) << overlay_loader_last_msg();
  EXPECT_EQ(ctx.gpr[2], 14u);
  EXPECT_EQ(ctx.pc, RETURN);
  Probe p = probe();
  EXPECT_EQ(p.pc, (FN + 4) & 0x1FFFFFFFu);
  EXPECT_GE(p.hits, 1u);
  EXPECT_EQ(p.found, 0x000A1000u);
  EXPECT_EQ(p.cand, 0);
  EXPECT_EQ(p.nranges, 1);
  EXPECT_EQ(p.in_range, 1);
  EXPECT_EQ(p.matched, 1);
  EXPECT_EQ(p.outcome, 2);

  struct Gate {
    void (*set)();
    int outcome;
  } gates[] = {
      {[] { overlay_loader_set_native_exec(0); }, 4},
      {[] { overlay_loader_set_diff_mode(1); }, 5},
  };
  for (const Gate &g : gates) {
    overlay_loader_set_native_exec(1);
    overlay_loader_set_diff_mode(0);
    g.set();
    overlay_loader_cps_probe_set(FN + 4);
    EXPECT_EQ(enter_at_second_word(), 0);
    p = probe();
    EXPECT_EQ(p.hits, 1u);
    EXPECT_EQ(p.outcome, g.outcome);
  }
  overlay_loader_set_native_exec(1);
  overlay_loader_set_diff_mode(0);

  // Changed bytes: the function no longer holds the address.
  psx_write_word(FN + 8, nop());
  overlay_loader_cps_probe_set(FN + 4);
  EXPECT_EQ(enter_at_second_word(), 0);
  p = probe();
  EXPECT_EQ(p.found, 0u);
  EXPECT_EQ(p.cand, -1);
  EXPECT_EQ(p.nranges, -1);
  EXPECT_EQ(p.outcome, 0);
}

TEST_F(OverlayInnerEntry, HotSamplingReportsTheBusiestNativeFunctionOnce) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  start_loader();
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  for (int i = 0; i < 3; ++i) {
    ctx.gpr[31] = RETURN;
    ASSERT_EQ(overlay_loader_dispatch(&ctx, FN), 1);
  }
  u32 addr = 0;
  u64 calls = 0;
  overlay_loader_take_hot_native(&addr, &calls);
  EXPECT_EQ(addr, 0x000A1000u);
  EXPECT_EQ(calls, 3u);
  overlay_loader_take_hot_native(&addr, &calls);
  EXPECT_EQ(calls, 0u) << "each take starts the counts again";
  EXPECT_EQ(addr, 0u);
  // Without the switch nothing is sampled.
  overlay_loader_shutdown_for_tests();
  start_loader();
  ctx.gpr[31] = RETURN;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, FN), 1);
  overlay_loader_take_hot_native(&addr, &calls);
  EXPECT_EQ(calls, 0u);
}

}  // namespace

namespace {

// The log switch is read once per process, so the check runs in a fresh process of its own.
TEST_F(OverlayDispatch, InterpretedRunOfACompiledFunctionIsLoggedAsNotNative) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_OVERLAY_FP_LOG", "1", 1);
        add_routine_object(false);
        start_loader();
        put_words(FN, kRoutine);
        overlay_loader_set_native_exec(0);
        ctx.gpr[4] = 4;
        ctx.gpr[5] = 3;
        ctx.gpr[31] = RETURN;
        dirty_ram_dispatch(&ctx, FN, RETURN);
        const std::string file = base + "/fp.json";
        const int n = overlay_loader_write_fp_file(file.c_str());
        std::FILE *f = std::fopen(file.c_str(), "r");
        char text[4096] = {};
        if (f) {
          (void)std::fread(text, 1, sizeof text - 1, f);
          std::fclose(f);
        }
        const std::string t = text;
        const bool ok = n == 1 && t.find("\"addr\":\"0x000A1000\"") != std::string::npos &&
                        t.find("\"native\":0") != std::string::npos &&
                        t.find("\"out_regs\":[\"0x00000000\",\"0x00000000\",\"0x0000000E\"") != std::string::npos;
        if (!ok) std::fprintf(stderr, "records %d: %s\n", n, text);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
