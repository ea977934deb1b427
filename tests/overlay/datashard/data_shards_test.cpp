// Data shards: a recorded pure call replays its writes, results and cycles when called again with
// unchanged inputs; hazards poison the recording; shard files are capped on disk.
#include <cstdio>
#include <filesystem>
#include <string>

#include "../interp_fixture.h"
#include "core/clock.h"
#include "core/memory.h"
#include "overlay/datashard/data_shards.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 KEY = 0x80050000u;
constexpr u32 IN = 0x80120000u;
constexpr u32 OUT = 0x80120100u;
constexpr u32 RA = 0x80033000u;
constexpr u32 SP = 0x801FFF00u;

class DataShards : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    ds_reset_for_tests();
    ds_set_enabled(1);
    ctx.gpr[29] = SP;
    ctx.gpr[31] = RA;
    ctx.gpr[4] = IN;
    ctx.gpr[5] = 7;
  }
  void TearDown() override {
    ds_reset_for_tests();
    InterpFixture::TearDown();
  }
  std::string stats() {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    return buf;
  }
  static bool has(const std::string &s, const char *member) { return s.find(member) != std::string::npos; }
  // The "function": out = in + a1; v0 = out; takes 300 cycles.
  void body() {
    const u32 v = psx_read_word(IN) + ctx.gpr[5];
    psx_write_word(OUT, v);
    ctx.gpr[2] = v;
    psx_cyc_fold(300);
  }
  // One memoised call: 1 when it was replayed.
  int call() {
    ctx.pc = 0;
    if (psx_datashard_enter(&ctx, KEY)) return 1;
    body();
    psx_datashard_ret(&ctx);
    return 0;
  }
};

TEST_F(DataShards, SecondCallWithSameInputsReplaysWritesResultsAndCycles) {
  psx_write_word(IN, 100);
  EXPECT_EQ(call(), 0);
  psx_write_word(OUT, 0);
  ctx.gpr[2] = 0;
  const u64 before = psx_get_cycle_count();
  EXPECT_EQ(call(), 1);
  EXPECT_EQ(psx_read_word(OUT), 107u);
  EXPECT_EQ(ctx.gpr[2], 107u);
  EXPECT_EQ(ctx.pc, RA);
  EXPECT_GE(psx_get_cycle_count() - before, 300u);
  const std::string s = stats();
  EXPECT_TRUE(has(s, "\"enters\":2,\"replays\":1,\"captures_armed\":1,\"captures_ok\":1,")) << s;
  EXPECT_TRUE(has(s, "\"shards\":1,\"bytes_replayed\":4,")) << s;
}

TEST_F(DataShards, ChangedInputOrArgumentsRunsTheCallAgain) {
  psx_write_word(IN, 100);
  EXPECT_EQ(call(), 0);
  psx_write_word(IN, 101);  // a recorded input changed: verify fails, a new recording starts
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(psx_read_word(OUT), 108u);
  ctx.gpr[5] = 8;  // other arguments: no shard to try
  EXPECT_EQ(call(), 0);
  const std::string s = stats();
  EXPECT_TRUE(has(s, "\"verify_fail\":1,\"shards\":3,")) << s;
  // Both earlier inputs replay from their own shards, the newest first.
  psx_write_word(IN, 100);
  ctx.gpr[5] = 7;
  EXPECT_EQ(call(), 1);
  EXPECT_EQ(psx_read_word(OUT), 107u);
}

TEST_F(DataShards, ReadAfterOwnWriteIsNoInput) {
  psx_write_word(IN, 5);
  ctx.pc = 0;
  ASSERT_EQ(psx_datashard_enter(&ctx, KEY), 0);
  psx_write_word(OUT, 1);
  (void)psx_read_word(OUT);  // reads what the call wrote itself
  psx_datashard_ret(&ctx);
  psx_write_word(OUT, 999);  // the scratch word is no input: the shard still matches
  EXPECT_EQ(psx_datashard_enter(&ctx, KEY), 1);
  EXPECT_EQ(psx_read_word(OUT), 1u);
}

