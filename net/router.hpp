#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/outcome/result.hpp>
#include <nlohmann/json.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace vellumar::net {

// Values of the `{name}` segments of the matched route, percent-decoded, in path order.
class PathParams {
 public:
  std::size_t size() const noexcept { return items_.size(); }
  const std::string& operator[](std::size_t i) const { return items_[i].second; }
  // Value of the parameter `name`, or nullptr.
  const std::string* find(std::string_view name) const noexcept;
  void add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Handlers are coroutines. The request and params live until the handler's coroutine ends; the
// handler object itself lives as long as the router. Handlers may move out of the request.
using Handler = std::function<boost::asio::awaitable<Response>(Request&, const PathParams&)>;
// A handler that takes the body as one JSON value (see json_body()).
using JsonHandler =
    std::function<boost::asio::awaitable<Response>(Request&, const PathParams&, nlohmann::json)>;

class Router;

// The rest of the router behind a middleware: routes and fallbacks.
class Next {
 public:
  explicit Next(const Router& router) : router_(&router) {}
  boost::asio::awaitable<Response> operator()(Request& request) const;

 private:
  const Router* router_;
};

// One layer around all routes and fallbacks: answer by itself, or await next(request) and
// change the header fields of its response.
using Middleware = std::function<boost::asio::awaitable<Response>(Request&, const Next&)>;

// The route table. Built once, then shared read-only by every connection (any thread).
//
// Paths match exactly, segment by segment; a `{name}` segment matches one whole segment, empty
// or not, which the handler receives percent-decoded (a segment that does not decode to UTF-8
// text gets a 400 from the router). Static segments compare as sent, without decoding. A path
// with no route gets 404, a known path with another method 405 (both with empty bodies); a GET
// route also answers HEAD (without a body).
//
// The middleware, and the router up to the matched route, see the request's head only: the body
// is read after them, and only for a route that takes one (route() with any method but GET, and
// route_json() once the content type names JSON); GET and WebSocket routes never wait for a
// body. Before such a handler runs, a body longer than the body limit (2 MiB unless set) gets
// 413: checked against Content-Length and while reading; one that cannot be read gets 400. A path
// that does not start with '/' (the "*" of OPTIONS) has no route: 404.
class Router {
 public:
  static constexpr std::size_t kDefaultBodyLimit = 2U * 1024U * 1024U;

  Router& route(std::string method, std::string_view pattern, Handler handler);
  // Rejects (before the handler) as json_body() does: 415 (the body is then not read), then 413,
  // then 400.
  Router& route_json(std::string method, std::string_view pattern, JsonHandler handler);
  // A GET route for WebSocket upgrades: a request that is not a valid WebSocket handshake
  // (HTTP/1.1 GET with the Connection, Upgrade, Sec-WebSocket-Key and Sec-WebSocket-Version 13
  // fields) gets the layer's own rejection (400, or 426 for another version) before the handler.
  // The handler answers with websocket_upgrade() or any other response.
  Router& websocket(std::string_view pattern, Handler handler);

  Router& body_limit(std::size_t bytes) {
    body_limit_ = bytes;
    return *this;
  }
  std::size_t body_limit() const noexcept { return body_limit_; }
  // When set (the default), a handler that is still waiting when its client goes away (the
  // HTTP/1.1 connection closes or resets; the HTTP/2 stream is reset or its connection ends) is
  // cancelled: the operation it awaits ends with operation_aborted and its state unwinds at once.
  // A handler that answers without waiting costs one posted check per request for it.
  Router& cancel_on_hangup(bool enabled) {
    cancel_on_hangup_ = enabled;
    return *this;
  }
  bool cancel_on_hangup() const noexcept { return cancel_on_hangup_; }
  Router& middleware(Middleware layer) {
    middleware_ = std::move(layer);
    return *this;
  }

  // Runs the request through the middleware (if any), the routes and the fallbacks.
  boost::asio::awaitable<Response> handle(Request& request) const;

 private:
  friend class Next;
  enum class Kind { plain, json, websocket };
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{name}" for parameters
    Kind kind = Kind::plain;
    Handler handler;
    JsonHandler json_handler;
  };
  Router& add(Route route, std::string_view pattern);
  boost::asio::awaitable<Response> dispatch(Request& request) const;

  std::vector<Route> routes_;
  std::size_t body_limit_ = kDefaultBodyLimit;
  bool cancel_on_hangup_ = true;
  Middleware middleware_;
};

// A value, or the answer that refuses the request. Reading the side that is not there is a bug
// and terminates.
template <class T>
using Refusable = boost::outcome_v2::result<T, Response, boost::outcome_v2::policy::terminate>;

// A request body's JSON value, or the answer that refuses the request.
using JsonBody = Refusable<nlohmann::json>;

// Takes the request body as exactly one JSON value, optionally followed by whitespace.
// Rejections, in this order: 415 unless content-type is application/json or application/*+json
// (case-insensitive, parameters allowed); 413 when the body was over the limit; 400 otherwise.
JsonBody json_body(const Request& request);

// Whether the request's content-type names JSON, as json_body() requires.
bool names_json_content(const Request& request);

// Nothing when the request is a valid WebSocket handshake, else the answer to send.
Refusable<void> check_websocket_handshake(const Request& request);

}  // namespace vellumar::net
