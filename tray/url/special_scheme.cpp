/*
 * Looks up schemes by exact, case-sensitive comparison, so callers pass them in lower case, as the
 * parser's scheme state produces them.
 */
#include "tray/url/special_scheme.hpp"

namespace vellumar::tray::url {

bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace vellumar::tray::url