TEST_F(DataShards, HazardsPoisonTheRecordingAndBiosReadsDoNot) {
  struct Case {
    const char *name;
    void (*hazard)();
    const char *counter;
  } cases[] = {
      {"io read", [] { ds_note_read(0x1F801070u, 4); }, "\"poison_mmio\":1,"},
      {"dma", [] { ds_note_dma_write(); }, "\"poison_dma\":1,"},
      {"thread", [] { ds_note_thread_switch(); }, "\"poison_thread\":1,"},
      {"reentry", [] { ds_note_read(0x80000000u, 4); }, nullptr},
  };
  for (const Case &c : cases) {
    ds_reset_for_tests();
    ds_set_enabled(1);
    ctx.pc = 0;
    ASSERT_EQ(psx_datashard_enter(&ctx, KEY), 0) << c.name;
    ds_note_read(0xBFC00100u, 4);  // BIOS ROM: neither an input nor a hazard
    c.hazard();
    if (!c.counter) {
      EXPECT_EQ(psx_datashard_enter(&ctx, KEY), 0) << c.name;  // same key again: stale
    }
    psx_datashard_ret(&ctx);
    const std::string s = stats();
    EXPECT_TRUE(has(s, "\"captures_ok\":0,\"captures_poisoned\":1,")) << c.name << s;
    EXPECT_TRUE(has(s, c.counter ? c.counter : "\"poison_stale\":1")) << c.name << s;
    EXPECT_TRUE(has(s, "\"last_poison_key\":\"0x80050000\"")) << c.name << s;
  }
}

TEST_F(DataShards, DisabledDoesNothingAndReturnNeedsTheArmedFrame) {
  ds_set_enabled(0);
  EXPECT_EQ(psx_datashard_enter(&ctx, KEY), 0);
  EXPECT_TRUE(has(stats(), "\"enabled\":0,\"enters\":0,"));
  ds_set_enabled(1);
  ASSERT_EQ(psx_datashard_enter(&ctx, KEY), 0);
  ctx.gpr[29] = SP - 16;  // a nested function's return
  psx_datashard_ret(&ctx);
  EXPECT_TRUE(has(stats(), "\"recording\":1,"));
  ctx.gpr[29] = SP;
  psx_datashard_ret(&ctx);
  EXPECT_TRUE(has(stats(), "\"recording\":0,"));
}

TEST_F(DataShards, ShardFilesAreWrittenAndTheOldestDroppedPastTheCap) {
  const fs::path root = fs::temp_directory_path() / ("ds_test_" + std::to_string(::getpid()));
  fs::remove_all(root);
  ds_init(root.string().c_str(), "GAME_1");
  ds_set_file_cap(2);
  // Files are named by key and the CRC of the input bytes: three inputs, three names.
  const fs::path folder = root / "GAME_1" / "datashards";
  auto count = [&] {
    int n = 0;
    for (const auto &e : fs::directory_iterator(folder)) n += e.path().extension() == ".dss";
    return n;
  };
  psx_write_word(IN, 100);
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(count(), 1);
  const fs::path first = fs::directory_iterator(folder)->path();
  for (u32 v : {200u, 300u}) {
    psx_write_word(IN, v);
    EXPECT_EQ(call(), 0);
  }
  EXPECT_EQ(count(), 2);
  EXPECT_FALSE(fs::exists(first));  // the oldest went
  // The same input again rewrites its own file rather than adding one.
  ctx.gpr[5] = 9;
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(count(), 2);
  // The newest file holds the magic, key and the one 4-byte read range.
  char name[64];
  std::snprintf(name, sizeof name, "%08X_", KEY);
  bool found = false;
  for (const auto &e : fs::directory_iterator(folder)) {
    std::FILE *f = std::fopen(e.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    u32 head[8] = {};
    ASSERT_EQ(std::fread(head, 4, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(head[0], 0x31534450u);
    EXPECT_EQ(head[1], KEY);
    EXPECT_EQ(head[4], 1u);  // read ranges
    EXPECT_EQ(head[6], 4u);  // read bytes
    found |= e.path().filename().string().rfind(name, 0) == 0;
  }
  EXPECT_TRUE(found);
  fs::remove_all(root);
}

}  // namespace
