// The worker that writes the player's files off the frame: a write held by its folder never holds
// a write of another file or the caller, writes of one file keep their order, the caller is told
// each second that a held write has not ended, and once every writer thread is held a new write
// fails at once with its cause.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/file_reads.h"
#include "core/write_worker.h"

namespace write_worker_test {

// A write held until let go, as a folder that hangs holds a writer.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
  PsxWriteBody body(bool ok = true) {
    return [this, ok](std::string *error, int *err) {
      entered = true;
      while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!ok) {
        *error = "cannot replace the file: Input/output error";
        *err = 5;
      }
      return ok;
    };
  }
};

// Delivers until done() holds; false when it did not within the bound, which only bounds a hang.
template <typename F>
bool deliver_until(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    psx_write_worker_deliver();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct OffThread {
  OffThread() { psx_write_worker_set_off_thread(true); }
  ~OffThread() {
    psx_write_worker_wait_for_tests(60000);
    psx_write_worker_set_off_thread(false);
  }
};

}  // namespace write_worker_test

using namespace write_worker_test;

TEST(WriteWorker, AHeldWriteHoldsNeitherTheCallerNorAnotherFile) {
  OffThread worker;
  Gate held;
  std::vector<std::string> told;
  int slow_said = 0;
  psx_write_worker_post("/held/a", "a", held.body(false), [&](const PsxWriteOutcome &o) {
    told.push_back(std::string("a ") + (o.ok ? "ok" : o.error));
  }, [&](int seconds) { slow_said = seconds; });
  // Posting returns while the write is held; a write of another file ends and is told.
  psx_write_worker_post("/other/b", "b", [](std::string *, int *) { return true; },
                        [&](const PsxWriteOutcome &o) { told.push_back(std::string("b ") + (o.ok ? "ok" : o.error)); });
  ASSERT_TRUE(deliver_until([&] { return !told.empty(); })) << "the write of another file waited behind the held one";
  EXPECT_EQ(told, std::vector<std::string>{"b ok"});
  EXPECT_TRUE(psx_write_worker_busy("/held/a"));
  EXPECT_FALSE(psx_write_worker_busy("/other/b"));
  // The caller is told that the held write has not ended, from about a second on.
  ASSERT_TRUE(deliver_until([&] { return slow_said >= 1; })) << "never told that the write is slow";
  held.open = true;
  ASSERT_TRUE(deliver_until([&] { return told.size() == 2; }));
  EXPECT_EQ(told[1], "a cannot replace the file: Input/output error");
  EXPECT_EQ(psx_write_worker_unfinished(), 0);
}

TEST(WriteWorker, WritesOfOneFileEndInTheOrderTheyWereAskedFor) {
  OffThread worker;
  Gate first;
  std::atomic<bool> second_began{false};
  std::vector<int> told;
  psx_write_worker_post("/one/file", "first", first.body(), [&](const PsxWriteOutcome &) { told.push_back(1); });
  psx_write_worker_post("/one/file", "second",
                        [&](std::string *, int *) {
                          second_began = true;
                          return true;
                        },
                        [&](const PsxWriteOutcome &) { told.push_back(2); });
  ASSERT_TRUE(deliver_until([&] { return first.entered.load(); }));
  psx_write_worker_deliver();
  EXPECT_FALSE(second_began) << "the second write of the file began before the first ended";
  first.open = true;
  ASSERT_TRUE(deliver_until([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<int>{1, 2}));
}

TEST(WriteWorker, OnceEveryWriterIsHeldANewWriteFailsAtOnceSayingWhy) {
  OffThread worker;
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < kPsxWriteWorkerThreads; ++i) {
    gates.push_back(std::make_unique<Gate>());
    psx_write_worker_post("/held/" + std::to_string(i), "held", gates.back()->body(), {});
  }
  PsxWriteOutcome refused;
  bool told = false;
  psx_write_worker_post("/another", "another", [](std::string *, int *) { return true; },
                        [&](const PsxWriteOutcome &o) {
                          refused = o;
                          told = true;
                        });
  ASSERT_TRUE(deliver_until([&] { return told; }));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, std::to_string(kPsxWriteWorkerThreads) +
                               " earlier writes have not finished: the folder does not answer");
  for (auto &g : gates) g->open = true;
  EXPECT_TRUE(psx_write_worker_wait_for_tests(60000));
}

TEST(WriteWorker, WithoutTheThreadAWriteEndsBeforeThePostReturns) {
  psx_write_worker_set_off_thread(false);
  bool told = false;
  psx_write_worker_post("/inline", "inline", [](std::string *, int *) { return true; },
                        [&](const PsxWriteOutcome &o) { told = o.ok; });
  EXPECT_TRUE(told);
}

// A writer thread gives its place back when its write ends, held or not: a long evening makes many
// more writes than there are threads, and none of them may fail for want of one.
TEST(WriteWorker, EveryWriterThreadIsGivenBackWhenItsWriteEnds) {
  OffThread worker;
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < kPsxWriteWorkerThreads; ++i) {
    gates.push_back(std::make_unique<Gate>());
    psx_write_worker_post("/held/" + std::to_string(i), "held", gates.back()->body(), {});
  }
  for (auto &g : gates) g->open = true;
  ASSERT_TRUE(psx_write_worker_wait_for_tests(60000)) << "the held writes did not end once let go";
  std::vector<std::string> failed;
  int ended = 0;
  for (int i = 0; i < 3 * kPsxWriteWorkerThreads; ++i) {
    psx_write_worker_post("/file/" + std::to_string(i), "file " + std::to_string(i),
                          [](std::string *, int *) { return true; }, [&, i](const PsxWriteOutcome &o) {
                            ++ended;
                            if (!o.ok) failed.push_back("file " + std::to_string(i) + ": " + o.error);
                          });
    ASSERT_TRUE(deliver_until([&] { return ended == i + 1; }));
  }
  EXPECT_EQ(failed, std::vector<std::string>{});
}

