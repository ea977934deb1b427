// The interpreter's logs and the function trace's arm list and ring over the socket.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/frame_counter.h"
#include "core/overlay_state.h"
#include "debug/fntrace.h"
#include "debug_test_support.h"
#include "overlay/interp.h"
#include "scoped_env.h"

namespace {

// Fills the interpreter's instruction log and the function-trace ring, either directly in their
// globals or through dirty_ram_log_marker, then reads them back through the debug server's
// commands and dump file. The server shares the process, so what a test writes is what a request
// sees. SetUp gives empty logs, an empty arm list and an unfrozen log; TearDown repeats that and
// restores the frame counter, which tests overwrite.
class InterpCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    fntrace_arm_clear();
    fntrace_clear();
    clear_insn_log();
    saved_frame = s_frame_count;
  }
  void TearDown() override {
    fntrace_arm_clear();
    fntrace_clear();
    clear_insn_log();
    s_frame_count = saved_frame;
  }
  // The log holds a single entry, overwritten by each marker, with a separate sequence that counts
  // them. The freeze flag has to drop too: left at 1, the next test's markers would be ignored.
  static void clear_insn_log() {
    g_dirty_ram_insn_log = DirtyRamInsnLog{};
    g_dirty_ram_insn_log_seq = 0;
    g_insn_log_frozen = 0;
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
  u64 saved_frame = 0;
};

// The instruction-log entry as the live reply prints it; every register field but pc and insn is
// zero after a marker.
std::string live_insn_entry(u64 seq, u32 pc, u32 insn, u32 frame, u32 transferred) {
  char buf[1024];
  // Replies are compared as text, so field order, digit count and letter case here must match the
  // server's output exactly.
  std::snprintf(buf, sizeof buf,
                "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x00000000\",\"target\":\"0x00000000\","
                "\"before_s0\":\"0x00000000\",\"after_s0\":\"0x00000000\",\"sp\":\"0x00000000\",\"ra\":\"0x00000000\","
                "\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
                "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\","
                "\"t2\":\"0x00000000\",\"at\":\"0x00000000\",\"k0\":\"0x00000000\",\"k1\":\"0x00000000\","
                "\"current_tcb\":\"0x00000000\",\"task_ptr\":\"0x00000000\",\"task_mode\":\"0x00000000\","
                "\"task_submode\":\"0x00000000\",\"frame\":%u,\"transferred\":%u}",
                static_cast<unsigned long long>(seq), pc, insn, frame, transferred);
  return buf;
}

TEST_F(InterpCommands, ArmListKeepsThirtyTwoTargetsAndRecordAllApart) {
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"missing target\"}\n");
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":2,"target":"80010000"})"),
            "{\"id\":2,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":3,"target":"0x80010000"})"),
            "{\"id\":3,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  // 0xFFFFFFFF asks for every dispatch and is kept outside the list, so armed stays 1.
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":4,"target":"0xFFFFFFFF"})"),
            "{\"id\":4,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":1}\n");
  // 39 more distinct targets are sent to a list with 31 free places; the reply below still holds
  // 32, with the first target in front.
  for (int i = 1; i < 40; ++i) req("{\"cmd\":\"fntrace_arm\",\"id\":5,\"target\":\"" + std::to_string(0x1000 + 4 * i) + "\"}");
  const std::string armed = req(R"({"cmd":"fntrace_armed","id":6})");
  EXPECT_EQ(armed.rfind("{\"id\":6,\"ok\":true,\"count\":32,\"targets\":[\"0x80010000\",", 0), 0u) << armed;
  // Target 0 is no address to arm but the request to empty the list.
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":7,"target":"0"})"), "{\"id\":7,\"ok\":true}\n");
  EXPECT_EQ(req(R"({"cmd":"fntrace_armed","id":8})"), "{\"id\":8,\"ok\":true,\"count\":0,\"targets\":[]}\n");
}

