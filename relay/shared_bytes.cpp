#include "relay/shared_bytes.hpp"

namespace vellumar::relay {

SharedBytes SharedBytes::from_vector(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const std::span<const std::byte> view = std::as_bytes(std::span{*owner});
  return {std::move(owner), view};
}

SharedBytes SharedBytes::from_string(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  const std::span<const std::byte> view = std::as_bytes(std::span{owner->data(), owner->size()});
  return {std::move(owner), view};
}

SharedBytes SharedBytes::from_static(std::string_view text) {
  return {nullptr, std::as_bytes(std::span{text.data(), text.size()})};
}

std::vector<std::uint8_t> SharedBytes::to_vector() const {
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes_.data());
  return {first, first + bytes_.size()};
}

}  // namespace vellumar::relay
