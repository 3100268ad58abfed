#pragma once

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::relay {

// An immutable run of bytes whose owner is shared by every holder, so a relayed message travels
// from one client's read buffer through the peer's queue onto the peer's socket without a copy.
class SharedBytes {
 public:
  SharedBytes() = default;
  // `owner` keeps `bytes` alive; it may be null when the bytes are static.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::byte> bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  // Takes ownership of the container; its bytes are not copied.
  static SharedBytes from_vector(std::vector<std::uint8_t> bytes);
  static SharedBytes from_string(std::string text);
  // For texts that live for the whole program, such as string literals.
  static SharedBytes from_static(std::string_view text);

  std::span<const std::byte> bytes() const { return bytes_; }
  const std::byte* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  boost::asio::const_buffer buffer() const { return {bytes_.data(), bytes_.size()}; }
  // An owned copy: for the one place that must own the bytes (a webhook reply).
  std::vector<std::uint8_t> to_vector() const;

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::byte> bytes_;
};

}  // namespace vellumar::relay
