/*
 * Looks up and replaces entries in a list of fields, matching names without regard to ASCII case.
 */
#include "net/fields.hpp"
#include "text/ascii.hpp"

#include <algorithm>

namespace vellumar::net {

// The first match wins; the pointer refers into `fields`, so changing the list may invalidate it.
const std::string* find_field(const Fields& fields, std::string_view name) noexcept {
  for (const auto& field : fields) {
    if (text::ascii_iequals(field.name, name)) return &field.value;
  }
  return nullptr;
}

void set_field(Fields& fields, std::string_view name, std::string_view value) {
  auto first = std::find_if(fields.begin(), fields.end(),
                            [&](const Field& f) { return text::ascii_iequals(f.name, name); });
  if (first == fields.end()) {
    fields.push_back({std::string(name), std::string(value)});
    return;
  }
  first->value.assign(value);
  // Later duplicates go, the first keeps its place and spelling: setting "a" to 9 in A:1, B:2, a:3
  // leaves A:9, B:2.
  fields.erase(std::remove_if(std::next(first), fields.end(),
                              [&](const Field& f) { return text::ascii_iequals(f.name, name); }),
               fields.end());
}

}  // namespace vellumar::net
