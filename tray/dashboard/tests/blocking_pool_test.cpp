#include "tray/dashboard/blocking_pool.hpp"

#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vellumar::tray::dashboard {
namespace {

// Each job waits for all the others to have started: only threads of their own let them meet.
TEST(BlockingPool, JobsThatBlockEachGetAThread) {
  constexpr int kJobs = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int met = 0;
  {
    BlockingPool pool(64);
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        if (changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == kJobs; })) {
          ++met;
        }
      }));
    }
  }
  EXPECT_EQ(met, kJobs);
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
    test_support::eventually([&] { return finished > i; }, std::chrono::seconds(3));
    EXPECT_EQ(finished, i + 1);
  }
}

// A burst of blocking calls leaves no threads behind once it is over, and the pool still serves
// the next call.
TEST(BlockingPool, ThreadsLeftIdleEndAndTheNextJobStillRuns) {
  constexpr int kJobs = 8;
  BlockingPool pool(64, std::chrono::milliseconds(50));
  std::atomic<int> finished = 0;
  std::atomic<bool> release = false;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++finished;
    }));
  }
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kJobs));
  release = true;
  EXPECT_TRUE(test_support::eventually([&] { return pool.thread_count() == 0; },
                                       std::chrono::seconds(20), std::chrono::milliseconds(5)));
  EXPECT_EQ(finished, kJobs);

  ASSERT_TRUE(pool.submit([&] { ++finished; }));
  EXPECT_TRUE(test_support::eventually([&] { return finished == kJobs + 1; },
                                       std::chrono::seconds(20), std::chrono::milliseconds(5)));
}

}  // namespace
}  // namespace vellumar::tray::dashboard
