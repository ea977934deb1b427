// Long work one item after another, each known by its key: a row asks for its own item's progress,
// a cancelled item held by its folder no longer holds the items behind it, the stop names what it
// left, no item begins once the stop has begun, and a child made by fork() begins again the item
// its parent's thread was doing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fork_rule.h"
#include "core/long_work.h"
#include "core/stop_deadline.h"

namespace {

// A gate an item's body waits at, as a call held by a folder that does not answer: open lets it go.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    ++waiting;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  }
  void let_go() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
  // Bounds a hang only.
  bool until_waiting(int n) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::minutes(1), [&] { return waiting >= n; });
  }
};

// Done items, in the order they ended.
struct Ended {
  std::mutex lock;
  std::vector<std::string> keys;
  void add(const std::string &k) {
    std::lock_guard<std::mutex> hold(lock);
    keys.push_back(k);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> hold(lock);
    return keys;
  }
};

// Polls a condition; a minute bounds a hang only.
template <class F>
bool eventually(F f) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!f()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST(LongWorkQueue, ItemsRunInTurnEachRowSeesItsOwnProgressAndACancelledHeldItemHoldsNothing) {
  psx_stop_deadline_reset_for_tests();
  PsxLongWorkQueue *q = psx_long_work_queue_new();
  Gate held;
  Ended ended;
  // "a" counts half its whole, then is held; "b" and "c" wait their turn behind it.
  ASSERT_TRUE(psx_long_work_queue_add(q, "a", [&](PsxLongWork *w) {
    psx_long_work_step(w, 0, 200);
    psx_long_work_count(w, 100);
    held.wait();
    if (!psx_long_work_cancelled(*w)) ended.add("a");
  }));
  for (const char *k : {"b", "c"})
    ASSERT_TRUE(psx_long_work_queue_add(q, k, [&, k](PsxLongWork *w) {
      psx_long_work_step(w, 0, 10);
      psx_long_work_count(w, 10);
      ended.add(k);
    }));
  ASSERT_TRUE(held.until_waiting(1));
  EXPECT_FALSE(psx_long_work_queue_add(q, "a", [](PsxLongWork *) {})) << "an item under way was asked twice";
  EXPECT_FALSE(psx_long_work_queue_add(q, "b", [](PsxLongWork *) {})) << "an item waiting was asked twice";
  // Each key's own state and progress: the row of a waiting image never shows the other's.
  const struct Row {
    const char *key;
    int state;
    std::uint64_t done, total;
  } rows[] = {{"a", 1, 100, 200}, {"b", 0, 0, 0}, {"c", 0, 0, 0}, {"d", -1, 0, 0}};
  for (const Row &row : rows) {
    PsxLongWorkProgress<> p;
    p.done = 7;
    EXPECT_EQ(psx_long_work_queue_find(q, row.key, &p), row.state) << row.key;
    EXPECT_EQ(p.done, row.done) << row.key;
    EXPECT_EQ(p.total, row.total) << row.key;
  }
  std::string key;
  EXPECT_TRUE(psx_long_work_queue_under_way(q, &key, nullptr));
  EXPECT_EQ(key, "a");
  EXPECT_TRUE(ended.all().empty()) << "an item began while another was under way";
  // Cancelled while held: the items behind it go on, and the stop names the one its folder keeps.
  psx_long_work_queue_cancel(q, "a");
  EXPECT_EQ(psx_long_work_queue_find(q, "a", nullptr), -1);
  ASSERT_TRUE(eventually([&] { return ended.all().size() == 2 && !psx_long_work_queue_busy(q); }))
      << "the items behind the cancelled one never ran";
  EXPECT_EQ(ended.all(), (std::vector<std::string>{"b", "c"}));
  std::string left;
  EXPECT_FALSE(psx_long_work_queue_wait_ms(q, 0, &left));
  EXPECT_EQ(left, "a");
  // Asked again while the cancelled one is still held: a fresh item, named once.
  ASSERT_TRUE(psx_long_work_queue_add(q, "a", [&](PsxLongWork *w) {
    held.wait();
    if (!psx_long_work_cancelled(*w)) ended.add("a again");
  }));
  ASSERT_TRUE(held.until_waiting(2));
  psx_long_work_queue_cancel_all(q);
  EXPECT_FALSE(psx_long_work_queue_wait_ms(q, 0, &left));
  EXPECT_EQ(left, "a");
  held.let_go();
  EXPECT_TRUE(psx_long_work_queue_wait_ms(q, 60000, &left)) << left;
  EXPECT_EQ(left, "");
  EXPECT_EQ(ended.all().size(), 2u) << "a cancelled item counted as done";
}

// Work begun once the stop has begun would be the stop's to wait for: an item added then waits.
TEST(LongWorkQueue, NoItemBeginsOnceTheStopHasBegun) {
  psx_stop_deadline_reset_for_tests();
  PsxLongWorkQueue *q = psx_long_work_queue_new();
  psx_stop_deadline_start();
  std::atomic<bool> ran{false};
  ASSERT_TRUE(psx_long_work_queue_add(q, "late", [&](PsxLongWork *) { ran = true; }));
  EXPECT_EQ(psx_long_work_queue_find(q, "late", nullptr), 0);
  EXPECT_TRUE(psx_long_work_queue_wait_ms(q, 0, nullptr));
  EXPECT_FALSE(ran.load());
  psx_long_work_queue_cancel_all(q);
  psx_stop_deadline_reset_for_tests();
}

// A child made by fork() has none of its parent's threads: the item one of them was doing waits
// again at the head of the child's queue and is done there at the child's next add.
TEST(LongWorkQueue, AForkedChildDoesAgainTheItemItsParentsThreadWasDoing) {
  psx_stop_deadline_reset_for_tests();
  PsxLongWorkQueue *q = psx_long_work_queue_new();
  static Gate held;
  static std::atomic<int> done_in_child{0};
  const unsigned parent = psx_fork_generation();
  ASSERT_TRUE(psx_long_work_queue_add(q, "image", [parent](PsxLongWork *) {
    // Held in the parent; the child's own thread goes through.
    if (psx_fork_generation() == parent) held.wait();
    else ++done_in_child;
  }));
  ASSERT_TRUE(held.until_waiting(1));
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (psx_long_work_queue_find(q, "image", nullptr) != 0) _exit(3);
    psx_long_work_queue_add(q, "other", [](PsxLongWork *) { ++done_in_child; });
    if (!psx_long_work_queue_wait_ms(q, 60000, nullptr)) _exit(4);
    const bool all = eventually([q] { return done_in_child.load() == 2 && !psx_long_work_queue_busy(q); });
    _exit(all ? 0 : 5);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "the child did not take its parent's item as waiting again";
  EXPECT_NE(WEXITSTATUS(status), 4) << "the child's queue waited for its parent's thread";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(psx_long_work_queue_find(q, "image", nullptr), 1) << "the parent lost its own item";
  held.let_go();
  EXPECT_TRUE(psx_long_work_queue_wait_ms(q, 60000, nullptr));
}
