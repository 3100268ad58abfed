#pragma once

#include <chrono>
#include <deque>
#include <thread>

namespace vellumar::bench {

// Keeps at most `per_second` sends in any one-second span.
class Pacer {
 public:
  explicit Pacer(unsigned per_second) : limit_(per_second) {}
  void before_send() {
    if (sent_.size() == limit_) {
      std::this_thread::sleep_until(sent_.front() + std::chrono::milliseconds(1050));
      sent_.pop_front();
    }
    sent_.push_back(std::chrono::steady_clock::now());
  }

 private:
  unsigned limit_;
  std::deque<std::chrono::steady_clock::time_point> sent_;
};

}  // namespace vellumar::bench
