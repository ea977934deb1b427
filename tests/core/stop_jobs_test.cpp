// The stop's one wait for its jobs: it covers every job begun once the stop had begun, in one
// moment, and leaves alone long work begun before (a mod's install held by its folder), which has
// its own Cancel and is never the stop's to wait for.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/stop_deadline.h"

TEST(StopJobs, TheStopsWaitCoversTheJobsBegunWithItAndNotLongWorkBegunBefore) {
  psx_stop_deadline_reset_for_tests();
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  const auto long_work = psx_stop_job_start([&] {
    std::unique_lock<std::mutex> hold(lock);
    opened.wait(hold, [&] { return open; });
  });
  psx_stop_deadline_start();
  std::atomic<int> written{0};
  const auto report = psx_stop_job_start([&] { ++written; });
  const auto record = psx_stop_job_start([&] { ++written; });
  EXPECT_TRUE(psx_stop_wait_for_its_jobs(kPsxStopMarginMs)) << "the wait waited for work the stop did not begin";
  EXPECT_EQ(written.load(), 2) << "the wait ended before the stop's own jobs";
  EXPECT_TRUE(psx_stop_job_done(report) && psx_stop_job_done(record));
  EXPECT_FALSE(psx_stop_job_done(long_work));
  {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
  }
  opened.notify_all();
  EXPECT_TRUE(psx_stop_job_wait_ms(long_work, 60000));
  psx_stop_deadline_reset_for_tests();
}
