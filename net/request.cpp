/*
 * Splits a request target at its first '?', checks its form, and fetches the body on demand.
 */
#include "net/request.hpp"

#include <utility>

namespace vellumar::net {

boost::asio::awaitable<bool> Request::read_body() {
  // The pointer is cleared before the read, so a later call returns true without reading again,
  // even if the first read failed.
  BodyReader* reader = std::exchange(body_reader, nullptr);
  if (reader == nullptr) co_return true;
  co_return co_await reader->read(*this);
}

std::string_view Request::path() const noexcept {
  // Without a '?', find() gives npos and substr() keeps the whole target; "?q=1" leaves nothing
  // and reads as "/".
  const std::string_view rest = std::string_view(target).substr(0, target.find('?'));
  return rest.empty() ? std::string_view("/") : rest;
}

std::string_view Request::query() const noexcept {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

bool acceptable_target(std::string_view method, std::string_view target) noexcept {
  if (target.starts_with('/')) return true;
  return target == "*" && method == "OPTIONS";
}

}  // namespace vellumar::net
