#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace vellumar::net::detail {

// Leaves new elements uninitialised: growing the read buffer then costs no zero-fill, which for
// large messages took about a third of the relay's time. Every byte of a message is written by
// the read before anyone sees it.
template <class T>
struct DefaultInitAllocator {
  using value_type = T;

  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* pointer, std::size_t count) noexcept {
    std::allocator<T>{}.deallocate(pointer, count);
  }
  template <class U>
  void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(pointer)) U;
  }
  template <class U, class... Args>
  void construct(U* pointer, Args&&... args) {
    ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const DefaultInitAllocator<U>&) const noexcept {
    return true;
  }
};

// A data message as read; shared as the message's Payload without a copy.
using MessageBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// A dynamic buffer that reads into `bytes` and only ever grows it, doubling: the stock vector
// buffer resizes the vector up on every prepare and back down on every commit, which touched
// the whole spare capacity per socket read (a 32 MiB message took 28 s in a debug build).
// take() gives the vector, cut to the bytes read.
class MessageBuffer {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  explicit MessageBuffer(std::size_t max_size) : max_size_(max_size) {}

  std::size_t size() const noexcept { return size_; }
  std::size_t max_size() const noexcept { return max_size_; }
  std::size_t capacity() const noexcept { return bytes_.size(); }
  const_buffers_type data() const noexcept { return {bytes_.data(), size_}; }

  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size_ - size_) throw std::length_error("message buffer overflow");
    if (bytes_.size() - size_ < n) {
      const std::size_t doubled = std::max(bytes_.size() * 2, std::size_t{512});
      bytes_.resize(std::min(max_size_, std::max(size_ + n, doubled)));
    }
    return {bytes_.data() + size_, n};
  }
  void commit(std::size_t n) noexcept { size_ += std::min(n, bytes_.size() - size_); }
  void consume(std::size_t n) noexcept {
    // Reads never consume; kept for the buffer interface, dropping from the front.
    n = std::min(n, size_);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    size_ -= n;
  }

  MessageBytes take() {
    bytes_.resize(size_);
    size_ = 0;
    return std::exchange(bytes_, {});
  }

 private:
  MessageBytes bytes_;
  std::size_t size_ = 0;
  std::size_t max_size_;
};

}  // namespace vellumar::net::detail
