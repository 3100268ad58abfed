#include "net/request.hpp"

namespace vellumar::net {

namespace {
// Strips "scheme://authority" from an absolute-form target.
std::string_view origin_form(std::string_view target) noexcept {
  if (!target.empty() && target.front() == '/') return target;
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return target;
  const auto path_start = target.find_first_of("/?", scheme_end + 3);
  if (path_start == std::string_view::npos) return {};
  return target.substr(path_start);
}
}  // namespace

std::string_view Request::path() const noexcept {
  std::string_view rest = origin_form(target);
  rest = rest.substr(0, rest.find('?'));
  return rest.empty() ? std::string_view("/") : rest;
}

std::string_view Request::query() const noexcept {
  const std::string_view rest = origin_form(target);
  const auto mark = rest.find('?');
  return mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 1);
}

}  // namespace vellumar::net
