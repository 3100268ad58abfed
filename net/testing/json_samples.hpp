#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumar::net::testing {

// A JSON array of `count` copies of `item`: json_array_of(3, "{}") is "[{},{},{}]".
inline std::string json_array_of(std::size_t count, std::string_view item) {
  std::string text;
  text.reserve(2 + count * (item.size() + 1));
  text += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  text += ']';
  return text;
}

}  // namespace vellumar::net::testing
