#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace vellumar::tray::dashboard {

// Threads for calls that block (a card call waits for a child process), so the dashboard's
// event loop never does. The pool grows up to its limit rather than queueing: a job that waits
// for a hung child must not hold up the next one. A thread left idle for `idle_keep` ends, so
// a burst of calls leaves no threads (nor their stacks) behind.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads,
                        std::chrono::steady_clock::duration idle_keep = std::chrono::seconds(10));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Hands the job to an idle thread or to a new one (queued when the limit is reached). False,
  // and the job dropped, when the pool is closed or no thread at all could be started.
  bool submit(std::function<void()> job);

  // Runs every job already handed in to its end, then ends the threads; submit() fails from
  // then on. Called once, from a thread that is not in the pool.
  void join();

  // Threads there are now, busy or idle.
  std::size_t thread_count();

 private:
  void work();

  const std::size_t max_threads_;
  const std::chrono::steady_clock::duration idle_keep_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_, as are the three below
  std::list<std::thread> threads_;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

}  // namespace vellumar::tray::dashboard
