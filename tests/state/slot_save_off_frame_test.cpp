// A slot save's frame takes the machine and its picture only: the slot file's bytes are compressed
// off the game's thread, and are the very bytes the machine compressed at once would give, in the
// file and in what the stop is told to look for should the write not end.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/scheduler.h"
#include "core/stop_deadline.h"
#include "core/write_worker.h"
#include "gpu/vram_dirty.h"
#include "host/startup/shutdown.h"
#include "state_test_support.h"

namespace slot_save_off_frame_test {

// Every deflate call of the process goes through here (the state library is linked into the test
// executable, whose own definition comes first): while armed, a call on the test's thread counts
// as the frame's when it comes inside the save's poll, and a call on any other thread as elsewhere.
std::atomic<bool> g_armed{false}, g_in_frame{false};
// While set, a deflate call on any thread but the test's waits: a busy machine's slow compression.
std::atomic<bool> g_hold_elsewhere{false};
std::atomic<long> g_test_thread{0};
std::atomic<int> g_on_frame{0}, g_elsewhere{0};

long this_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace slot_save_off_frame_test

extern "C" int deflate(z_streamp strm, int flush) {
  using namespace slot_save_off_frame_test;
  using Fn = int (*)(z_streamp, int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "deflate"));
  while (g_hold_elsewhere.load() && this_thread_id() != g_test_thread.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (g_armed.load()) {
    if (this_thread_id() != g_test_thread.load()) ++g_elsewhere;
    else if (g_in_frame.load()) ++g_on_frame;
  }
  return real(strm, flush);
}

namespace slot_save_off_frame_test {

using state_test::DemoMachine;

std::vector<u8> read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets the write that holds the slot's writes go.
std::atomic<bool> s_let_go{false};

class SlotSaveOffFrame : public DemoMachine {
 protected:
  // With the write worker on, a write of `path` that holds every later write of it until s_let_go.
  static void hold_writes_of(const char *path) {
    psx_write_worker_set_off_thread(true);
    s_let_go = false;
    psx_write_worker_post(path, "the hold", [](std::string *, int *) {
      while (!s_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return true;
    }, {});
  }
  void TearDown() override {
    g_armed = false;
    g_hold_elsewhere = false;
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    DemoMachine::TearDown();
  }
};

// The raw capture compressed later gives the bytes of the machine compressed at once: payloads that
// shrink and that do not, one piece and several, VRAM read whole or through the rows tracked since
// the last capture. What is no raw container is refused.
TEST_F(SlotSaveOffFrame, ACaptureCompressedLaterIsTheMachineCompressedAtOnce) {
  struct Case {
    const char *what;
    int frames;
    bool noisy_ram;      // RAM that deflate cannot shrink
    bool rows_tracked;   // VRAM taken through the mirror of tracked rows
  };
  const Case cases[] = {
      {"early in the run", 5, false, false},
      {"later in the run", 120, false, false},
      {"RAM that does not shrink", 20, true, false},
      {"VRAM through tracked rows", 60, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    boot_demo(c.frames);
    if (c.noisy_ram) {
      u32 x = 2463534242u;
      u8 *ram = memory_get_ram_ptr();
      for (u32 i = 0; i < PSX_RAM_SIZE; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        ram[i] = static_cast<u8>(x);
      }
    }
    if (c.rows_tracked) {
      gpu_vram_dirty_set_tracking(1);
      (void)save_raw();  // the mirror filled; the next capture copies the rows written since
      run(10);
    }
    const std::vector<u8> raw = save_raw();
    const std::vector<u8> at_once = save_compressed();
    std::vector<u8> later;
    ASSERT_EQ(boot_state_compress_raw(raw.data(), raw.size(), &later), 1);
    EXPECT_TRUE(later == at_once) << later.size() << " bytes against " << at_once.size();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
  }
  boot_demo(5);
  const std::vector<u8> raw = save_raw();
  const std::vector<u8> compressed = save_compressed();
  struct Refused {
    const char *what;
    std::vector<u8> bytes;
  };
  const Refused refused[] = {
      {"a compressed container", compressed},
      {"a raw container cut short", std::vector<u8>(raw.begin(), raw.end() - 1)},
      {"a raw container with a byte too many", [&] {
         std::vector<u8> b = raw;
         b.push_back(0);
         return b;
       }()},
      {"a header alone, claiming sections", std::vector<u8>(raw.begin(), raw.begin() + BOOT_STATE_HEADER_BYTES)},
  };
  for (const Refused &r : refused) {
    std::vector<u8> out;
    EXPECT_EQ(boot_state_compress_raw(r.bytes.data(), r.bytes.size(), &out), 0) << r.what;
  }
}

// The save taken at the scheduler's boundary, with the write worker on and a write of the slot ahead
// of it that holds: the save's poll makes no deflate call; the stop is told the compressed machine
// as what the slot file is to hold; and once the write goes through, the file holds those bytes.
TEST_F(SlotSaveOffFrame, TheFrameTakesTheMachineAndTheStopAndTheFileGetItsCompressedBytes) {
  boot_demo(30);
  char path[600];
  ASSERT_EQ(savestate_slot_path(3, path, sizeof path), 1);
  hold_writes_of(path);
  const PsxCpuContext before = ctx;
  g_test_thread = this_thread_id();
  g_on_frame = 0;
  g_elsewhere = 0;
  g_armed = true;
  // The boundary the scheduler's loop marks: the save is taken in this very poll.
  g_sched_snapshot_boundary = 1;
  ASSERT_EQ(savestate_request_save(3), 1);
  testing::internal::CaptureStderr();
  g_in_frame = true;
  savestate_poll(&ctx, ctx.pc);
  g_in_frame = false;
  g_sched_snapshot_boundary = 0;
  ASSERT_EQ(savestate_pending(), 0) << savestate_last_status_detail();
  ASSERT_EQ(savestate_slot_saving(3), 1) << savestate_last_status_detail();

  // What the stop would name and look for, once the bytes are made (the bound only stops a hang).
  std::shared_ptr<const std::vector<unsigned char>> told;
  for (int i = 0; i < 60000 && !told; ++i) {
    for (const PsxWriteLeft &l : psx_write_worker_left())
      if (l.what == "slot 4" && l.contents) told = l.contents;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_armed = false;
  EXPECT_EQ(g_on_frame.load(), 0) << "the frame that took the save compressed it";
  EXPECT_GT(g_elsewhere.load(), 0) << "the slot file's bytes were never compressed";

  // Nothing ran since: the machine as the save took it, compressed at once.
  PsxCpuContext copy = before;
  copy.pc = savestate_resolve_resume_pc(&before, before.pc);
  const std::vector<u8> at_once = state_test::state_bytes(boot_state_save_buffer, &copy);
  ASSERT_TRUE(told) << "the stop was never told what slot 4's file is to hold";
  EXPECT_TRUE(*told == at_once) << told->size() << " bytes against " << at_once.size();

  s_let_go = true;
  const bool ended = psx_write_worker_wait_for_tests(60000);
  psx_write_worker_deliver();
  psx_write_worker_set_off_thread(false);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << log;
  EXPECT_EQ(savestate_slot_saving(3), 0) << log;
  EXPECT_NE(log.find("savestate: SAVED slot 3"), std::string::npos) << log;
  EXPECT_TRUE(read_all(path) == at_once) << "the slot file is not the machine the save took";
}

// A save taken a moment before the stop, its write behind another that holds, and its file's bytes
// still being made as the stop begins (the processor is busy): the record the stop leaves for the
// next start as it begins names the save, with what its file is to hold, once the bytes are made.
// Named only in the stop's last moment, the save is lost to the next start whenever that moment is
// too short for the record's write.
TEST_F(SlotSaveOffFrame, TheRecordLeftAsTheStopBeginsNamesASaveWhoseBytesWereStillBeingMade) {
  test_files::TempDir reports("psx_reports");
  ASSERT_EQ(::setenv("PSX_DEBUG_DUMP_DIR", reports.path().c_str(), 1), 0);
  boot_demo(30);
  char path[600];
  ASSERT_EQ(savestate_slot_path(3, path, sizeof path), 1);
  hold_writes_of(path);
  g_test_thread = this_thread_id();
  g_hold_elsewhere = true;
  g_sched_snapshot_boundary = 1;
  ASSERT_EQ(savestate_request_save(3), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, ctx.pc);
  g_sched_snapshot_boundary = 0;
  ASSERT_EQ(savestate_slot_saving(3), 1) << savestate_last_status_detail();

  psx_stop_deadline_start();
  shutdown_record_unsaved_cards_early();
  g_hold_elsewhere = false;
  psx_stop_wait_for_its_jobs();
  const std::vector<u8> record = read_all((reports.path() / "psx_unsaved_cards.txt").string());
  const std::vector<u8> checks = read_all((reports.path() / "psx_unsaved_cards.check").string());

  s_let_go = true;
  const bool ended = psx_write_worker_wait_for_tests(60000);
  psx_write_worker_deliver();
  psx_write_worker_set_off_thread(false);
  psx_stop_deadline_reset_for_tests();
  ::unsetenv("PSX_DEBUG_DUMP_DIR");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << log;
  const std::string text(record.begin(), record.end());
  EXPECT_NE(text.find("slot 4 was not confirmed written to " + std::string(path)), std::string::npos)
      << "the record left as the stop began: \"" << text << "\"\n" << log;
  const std::string check_text(checks.begin(), checks.end());
  EXPECT_NE(check_text.find(path), std::string::npos) << "its checks: \"" << check_text << "\"";
}

}  // namespace slot_save_off_frame_test
