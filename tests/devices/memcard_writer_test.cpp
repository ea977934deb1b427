// The memory cards' writer with writes that hang as a card folder that does not answer holds them:
// a held card holds neither the other card's writes nor a second wait for it, and a card whose
// write ends is waited for again. The writes here are stand-ins that the test holds and lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/write_worker.h"
#include "devices/memcard.h"
#include "devices/memcard_writer.h"

namespace memcard_writer_test {

using Clock = std::chrono::steady_clock;

// Each port's writes, held while its gate is shut.
struct Port {
  std::atomic<bool> open{true};
  std::atomic<int> entered{0};
  std::atomic<int> written{0};
};
Port g_ports[2];

void write(int port, bool, std::string *) {
  ++g_ports[port].entered;
  while (!g_ports[port].open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ++g_ports[port].written;
}
bool retry_due(int) { return false; }
std::string target(int port) { return "/cards-" + std::to_string(port + 1) + "/card.mcd"; }
const MemcardWriterOps kOps = {write, retry_due, target};

// Polls until f holds; false when it did not within the bound, which only bounds a hang.
bool poll_for(const std::function<bool()> &f, int seconds = 60) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

Clock::time_point far() { return Clock::now() + std::chrono::seconds(60); }

class MemcardWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Port &p : g_ports) {
      p.open = true;
      p.entered = 0;
      p.written = 0;
    }
    memcard_writer_set_ops(&kOps);
  }
  void TearDown() override {
    for (Port &p : g_ports) p.open = true;
    for (int port = 0; port < 2; ++port) {
      EXPECT_TRUE(poll_for([port] { return !memcard_writer_pending(port); })) << "port " << port;
      // A wait that ran out is over for the tests after this one.
      EXPECT_TRUE(memcard_writer_flush(port, MemcardWriteKind::Flush, far(), nullptr)) << "port " << port;
    }
    // Back to the card module's own writes.
    memcard_init_slots(nullptr, nullptr);
  }
};


// Card 1's folder holds its write for good: card 2's write is made and waited for meanwhile, and
// once card 1's folder answers its write ends too.
TEST_F(MemcardWriterTest, AHeldCardHoldsNeitherTheOtherCardNorItsWaiter) {
  g_ports[0].open = false;
  memcard_writer_queue(0, MemcardWriteKind::Save);
  ASSERT_TRUE(poll_for([] { return g_ports[0].entered > 0; })) << "card 1's write never began";
  memcard_writer_queue(1, MemcardWriteKind::Save);
  EXPECT_TRUE(memcard_writer_flush(1, MemcardWriteKind::Flush, far(), nullptr))
      << "card 2's write waited behind card 1's held one";
  EXPECT_GE(g_ports[1].written, 1);
  EXPECT_FALSE(memcard_writer_held_up(1));
  EXPECT_TRUE(memcard_writer_pending(0));
  EXPECT_EQ(g_ports[0].written, 0);
  g_ports[0].open = true;
  EXPECT_TRUE(memcard_writer_flush(0, MemcardWriteKind::Flush, far(), nullptr));
  EXPECT_GE(g_ports[0].written, 1);
}

// Writes asked for while the card's write is held are gathered into one more: a one-block save of
// dozens of sectors costs one or two file writes, and they never overlap.
TEST_F(MemcardWriterTest, WritesAskedForWhileOneIsHeldAreGatheredIntoTheNext) {
  g_ports[0].open = false;
  memcard_writer_queue(0, MemcardWriteKind::Save);
  ASSERT_TRUE(poll_for([] { return g_ports[0].entered > 0; }));
  for (int i = 0; i < 64; ++i) memcard_writer_queue(0, MemcardWriteKind::Save);
  EXPECT_EQ(g_ports[0].entered, 1) << "a second write of the card began while the first was held";
  g_ports[0].open = true;
  ASSERT_TRUE(poll_for([] { return !memcard_writer_pending(0); }));
  EXPECT_EQ(g_ports[0].written, 2);
}