// A background writer's write (the memory cards'): never made on the asking thread, not even with
// the worker off; waited for as any write; not refused while every writer thread is held, as its
// writer keeps one write in flight for each of its files.
TEST(WriteWorker, ABackgroundWriteRunsOnAThreadOfItsOwnEvenWhenEveryOtherIsHeld) {
  struct Case {
    const char *what;
    bool off_thread;
    int held;  // writes held before it
  };
  for (const Case &c : {Case{"the worker off", false, 0}, Case{"the worker on", true, 0},
                        Case{"every writer thread held", true, kPsxWriteWorkerThreads}}) {
    SCOPED_TRACE(c.what);
    psx_write_worker_set_off_thread(c.off_thread);
    std::vector<std::unique_ptr<Gate>> gates;
    for (int i = 0; i < c.held; ++i) {
      gates.push_back(std::make_unique<Gate>());
      psx_write_worker_post("/held/" + std::to_string(i), "held", gates.back()->body(), {});
    }
    Gate card;
    std::atomic<bool> on_caller{false};
    const std::thread::id caller = std::this_thread::get_id();
    const bool posted = psx_write_worker_post_background("/cards/card1.mcd", "memory card 1", [&] {
      on_caller = std::this_thread::get_id() == caller;
      std::string error;
      int err = 0;
      card.body()(&error, &err);
    });
    EXPECT_TRUE(posted);
    ASSERT_TRUE(deliver_until([&] { return card.entered.load(); })) << "the background write never began";
    EXPECT_FALSE(on_caller);
    EXPECT_TRUE(psx_write_worker_busy("/cards/card1.mcd"));
    EXPECT_EQ(psx_write_worker_unfinished(), c.held + 1);
    EXPECT_FALSE(psx_write_worker_wait_for_tests(50)) << "the wait did not wait for the background write";
    card.open = true;
    for (auto &g : gates) g->open = true;
    EXPECT_TRUE(psx_write_worker_wait_for_tests(60000));
    EXPECT_FALSE(psx_write_worker_busy("/cards/card1.mcd"));
    psx_write_worker_set_off_thread(false);
  }
}

// A read asked from within a frame runs on a thread of the worker even with the worker off (the
// launcher's disc verdicts are asked by a frame that must never meet the folder), a second one of
// its target follows the first, and the stop neither waits for them nor names them.
TEST(WriteWorker, AReadOnItsThreadNeverRunsOnTheCallerAndFollowsTheOneBeforeIt) {
  for (const bool off_thread : {false, true}) {
    SCOPED_TRACE(off_thread ? "the worker on" : "the worker off");
    psx_write_worker_set_off_thread(off_thread);
    const std::thread::id caller = std::this_thread::get_id();
    Gate first;
    std::atomic<bool> on_caller{false}, second_ran{false}, second_before_first_ended{false};
    std::atomic<bool> first_ended{false};
    psx_file_read_on_thread("/discs", "the discs' verdicts", [&] {
      on_caller = on_caller || std::this_thread::get_id() == caller;
      std::string error;
      int err = 0;
      first.body()(&error, &err);
      first_ended = true;
    });
    psx_file_read_on_thread("/discs", "the discs' verdicts", [&] {
      on_caller = on_caller || std::this_thread::get_id() == caller;
      second_before_first_ended = !first_ended;
      second_ran = true;
    });
    ASSERT_TRUE(deliver_until([&] { return first.entered.load(); })) << "the read never began";
    EXPECT_FALSE(second_ran) << "the second read ran beside the first";
    EXPECT_EQ(psx_write_worker_unfinished(), 0);
    EXPECT_TRUE(psx_write_worker_waiting().empty());
    first.open = true;
    ASSERT_TRUE(deliver_until([&] { return second_ran.load(); })) << "the second read never ran";
    EXPECT_FALSE(second_before_first_ended);
    EXPECT_FALSE(on_caller);
    psx_write_worker_set_off_thread(false);
  }
}

// A child made by fork() has none of its parent's writer threads: a write its parent had under way
// never ends there, and must not hold the child's write of the same file.
TEST(WriteWorker, AForkedChildsWriteIsNotHeldByItsParentsWriteOfTheSameFile) {
  OffThread worker;
  Gate held;
  psx_write_worker_post("/one/file", "parent's", held.body(), {});
  ASSERT_TRUE(deliver_until([&] { return held.entered.load(); }));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::thread([] {
      struct timespec bound = {30, 0};
      while (nanosleep(&bound, &bound) != 0) {
      }
      _exit(5);
    }).detach();
    bool ok = false, told = false;
    psx_write_worker_post("/one/file", "child's", [](std::string *, int *) { return true; },
                          [&](const PsxWriteOutcome &o) {
                            ok = o.ok;
                            told = true;
                          });
    while (!told) {
      psx_write_worker_deliver();
      usleep(2000);
    }
    _exit(ok ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  held.open = true;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 5) << "the child's write waited behind its parent's";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
