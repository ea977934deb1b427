// Slot saves while the folder holds earlier writes: a save the write worker refuses (every writer
// thread held) fails with the worker's cause where the player reads it, and the saves that wait are
// named together on one notice line rather than each on its own.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/write_worker.h"
#include "state_test_support.h"

namespace held_slot_saves_test {

using state_test::DemoMachine;

struct Seen {
  int asked = 0;  // slots asked for so far
  std::vector<int> slots;  // the slots to save, in turn
  std::vector<std::string> failures;  // the status line at each failed save
  std::vector<std::string> notices;
  bool stop_on_notice = false;
};
Seen g_seen;
std::atomic<bool> g_let_go{false};

void on_notify(int op, int, int ok) {
  if (op == 0 && !ok) g_seen.failures.push_back(savestate_last_status_detail());
}
void on_notice(const char *text, int) { g_seen.notices.push_back(text); }

void per_frame(int frame) {
  psx_write_worker_deliver();
  Seen &s = g_seen;
  if (frame >= 10 && !savestate_pending() && s.asked < static_cast<int>(s.slots.size()))
    savestate_request_save(s.slots[static_cast<std::size_t>(s.asked++)]);
  const bool done = s.asked == static_cast<int>(s.slots.size()) && !savestate_pending();
  if (done && (!s.stop_on_notice || !s.notices.empty())) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

void hold(const std::string &target, const std::string &what) {
  psx_write_worker_post(target, what, [](std::string *, int *) {
    while (!g_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }, {});
}

class HeldSlotSaves : public DemoMachine {};

// Eight writes elsewhere in the folder never end: the next slot save is refused at once, and the
// player's status line says why.
TEST_F(HeldSlotSaves, ASaveRefusedBehindEightHeldWritesSaysTheWorkersCause) {
  g_seen = Seen{};
  g_seen.slots = {2};
  boot_demo(0);
  static const SavestateFrontendHooks hooks = {on_notify, nullptr, nullptr, on_notice};
  savestate_set_frontend_hooks(&hooks);
  psx_write_worker_set_off_thread(true);
  g_let_go = false;
  for (int i = 0; i < kPsxWriteWorkerThreads; ++i) hold(dir + "/other" + std::to_string(i), "other " + std::to_string(i));
  testing::internal::CaptureStderr();
  run(600, per_frame);
  g_let_go = true;
  const bool ended = psx_write_worker_wait_for_tests(60000);
  psx_write_worker_set_off_thread(false);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << log;
  ASSERT_EQ(g_seen.failures.size(), 1u) << log;
  EXPECT_EQ(g_seen.failures[0], "save rejected: cannot write the slot: " + std::to_string(kPsxWriteWorkerThreads) +
                                    " earlier writes have not finished: the folder does not answer")
      << log;
}

// Saves of slots 1 and 2 both held by their folder: one line names both, said by the older; no
// notice names one alone.
TEST_F(HeldSlotSaves, SavesThatWaitAreNamedOnOneNoticeLine) {
  g_seen = Seen{};
  g_seen.slots = {0, 1};
  g_seen.stop_on_notice = true;
  boot_demo(0);
  static const SavestateFrontendHooks hooks = {on_notify, nullptr, nullptr, on_notice};
  savestate_set_frontend_hooks(&hooks);
  psx_write_worker_set_off_thread(true);
  g_let_go = false;
  for (int slot : {0, 1}) {
    char path[600];
    ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
    hold(path, "slot " + std::to_string(slot + 1));
  }
  testing::internal::CaptureStderr();
  // Frames until the first notice: the bound only catches a run that never says anything.
  for (int round = 0; round < 200 && g_seen.notices.empty(); ++round) {
    run(100000, per_frame);
    if (g_seen.notices.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_let_go = true;
  const bool ended = psx_write_worker_wait_for_tests(60000);
  psx_write_worker_set_off_thread(false);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << log;
  ASSERT_FALSE(g_seen.notices.empty()) << log;
  for (const std::string &n : g_seen.notices) {
    EXPECT_EQ(n.rfind("Saving slot 1, slot 2: the folder has not answered for ", 0), 0u) << n;
  }
}

}  // namespace held_slot_saves_test
