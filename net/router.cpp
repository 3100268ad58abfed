/*
 * Matches requests to handlers and runs them. Patterns are split into segments when routes are
 * added; handle() then sends a request through the middleware, whose Next leads into dispatch(),
 * or straight to dispatch() when there is none. dispatch() chooses a route by path and method
 * before it touches the body, decodes the parameters, makes the checks that the route's kind calls
 * for, and awaits the handler. The coroutines keep references to the router and the request, so
 * both must outlive the awaitable from handle().
 */
#include "net/router.hpp"

#include <optional>

#include "net/percent_decode.hpp"

namespace vellumar::net {

namespace {

using boost::asio::awaitable;

// Empty segments are kept: "/" gives one empty segment and "/a/" gives "a" and "", so a trailing
// slash makes a different path. The views point into `path`, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  // The path always starts with '/'; each segment follows one.
  std::size_t start = 1;
  for (;;) {
    const auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// "{}" counts as a parameter too, with an empty name.
bool is_param(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

Response too_large() {
  return text_response(413, "Request body is too large");
}

Response unreadable() {
  return text_response(400, "Request body could not be read");
}

}  // namespace

const std::string* PathParams::find(std::string_view name) const noexcept {
  for (const auto& [key, value] : items_) {
    if (key == name) return &value;
  }
  return nullptr;
}

Router& Router::add(Route route, std::string_view pattern) {
  for (auto segment : split_path(pattern)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
  return *this;
}

Router& Router::route(std::string method, std::string_view pattern, Handler handler) {
  return add(Route{std::move(method), {}, Kind::plain, std::move(handler), {}}, pattern);
}

Router& Router::route_json(std::string method, std::string_view pattern, JsonHandler handler) {
  return add(Route{std::move(method), {}, Kind::json, {}, std::move(handler)}, pattern);
}

Router& Router::websocket(std::string_view pattern, Handler handler) {
  return add(Route{"GET", {}, Kind::websocket, std::move(handler), {}}, pattern);
}

awaitable<Response> Next::operator()(Request& request) const {
  return router_->dispatch(request);
}

awaitable<Response> Router::handle(Request& request) const {
  // Without a middleware the awaitable of dispatch() is returned directly, with no extra
  // coroutine. The lambda below takes its references as parameters because those live in the
  // coroutine frame, while captures would die with the temporary closure.
  if (!middleware_) return dispatch(request);
  return [](const Router& self, Request& req) -> awaitable<Response> {
    // `next` must live as long as the middleware's coroutine.
    const Next next(self);
    co_return co_await self.middleware_(req, next);
  }(*this, request);
}

namespace {

// Walks the path's segments against the pattern's; counts the parameters matched.
bool matches(const std::vector<std::string>& pattern, std::string_view path, std::size_t& params) {
  params = 0;
  std::size_t start = 1;  // the path starts with '/'
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (start > path.size()) return false;
    const auto slash = path.find('/', start);
    const bool last = i + 1 == pattern.size();
    // The pattern and the path must run out of segments together: "/a/b" fails against "/a"
    // because a slash remains at the last pattern segment, and "/a" fails against "/a/{x}" because
    // none is left at the first.
    if (last != (slash == std::string_view::npos)) return false;
    const std::string_view segment = path.substr(start, (last ? path.size() : slash) - start);
    if (is_param(pattern[i])) {
      ++params;  // an empty segment is a value too; the handler judges it
    } else if (pattern[i] != segment) {
      return false;
    }
    start = last ? path.size() + 1 : slash + 1;
  }
  return true;
}

}  // namespace

awaitable<Response> Router::dispatch(Request& request) const {
  const std::string_view path = request.path();
  // The "*" of OPTIONS names no resource.
  if (!path.starts_with('/')) co_return empty_response(404);
  const Route* chosen = nullptr;
  std::size_t chosen_params = 0;
  std::string allow;
  for (const auto& route : routes_) {
    std::size_t params = 0;
    if (!matches(route.segments, path, params)) continue;
    const bool method_matches =
        route.method == request.method || (route.method == "GET" && request.method == "HEAD");
    if (!method_matches) {
      if (!allow.empty()) allow += ", ";
      // Collected for the Allow field of a 405, which is sent only if no route takes the method.
      allow += route.method;
      continue;
    }
    // Static segments win over parameters.
    if (chosen == nullptr || params < chosen_params) {
      chosen = &route;
      chosen_params = params;
    }
  }
  if (chosen == nullptr) {
    // No method was collected, so no route matched the path at all.
    if (allow.empty()) co_return empty_response(404);
    Response response = empty_response(405);
    response.fields.push_back({"allow", std::move(allow)});
    co_return response;
  }

  PathParams params;
  if (chosen_params > 0) {
    // matches() has ensured that the path and the chosen pattern have equally many segments, so
    // one index serves both.
    const auto segments = split_path(path);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto& name = chosen->segments[i];
      if (!is_param(name)) continue;
      // Decoding comes after splitting, so an escaped slash (%2F) stays inside its value and does
      // not start a new segment.
      std::optional<std::string> value = percent_decode_utf8(segments[i]);
      if (!value) co_return text_response(400, "Invalid path parameter");
      // Strips the braces: "{id}" has size 4, so substr(1, 2) gives "id".
      params.add(name.substr(1, name.size() - 2), std::move(*value));
    }
  }

  switch (chosen->kind) {
    case Kind::json: {
      // A body of another type is refused unread.
      if (names_json_content(request) && !co_await request.read_body()) co_return unreadable();
      // Also turns a wrong content type or an oversized body into its refusal; read_body() reports
      // the latter through body_too_large, not by returning false.
      JsonBody body = json_body(request);
      if (!body) co_return std::move(body).error();
      co_return co_await chosen->json_handler(request, params, std::move(body).value());
    }
    case Kind::websocket: {
      Refusable<void> handshake = check_websocket_handshake(request);
      if (!handshake) co_return std::move(handshake).error();
      break;
    }
    case Kind::plain:
      // Tests the route's method, not the request's, so a HEAD request served by a GET route skips
      // the body as well.
      if (chosen->method == "GET") break;
      if (!co_await request.read_body()) co_return unreadable();
      if (request.body_too_large) co_return too_large();
      break;
  }
  // Awaited here, not returned as an awaitable, because the handler refers to `params`, which
  // lives in this coroutine's frame.
  co_return co_await chosen->handler(request, params);
}

}  // namespace vellumar::net