TEST_F(InterpCommands, DumpWindowsAndClear) {
  for (u32 i = 0; i < 6; ++i) {
    g_fntrace_ring[i] = FntraceEntry{};
    g_fntrace_ring[i].target = 0x80020000u + 16 * i;
  }
  // Entries placed by hand become visible only once the sequence counts them.
  g_fntrace_seq = 6;
  // Without a window the dump walks back from the newest: count 2 starts at sequence 5, target
  // 0x80020050, and the echoed bounds stay 0.
  const std::string newest = req(R"({"cmd":"fntrace_dump","id":1,"count":2})");
  EXPECT_EQ(newest.rfind("{\"id\":1,\"ok\":true,\"total\":6,\"available\":6,\"seq_lo\":0,\"seq_hi\":0,", 0), 0u) << newest;
  EXPECT_NE(newest.find("[{\"seq\":5,\"target\":\"0x80020050\""), std::string::npos) << newest;
  EXPECT_NE(newest.find("],\"emitted\":2}\n"), std::string::npos) << newest;
  // A seq_hi of 0 stands for the end, here 6. The targets of entries 2 to 5 end in 20, 30, 40 and
  // 50, and target_hi is exclusive, so 80020040 leaves two; in a window the oldest comes first.
  const std::string window = req(R"({"cmd":"fntrace_dump","id":2,"seq_lo":"2","seq_hi":0,"target_hi":"80020040"})");
  EXPECT_NE(window.find("\"seq_lo\":2,\"seq_hi\":6,"), std::string::npos) << window;
  EXPECT_NE(window.find("[{\"seq\":2,"), std::string::npos) << window;
  EXPECT_NE(window.find("\"emitted\":2}"), std::string::npos) << window;
  EXPECT_EQ(req(R"({"cmd":"fntrace_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
  EXPECT_NE(req(R"({"cmd":"fntrace_dump","id":4})").find("\"total\":0,\"available\":0,"), std::string::npos);
}

TEST_F(InterpCommands, EmptyLogsAndTheirFiles) {
  EXPECT_EQ(req(R"({"cmd":"dirty_insn_log","id":1,"changed_only":5})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
            "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(req(R"({"cmd":"dirty_flow_log","id":2,"target_lo":"100"})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000100\",\"target_hi\":\"0xFFFFFFFF\","
            "\"entries\":[],\"emitted\":0}\n");
  namespace fs = std::filesystem;
  // The process id keeps the directories of test programs running side by side apart.
  const fs::path dir = fs::temp_directory_path() / ("psx_dbg_interp_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // An optional lets the variable be restored by reset() before the directory goes, without
  // another scope.
  std::optional<ScopedEnv> dump_dir(std::in_place, "PSX_DEBUG_DUMP_DIR", dir.string());
  // No path is given, so the log goes to its default name in the dump directory; an empty log is
  // still a valid JSON array.
  const std::string r = req(R"({"cmd":"dirty_insn_dump_file","id":3})");
  EXPECT_NE(r.find("\"entries\":0}\n"), std::string::npos) << r;
  std::ifstream in(dir / "dirty_insn_log.json");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "[]\n");
  dump_dir.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  const std::string stats = req(R"({"cmd":"dirty_ram_stats","id":4})");
  EXPECT_NE(stats.find("\"text_diverged_bitmap_words\":[\"0x"), std::string::npos) << stats;
}

TEST_F(InterpCommands, MarkerFillsTheInstructionLogAndFreezeKeepsIt) {
  // A stale register field must not survive the next marker.
  g_dirty_ram_insn_log.after_s0 = 0x1234;
  s_frame_count = 0x100000007ull;  // the entry keeps the frame's low 32 bits
  // The entry's transferred byte is the tag minus 0x38: 0x3A gives 2, and 0x37 further down gives
  // -1, stored as 255.
  dirty_ram_log_marker(0x80012340u, 0x27BDFFE8u, 0x3A);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, 1u);
  EXPECT_EQ(req(R"({"cmd":"dirty_insn_log","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":1,\"available\":1,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
            "\"changed_only\":0,\"entries\":[" +
                live_insn_entry(0, 0x80012340u, 0x27BDFFE8u, 7, 2) + "],\"emitted\":1}\n");

  // The sequence counts on; a tag below 0x38 wraps in the byte.
  s_frame_count = 9;
  dirty_ram_log_marker(0x80012344u, 0x00000000u, 0x37);
  // total counts both markers while available stays 1, because the second one replaced the first.
  const std::string second = req(R"({"cmd":"dirty_insn_log","id":2})");
  EXPECT_NE(second.find("\"total\":2,\"available\":1,"), std::string::npos) << second;
  EXPECT_NE(second.find(live_insn_entry(1, 0x80012344u, 0, 9, 255)), std::string::npos) << second;

  // A frozen log drops the marker entirely: the sequence stays at 2 and the entry from 0x80012344
  // is still the one returned.
  g_insn_log_frozen = 1;
  dirty_ram_log_marker(0x80099990u, 0xFFFFFFFFu, 0x40);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, 2u);
  const std::string frozen = req(R"({"cmd":"dirty_insn_log","id":3})");
  EXPECT_NE(frozen.find("\"total\":2,"), std::string::npos) << frozen;
  EXPECT_NE(frozen.find(live_insn_entry(1, 0x80012344u, 0, 9, 255)), std::string::npos) << frozen;
}

// One entry at 0x80012340 is run against each filter. pc_lo is inclusive and pc_hi exclusive, so
// 80012340 to 80012344 keeps it and a pc_hi of 80012340 drops it. changed_only keeps an entry
// whose s0 differs before and after; filters combine, so the last case drops a changed entry by
// its pc.
TEST_F(InterpCommands, InstructionLogFilters) {
  dirty_ram_log_marker(0x80012340u, 0x27BDFFE8u, 0x38);
  struct Case {
    const char *args;
    bool after_s0_changed;
    int emitted;
    const char *echo;
  };
  const Case cases[] = {
      {R"("pc_lo":"80012340","pc_hi":"80012344")", false, 1, R"("pc_lo":"0x80012340","pc_hi":"0x80012344","changed_only":0)"},
      {R"("pc_lo":"0x80012344")", false, 0, R"("pc_lo":"0x80012344","pc_hi":"0xFFFFFFFF","changed_only":0)"},
      {R"("pc_hi":"80012340")", false, 0, R"("pc_lo":"0x00000000","pc_hi":"0x80012340","changed_only":0)"},
      {R"("changed_only":1)", false, 0, R"("changed_only":1)"},
      {R"("changed_only":1)", true, 1, R"("changed_only":1)"},
      {R"("changed_only":1,"pc_hi":"80000000")", true, 0, R"("changed_only":1)"},
  };
  for (const Case &c : cases) {
    // before_s0 is 0 after the marker, so after_s0 alone decides whether s0 changed; it is written
    // each time because the entry is reused.
    g_dirty_ram_insn_log.after_s0 = c.after_s0_changed ? 0x801F0000u : 0;
    const std::string r = req(std::string(R"({"cmd":"dirty_insn_log","id":5,)") + c.args + "}");
    EXPECT_NE(r.find(c.echo), std::string::npos) << c.args << "\n" << r;
    // Both counts are taken before filtering, so they stay 1 even when nothing is emitted.
    EXPECT_NE(r.find("\"total\":1,\"available\":1,"), std::string::npos) << c.args << "\n" << r;
    EXPECT_NE(r.find("\"emitted\":" + std::to_string(c.emitted) + "}\n"), std::string::npos) << c.args << "\n" << r;
    EXPECT_EQ(r.find("{\"seq\":0,\"pc\":\"0x80012340\"") != std::string::npos, c.emitted == 1) << c.args << "\n" << r;
  }
}

TEST_F(InterpCommands, InstructionLogFileHoldsTheEntryUnfiltered) {
  s_frame_count = 42;
  dirty_ram_log_marker(0x80012340u, 0x27BDFFE8u, 0x39);
  g_dirty_ram_insn_log.at = 0xAAAAAAAAu;  // fields the file leaves out
  g_dirty_ram_insn_log.task_mode = 0xBBBBBBBBu;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("psx_dbg_insn_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner scope restores the variable before the file is read; the relative path resolves
    // inside this directory.
    ScopedEnv dump_dir("PSX_DEBUG_DUMP_DIR", dir.string());
    // The live reply's pc filter has no say over the file.
    const std::string r = req(R"({"cmd":"dirty_insn_dump_file","id":3,"path":"insn.json","pc_lo":"90000000"})");
    EXPECT_NE(r.find("\"ok\":true,\"file\":\""), std::string::npos) << r;
    EXPECT_NE(r.find("insn.json\",\"entries\":1}\n"), std::string::npos) << r;
  }
  std::ifstream in(dir / "insn.json");
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body,
            "[{\"seq\":0,\"pc\":\"0x80012340\",\"insn\":\"0x27BDFFE8\",\"next_pc\":\"0x00000000\",\"target\":\"0x00000000\","
            "\"before_s0\":\"0x00000000\",\"after_s0\":\"0x00000000\",\"sp\":\"0x00000000\",\"ra\":\"0x00000000\","
            "\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
            "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\","
            "\"t2\":\"0x00000000\",\"frame\":42,\"transferred\":1}]\n");
  // The error_code form keeps a failed cleanup from throwing and failing the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
