#pragma once

// Per-connection protocol drivers; each runs as a coroutine on the connection's strand.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "net/router.hpp"
#include "net/server.hpp"

namespace vellumar::net::detail {

inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Bound on the bytes of one HTTP/1.1 request's head as sent, request line included.
inline constexpr std::size_t kHeaderBlockLimit = 64U * 1024U;
// Bound on one request's header list, on both protocols: names and values as decoded, plus 32
// bytes a field as SETTINGS_MAX_HEADER_LIST_SIZE counts them. The fields are held in about
// twice that, so the overhead also bounds what many tiny fields cost (16k empty HTTP/1.1 fields
// held 0.7 MiB by the byte count alone).
inline constexpr std::size_t kHeaderListLimit = 32U * 1024U;

// Counts a connection's handlers at work; one at work keeps it from giving way at the cap.
struct ConnectionActivity {
  std::atomic<std::size_t> handlers_at_work{0};
};

// Marks a handler at work for its scope, or (with `at_work` false) as waiting for its client.
class ActivityScope {
 public:
  ActivityScope(ConnectionActivity* activity, bool at_work)
      : activity_(activity), at_work_(at_work) {
    if (activity_ != nullptr) step(at_work_);
  }
  ~ActivityScope() {
    if (activity_ != nullptr) step(!at_work_);
  }
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;

 private:
  void step(bool up) {
    if (up) {
      activity_->handlers_at_work.fetch_add(1);
    } else {
      activity_->handlers_at_work.fetch_sub(1);
    }
  }
  ConnectionActivity* activity_;
  bool at_work_;
};

// What the server gives every connection.
struct ConnectionContext {
  std::shared_ptr<const Router> router;
  Deadlines deadlines;
  // On the answers the connection gives by itself.
  std::shared_ptr<const Fields> own_fields;
  // When given, bound to the connection task's cancellation and shared with whatever waits for
  // the client's hang-up; emitted to cancel a handler whose client has gone.
  std::shared_ptr<boost::asio::cancellation_signal> abandon;
  // When connections are capped: the connection's count of handlers at work. Shared, as an
  // HTTP/2 handler may wind down after its connection's task has ended.
  std::shared_ptr<ConnectionActivity> activity;
};

// `buffer` holds what was read while sniffing. The stream's expiry is each step's deadline.
boost::asio::awaitable<void> serve_http1(boost::beast::tcp_stream stream,
                                         boost::beast::flat_buffer buffer,
                                         ConnectionContext context);
boost::asio::awaitable<void> serve_http2(boost::beast::tcp_stream stream,
                                         boost::beast::flat_buffer buffer,
                                         ConnectionContext context);

// An answer of the layer's own: the status, an empty body and `own_fields`.
Response own_answer(unsigned status, const Fields& own_fields);

// Runs the router, turning an escaped exception into the layer's own 500 answer.
boost::asio::awaitable<Response> run_router(const Router& router, Request& request,
                                            const Fields& own_fields);

}  // namespace vellumar::net::detail
