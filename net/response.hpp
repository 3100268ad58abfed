#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <nlohmann/json.hpp>

#include "net/fields.hpp"
#include "net/move_only_function.hpp"
#include "net/websocket.hpp"

namespace vellumar::net {

struct WebSocketOptions {
  std::size_t max_message_size = 64U << 20U;
  // The protocol library bounds whole messages only; a frame is never larger than its message,
  // so this limit is enforced when it is at least max_message_size (the usual case). A smaller
  // value lowers the message limit to it.
  std::size_t max_frame_size = 16U << 20U;
};

// Runs, as a task of its own on the connection's strand, once the 101 answer is sent.
using OnUpgrade = MoveOnlyFunction<boost::asio::awaitable<void>(WebSocket)>;
// Runs, as a task of its own, when the upgrade cannot be completed (the 101 could not be sent).
using OnUpgradeFailed = MoveOnlyFunction<boost::asio::awaitable<void>(boost::system::error_code)>;

struct WebSocketUpgrade {
  WebSocketOptions options;
  OnUpgrade on_upgrade;
  OnUpgradeFailed on_failed;
};

struct Response {
  unsigned status = 200;
  Fields fields;  // the layer adds content-length (and nothing else)
  std::string body;
  // Read-only bytes that outlive the server (program data), sent instead of `body` when set.
  std::string_view static_body;
  // Set on an upgrade answer (see websocket_upgrade()); the layer then sends the 101 itself.
  std::unique_ptr<WebSocketUpgrade> upgrade;
  // Dropped with the answer once it has been written out, or once its connection or stream ends
  // first: a handler hangs here what must last as long as its answer is still owed.
  std::shared_ptr<const void> held_until_sent;

  std::string_view payload() const noexcept { return static_body.data() ? static_body : body; }
  const std::string* header(std::string_view name) const noexcept {
    return find_field(fields, name);
  }
  void set_header(std::string_view name, std::string_view value) { set_field(fields, name, value); }
};

// Only a status: empty body, no content type.
Response empty_response(unsigned status);
// Text body with its content type.
Response text_response(unsigned status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");
// Compact JSON (object members in ascending order of name), "application/json".
Response json_response(unsigned status, const nlohmann::json& value);

// The answer that upgrades the connection to a WebSocket. Exactly one of the two callbacks runs,
// each in a task of its own; the other is dropped without being called. If a middleware replaces
// this answer by another, neither runs (both are dropped).
Response websocket_upgrade(WebSocketOptions options, OnUpgrade on_upgrade,
                           OnUpgradeFailed on_failed);

}  // namespace vellumar::net
