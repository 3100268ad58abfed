#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellumar::tray {

// Threads for calls that block (a card call waits for a child process), so the dashboard's
// event loop never does. The pool grows up to its limit rather than queueing: a job that waits
// for a hung child must not hold up the next one. Idle threads are kept until join().
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Hands the job to an idle thread or to a new one (queued when the limit is reached). False,
  // and the job dropped, when the pool is closed or no thread at all could be started.
  bool submit(std::function<void()> job);

  // Runs every job already handed in to its end, then ends the threads; submit() fails from
  // then on. Called once, from a thread that is not in the pool.
  void join();

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_, as are the three below
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

}  // namespace vellumar::tray
