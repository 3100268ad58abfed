/*
 * Wraps a shared immutable buffer, treating a missing one as zero bytes wherever it is read.
 */
#include "relay/shared_bytes.hpp"

namespace vellumar::relay {

SharedBytes SharedBytes::from_vector(std::vector<std::uint8_t> bytes) {
  return SharedBytes{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))};
}

SharedBytes SharedBytes::from_string(std::string_view text) {
  return SharedBytes{net::make_payload(text)};
}

net::Payload SharedBytes::payload() const {
  if (payload_) return payload_;
  // Built once, on first use, and then shared, so a default-constructed object still yields a
  // buffer that can be dereferenced.
  static const net::Payload empty = std::make_shared<const std::vector<std::uint8_t>>();
  return empty;
}

std::span<const std::byte> SharedBytes::bytes() const {
  if (!payload_) return {};
  return std::as_bytes(std::span{*payload_});
}

std::vector<std::uint8_t> SharedBytes::to_vector() const {
  if (!payload_) return {};
  return *payload_;
}

}  // namespace vellumar::relay
