// End to end with the demo guest program: a save taken while it runs and loaded later continues
// exactly as the saved run did, frame by frame, in VRAM and in guest RAM.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/write_worker.h"
#include "core/crc32.h"
#include "state_test_support.h"

namespace {

using state_test::DemoMachine;

constexpr int kSaveFrame = 40;
constexpr int kSpan = 300;

struct Trace {
  int phase = 0;  // 0 before the save, 1 recording after it, 2 waiting for the load, 3 replaying
  std::vector<u32> vram_first, ram_first, vram_second, ram_second;
  int loads = 0;
  int saves_ok = 0;
};
Trace g_trace;

void on_notify(int op, int, int ok) {
  if (op == 0 && ok) {
    ++g_trace.saves_ok;
    g_trace.phase = 1;
  }
}
void on_loaded() {
  ++g_trace.loads;
  g_trace.phase = 3;
}

void per_frame(int frame) {
  const u32 vram = crc32_compute(gpu_get_vram(), GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2);
  const u32 ram = crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE);
  Trace &t = g_trace;
  if (t.phase == 0 && frame == kSaveFrame) savestate_request_save(0);
  if (t.phase == 1) {
    t.vram_first.push_back(vram);
    t.ram_first.push_back(ram);
    if (static_cast<int>(t.vram_first.size()) == kSpan) {
      t.phase = 2;
      savestate_request_load(0);
    }
  } else if (t.phase == 3) {
    t.vram_second.push_back(vram);
    t.ram_second.push_back(ram);
    if (static_cast<int>(t.vram_second.size()) == kSpan) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
  }
}

class SavestateE2E : public DemoMachine {};

TEST_F(SavestateE2E, LoadReplaysTheSavedRunFrameByFrame) {
  g_trace = Trace{};
  boot_demo(0);
  static const SavestateFrontendHooks hooks = {on_notify, on_loaded, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  testing::internal::CaptureStderr();
  run(kSaveFrame + 2 * kSpan + 200, per_frame);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_trace.saves_ok, 1) << log;
  ASSERT_EQ(g_trace.loads, 1) << log;
  ASSERT_EQ(g_trace.vram_second.size(), static_cast<std::size_t>(kSpan)) << log;
  int first_bad = -1;
  for (int i = 0; i < kSpan && first_bad < 0; ++i)
    if (g_trace.vram_first[i] != g_trace.vram_second[i] || g_trace.ram_first[i] != g_trace.ram_second[i]) first_bad = i;
  EXPECT_EQ(first_bad, -1) << "first differing frame after the save";
  // The picture really moved during the span, so matching hashes mean something.
  EXPECT_NE(g_trace.vram_first.front(), g_trace.vram_first.back());
  EXPECT_NE(log.find("savestate: SAVED slot 0"), std::string::npos);
  EXPECT_NE(log.find("savestate: LOADED slot 0"), std::string::npos);
  char path[600];
  ASSERT_EQ(savestate_slot_path(0, path, sizeof path), 1);
  EXPECT_TRUE(std::filesystem::exists(std::string(path)));
  char status[256];
  savestate_status_json(status, sizeof status);
  EXPECT_NE(std::string(status).find("\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":0"), std::string::npos) << status;
}

}  // namespace

namespace {

// The same run with the files written by the worker off the frame: the save is taken when the
// request leaves the machine's queue, and its end is told on a later frame.
void per_frame_through_worker(int frame) {
  psx_write_worker_deliver();
  Trace &t = g_trace;
  if (t.phase == 0 && frame == kSaveFrame) {
    savestate_request_save(0);
    t.phase = 4;  // asked for, not yet taken
    return;
  }
  if (t.phase == 4) {
    if (savestate_pending()) return;
    t.phase = 1;
  }
  per_frame(frame);
}

// A write that holds the slot's file until let go, as a folder that hangs does: the slot's own
// write waits behind it.
std::atomic<bool> g_let_go{false};

}  // namespace

// Every load after saves written by the worker continues exactly as the saved run did, whether the
// slot's file was written before the load or is still held when the load comes (the load then
// takes the machine the save took, never the older file); a held write, once let go, leaves the
// slot on disk.
TEST_F(SavestateE2E, LoadAfterASaveWrittenOffTheFrameReplaysTheSavedRun) {
  struct Case {
    const char *what;
    bool held;
  };
  for (const Case &c : {Case{"written before the load", false}, Case{"still held when the load comes", true}}) {
    SCOPED_TRACE(c.what);
    g_trace = Trace{};
    boot_demo(0);
    char path[600];
    ASSERT_EQ(savestate_slot_path(0, path, sizeof path), 1);
    std::filesystem::remove(path);
    static const SavestateFrontendHooks hooks = {on_notify, on_loaded, nullptr, nullptr};
    savestate_set_frontend_hooks(&hooks);
    psx_write_worker_set_off_thread(true);
    g_let_go = !c.held;
    psx_write_worker_post(path, "the hold", [](std::string *, int *) {
      while (!g_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return true;
    }, {});
    testing::internal::CaptureStderr();
    run(kSaveFrame + 2 * kSpan + 200, per_frame_through_worker);
    const bool still_held = psx_write_worker_busy(path);
    g_let_go = true;
    const bool ended = psx_write_worker_wait_for_tests(60000);
    psx_write_worker_set_off_thread(false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(still_held, c.held) << log;
    ASSERT_TRUE(ended) << "the save's write never ended\n" << log;
    EXPECT_EQ(g_trace.saves_ok, 1) << log;
    ASSERT_EQ(g_trace.loads, 1) << log;
    ASSERT_EQ(g_trace.vram_second.size(), static_cast<std::size_t>(kSpan)) << log;
    int first_bad = -1;
    for (int i = 0; i < kSpan && first_bad < 0; ++i)
      if (g_trace.vram_first[i] != g_trace.vram_second[i] || g_trace.ram_first[i] != g_trace.ram_second[i])
        first_bad = i;
    EXPECT_EQ(first_bad, -1) << "first differing frame after the save";
    EXPECT_NE(g_trace.vram_first.front(), g_trace.vram_first.back());
    EXPECT_TRUE(std::filesystem::exists(std::string(path)));
  }
}