// A wait for a held card that runs out marks the card held up: the next wait for it returns at
// once instead of waiting its whole bound again (the stop waits for both cards, one after the
// other, within one deadline), and the other card is not held up by it. Once the held write ends,
// the card is waited for again.
TEST_F(MemcardWriterTest, AWaitThatRanOutIsNotMadeAgainUntilTheCardsWriteEnds) {
  g_ports[0].open = false;
  memcard_writer_queue(0, MemcardWriteKind::Save);
  ASSERT_TRUE(poll_for([] { return g_ports[0].entered > 0; }));
  EXPECT_FALSE(memcard_writer_flush(0, MemcardWriteKind::Flush, Clock::now() + std::chrono::milliseconds(50), nullptr));
  EXPECT_TRUE(memcard_writer_held_up(0)) << "the wait ran out and the card is not marked held up";
  EXPECT_FALSE(memcard_writer_held_up(1));

  // A second wait, with all the time in the world, gives up at once; were it to wait, the held
  // write is let go after a while (bounding the test) and the wait would see it end.
  std::atomic<bool> second_done{false}, second_ok{false};
  std::thread second([&] {
    second_ok = memcard_writer_flush(0, MemcardWriteKind::Flush, far(), nullptr);
    second_done = true;
  });
  const bool returned_while_held = poll_for([&] { return second_done.load(); }, 30);
  g_ports[0].open = true;
  second.join();
  EXPECT_TRUE(returned_while_held) << "the second wait waited for the held card again";
  EXPECT_FALSE(second_ok);

  // The held write ends: the card is waited for again, and its write is made.
  EXPECT_TRUE(poll_for([] { return !memcard_writer_held_up(0); })) << "the card stayed held up after its write ended";
  const int before = g_ports[0].written;
  EXPECT_TRUE(memcard_writer_flush(0, MemcardWriteKind::Flush, far(), nullptr));
  EXPECT_GT(g_ports[0].written, before);
}

// Card 1's wait ran out on its held folder: card 2 is still written and waited for on its own,
// whether its folder answers at once or holds its write a while itself (let go while the wait is
// under way). Card 1 held up says nothing of card 2.
TEST_F(MemcardWriterTest, ACardHeldUpLeavesTheOtherCardsWaitItsOwn) {
  for (const bool second_held : {false, true}) {
    SCOPED_TRACE(second_held ? "card 2's folder held a while" : "card 2's folder healthy");
    for (Port &p : g_ports) p.entered = p.written = 0;
    g_ports[0].open = false;
    memcard_writer_queue(0, MemcardWriteKind::Save);
    ASSERT_TRUE(poll_for([] { return g_ports[0].entered > 0; })) << "card 1's write never began";
    ASSERT_FALSE(memcard_writer_flush(0, MemcardWriteKind::Flush, Clock::now() + std::chrono::milliseconds(50), nullptr));
    ASSERT_TRUE(memcard_writer_held_up(0));

    g_ports[1].open = !second_held;
    std::atomic<bool> flushed{false}, written{false};
    std::thread waiter([&] {
      written = memcard_writer_flush(1, MemcardWriteKind::Save, far(), nullptr);
      flushed = true;
    });
    if (second_held) {
      // The wait must be under way on card 2's own write: it begins, and is let go only then.
      const bool began = poll_for([] { return g_ports[1].entered > 0; }, 30);
      EXPECT_TRUE(began) << "card 2's write was never made once card 1 was held up";
      EXPECT_FALSE(flushed.load()) << "card 2's wait gave up before its own write ended";
      g_ports[1].open = true;
    }
    waiter.join();
    EXPECT_TRUE(written) << "card 2's wait failed because card 1 is held up";
    EXPECT_GE(g_ports[1].written, 1);
    EXPECT_FALSE(memcard_writer_held_up(1));
    EXPECT_TRUE(memcard_writer_held_up(0)) << "card 1's write has not ended";
    g_ports[0].open = true;
    ASSERT_TRUE(poll_for([] { return !memcard_writer_held_up(0) && !memcard_writer_pending(0); }));
  }
}

// The memory cards' writes are the worker's own background writes: every writer thread held by
// other files (a slot folder that hangs) does not refuse a card's write.
TEST_F(MemcardWriterTest, ACardIsWrittenWhileEveryOtherWriterThreadIsHeld) {
  psx_write_worker_set_off_thread(true);
  std::atomic<bool> open{false};
  for (int i = 0; i < kPsxWriteWorkerThreads; ++i)
    psx_write_worker_post("/slots/" + std::to_string(i), "slot", [&open](std::string *, int *) {
      while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return true;
    }, {});
  const bool written = memcard_writer_flush(0, MemcardWriteKind::Save, far(), nullptr);
  open = true;
  EXPECT_TRUE(psx_write_worker_wait_for_tests(60000));
  psx_write_worker_deliver();
  psx_write_worker_set_off_thread(false);
  EXPECT_TRUE(written) << "the card's write was refused or held behind the slots'";
  EXPECT_GE(g_ports[0].written, 1);
}

}  // namespace memcard_writer_test
