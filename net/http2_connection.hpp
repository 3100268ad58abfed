#pragma once

// One cleartext HTTP/2 connection: the nghttp2 session, its streams and the timers its loops
// sleep on. Driven by the coroutines of http2_connection.cpp on the connection's executor only.

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "net/connections.hpp"

namespace vellumar::net::detail {

using H2Clock = std::chrono::steady_clock;

struct H2Stream {
  explicit H2Stream(const boost::asio::any_io_executor& executor) : body_wait(executor) {}
  Request request;
  std::size_t header_bytes = 0;
  H2Clock::time_point started = H2Clock::now();
  H2Clock::time_point headers_at = started;    // end of the request's header block
  H2Clock::time_point last_read = started;     // newest request bytes
  H2Clock::time_point last_written = started;  // newest answer DATA sent
  bool headers_done = false;
  bool request_done = false;  // the client has ended its side
  bool answering = false;     // an answer with a body is submitted and not all sent
  bool reset = false;         // reset for a deadline; the close is on its way
  bool admitted = false;      // has the large window
  bool wants_body = false;    // the router has asked for the body
  bool drops_body = false;    // answered before the body came: the rest is dropped, then reset
  boost::asio::steady_timer
      body_wait;            // the body reader sleeps on it; cancel() makes it look again
  std::size_t unacked = 0;  // body bytes not given back to the stream's window yet
  bool closed = false;
  bool dispatched = false;
  bool running = false;                     // the router is at work for it
  boost::asio::cancellation_signal cancel;  // emitted when the client gives up the stream
  bool head_only = false;
  Response response;
  std::size_t sent = 0;
};

struct H2Connection : std::enable_shared_from_this<H2Connection> {
  H2Connection(boost::beast::tcp_stream s, ConnectionContext context)
      : stream(std::move(s)),
        router(std::move(context.router)),
        wake(stream.get_executor()),
        watch(stream.get_executor()),
        limit(router->body_limit()),
        deadlines(context.deadlines),
        own_fields(std::move(context.own_fields)),
        activity(std::move(context.activity)) {}
  ~H2Connection() { nghttp2_session_del(session); }
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  // Takes an nghttp2 return code: a failed call ends the connection, as nghttp2's own servers
  // do. True when the call succeeded.
  bool check(int rv) {
    if (rv >= 0) return true;
    finished = true;
    wake.cancel();
    watch.cancel();
    return false;
  }

  // Its expiry times the writes; reads go to the socket, timed per stream by the deadline watch.
  boost::beast::tcp_stream stream;
  std::shared_ptr<const Router> router;
  boost::asio::steady_timer wake;   // the writer sleeps on it; cancel() wakes it
  boost::asio::steady_timer watch;  // the deadline watch sleeps on it; cancel() makes it look again
  std::size_t limit;
  Deadlines deadlines;
  std::shared_ptr<const Fields> own_fields;         // on the answers the connection gives by itself
  std::shared_ptr<ConnectionActivity> activity;     // null when connections are not counted
  std::size_t header_bytes = 0;                     // header lists of the open streams
  H2Clock::time_point idle_since = H2Clock::now();  // the last stream's end
  std::size_t admitted = 0;                         // streams with the large window
  H2Clock::time_point last_body_read = idle_since;  // newest body bytes on any stream
  nghttp2_session* session = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<H2Stream>> streams;
  bool finished = false;  // no more reading: answers that complete now are dropped
};

}  // namespace vellumar::net::detail
