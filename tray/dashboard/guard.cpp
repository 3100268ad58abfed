#include "tray/dashboard/guard.hpp"

#include <string_view>
#include <utility>

namespace vellumar::tray::dashboard {

namespace {

using boost::asio::awaitable;

// Only what the value is compared with counts: a field that is absent passes, one that is there
// must match exactly (first value only, no case folding).
bool absent_or_equal(const std::string* value, std::string_view expected) {
  return value == nullptr || *value == expected;
}

// 0 when the request may go on to the routes.
unsigned refusal(const net::Request& request, const DashboardState& state) {
  const std::string* host = request.header("host");
  const std::string* fetch_site = request.header("sec-fetch-site");
  // The expected host is plain visible ASCII, so equality also rules out odd bytes.
  const bool same_origin = host != nullptr && *host == state.expected_host &&
                           absent_or_equal(request.header("origin"), state.expected_origin) &&
                           (fetch_site == nullptr || *fetch_site != "cross-site");
  if (!same_origin) return 403;
  const std::string_view path = request.path();
  const bool allowed =
      request.method == "GET" || (request.method == "POST" && path == "/api/cards");
  if (!allowed) return 405;
  if (path.starts_with("/api/")) {
    const std::string* authorization = request.header("authorization");
    if (authorization == nullptr || *authorization != state.expected_authorization) return 401;
  }
  return 0;
}

}  // namespace

const net::Fields& security_headers() {
  static const net::Fields fields{
      {"cache-control", "no-store"},
      {"referrer-policy", "no-referrer"},
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "DENY"},
      {"cross-origin-resource-policy", "same-origin"},
      {"content-security-policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
       "connect-src 'self'; img-src 'self' data:; base-uri 'none'; frame-ancestors 'none'; "
       "form-action 'none'"},
  };
  return fields;
}

void set_security_headers(net::Response& response) {
  for (const net::Field& field : security_headers()) response.set_header(field.name, field.value);
}

net::Middleware dashboard_guard(std::shared_ptr<const DashboardState> state) {
  return [state = std::move(state)](net::Request& request,
                                    const net::Next& next) -> awaitable<net::Response> {
    net::Response response;
    if (const unsigned status = refusal(request, *state); status != 0) {
      response = net::empty_response(status);
    } else {
      response = co_await next(request);
    }
    set_security_headers(response);
    co_return response;
  };
}

}  // namespace vellumar::tray::dashboard
