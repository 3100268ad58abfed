#pragma once

#include "net/websocket.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::relay {

// Immutable bytes shared by every holder: a relayed message goes from one client's read through
// the peer's queue onto the peer's socket as the same buffer, never copied on the way.
class SharedBytes {
 public:
  SharedBytes() = default;

  // Shares the bytes of a message read from a WebSocket.
  static SharedBytes from_payload(net::Payload payload) { return SharedBytes{std::move(payload)}; }
  // Takes ownership of the vector; its bytes are not copied.
  static SharedBytes from_vector(std::vector<std::uint8_t> bytes);
  // Copies once, when the message is made.
  static SharedBytes from_string(std::string_view text);

  // The shared buffer, for writing to a WebSocket; never null.
  net::Payload payload() const;
  std::span<const std::byte> bytes() const;
  const std::byte* data() const { return bytes().data(); }
  std::size_t size() const { return payload_ ? payload_->size() : 0; }
  bool empty() const { return size() == 0; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }
  // An owned copy: for the one place that must own the bytes (a webhook reply).
  std::vector<std::uint8_t> to_vector() const;

 private:
  explicit SharedBytes(net::Payload payload) : payload_(std::move(payload)) {}
  net::Payload payload_;
};

}  // namespace vellumar::relay
