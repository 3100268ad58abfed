#include "tray/dashboard/blocking_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vellumar::tray::dashboard {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::steady_clock::duration idle_keep)
    : max_threads_(max_threads), idle_keep_(idle_keep) {}

BlockingPool::~BlockingPool() {
  join();
}

bool BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  // Each idle thread takes one queued job when it wakes.
  if (jobs_.size() <= idle_) {
    wake_.notify_one();
    return true;
  }
  if (threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The threads there are will come to the job in turn; without any it would never run.
      if (threads_.empty()) {
        jobs_.pop_back();
        return false;
      }
    }
  }
  return true;
}

void BlockingPool::join() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

std::size_t BlockingPool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idle_keep_, [this] { return closed_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) {
      if (woken) return;  // closed, and nothing is left to run: join() joins this thread
      break;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the next wait
    lock.lock();
  }
  // Idle too long: the thread lets go of itself, and its stack goes back when it ends. After
  // the lock is released it touches nothing of the pool.
  const auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& thread) {
    return thread.get_id() == std::this_thread::get_id();
  });
  if (self != threads_.end()) {
    self->detach();
    threads_.erase(self);
  }
}

}  // namespace vellumar::tray::dashboard
