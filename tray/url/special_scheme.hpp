// The Standard's special schemes and their default ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumar::tray::url {

bool is_special_scheme(std::string_view scheme) noexcept;

// The default port of a special scheme; none for "file" and for non-special schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace vellumar::tray::url
