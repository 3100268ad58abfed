#include "net/fields.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace vellumar::net {

bool iequals(std::string_view a, std::string_view b) noexcept {
  return text::ascii_iequals(a, b);
}

const std::string* find_field(const Fields& fields, std::string_view name) noexcept {
  for (const auto& field : fields) {
    if (iequals(field.name, name)) return &field.value;
  }
  return nullptr;
}

void set_field(Fields& fields, std::string_view name, std::string_view value) {
  auto first = std::find_if(fields.begin(), fields.end(),
                            [&](const Field& f) { return iequals(f.name, name); });
  if (first == fields.end()) {
    fields.push_back({std::string(name), std::string(value)});
    return;
  }
  first->value.assign(value);
  fields.erase(std::remove_if(std::next(first), fields.end(),
                              [&](const Field& f) { return iequals(f.name, name); }),
               fields.end());
}

void erase_field(Fields& fields, std::string_view name) {
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [&](const Field& f) { return iequals(f.name, name); }),
               fields.end());
}

}  // namespace vellumar::net
