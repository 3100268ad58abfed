#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumar::net {

// One header field as it travels: name and value, in the order they were sent.
struct Field {
  std::string name;
  std::string value;
};

using Fields = std::vector<Field>;

// The value of the first field named `name` (case-insensitive), or nullptr.
const std::string* find_field(const Fields& fields, std::string_view name) noexcept;

// Replaces every field named `name` by one field with `value`, keeping the position of the first.
void set_field(Fields& fields, std::string_view name, std::string_view value);

}  // namespace vellumar::net
