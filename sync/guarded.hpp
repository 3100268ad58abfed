#pragma once

// A value behind its own mutex, reached only by copy or by replacement, so no caller can touch it
// without the lock or keep the lock across other work.

#include <mutex>
#include <utility>

namespace vellumar::sync {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // The replaced value is dropped after the lock is released: its destructor may be slow or may
  // read this very value.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace vellumar::sync
