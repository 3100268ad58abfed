#include "tray/dashboard/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

namespace vellumar::tray {
namespace {

// Each job waits for all the others to have started: only threads of their own let them finish.
TEST(BlockingPool, JobsThatBlockEachGetAThread) {
  constexpr int kJobs = 8;
  std::latch all_started(kJobs);
  std::atomic<int> finished = 0;
  {
    BlockingPool pool(64);
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        all_started.arrive_and_wait();
        ++finished;
      }));
    }
  }
  EXPECT_EQ(finished, kJobs);
}

TEST(BlockingPool, JoinRunsQueuedJobsToTheirEndAndThenRefusesMore) {
  std::atomic<int> finished = 0;
  BlockingPool pool(1);  // the later jobs queue behind the first
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished;
    }));
  }
  pool.join();
  EXPECT_EQ(finished, 3);
  EXPECT_FALSE(pool.submit([&] { ++finished; }));
  EXPECT_EQ(finished, 3);
}

TEST(BlockingPool, AnIdleThreadTakesTheNextJob) {
  BlockingPool pool(1);
  std::atomic<int> finished = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&] { ++finished; }));
    // With one thread allowed, the second job can run only on the first job's thread.
    for (int wait = 0; wait < 3000 && finished <= i; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(finished, i + 1);
  }
}

}  // namespace
}  // namespace vellumar::tray
