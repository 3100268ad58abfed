#include "net/http2_deadlines.hpp"

#include <algorithm>
#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http2_admission.hpp"

namespace vellumar::net::detail {

namespace asio = boost::asio;

namespace {

// When the stream must have progressed by: its request's header block and body, then its answer.
// A handler at work is not timed here.
H2Clock::time_point stream_deadline(const H2Connection& c, const H2Stream& stream) {
  auto end = H2Clock::time_point::max();
  if (stream.reset) return end;
  const bool waiting_turn =
      !stream.admitted && stream.unacked >= static_cast<std::size_t>(kPrereadWindow);
  if (!stream.headers_done) {
    end = stream.started + c.deadlines.request_header;
  } else if (!stream.request_done) {
    // Waiting for its turn is not the stream's stall, but the connection's, if nothing moves.
    end = (waiting_turn ? c.last_body_read : stream.last_read) + c.deadlines.body_progress;
    // However it trickles, the whole body has its time.
    end = std::min(end, stream.headers_at + c.deadlines.body_total);
  }
  if (stream.answering) end = std::min(end, stream.last_written + c.deadlines.write_progress);
  return end;
}

}  // namespace

asio::awaitable<void> watch_deadlines(std::shared_ptr<H2Connection> c) {
  while (!c->finished) {
    const H2Clock::time_point now = H2Clock::now();
    H2Clock::time_point next = H2Clock::time_point::max();
    if (c->streams.empty()) {
      const H2Clock::time_point idle_end = c->idle_since + c->deadlines.http2_idle;
      if (now >= idle_end) {
        c->check(nghttp2_session_terminate_session(c->session, NGHTTP2_NO_ERROR));
        c->wake.cancel();
        co_return;
      }
      next = idle_end;
    }
    for (auto& [id, stream] : c->streams) {
      const H2Clock::time_point end = stream_deadline(*c, *stream);
      if (end <= now) {
        stream->reset = true;
        if (!c->check(
                nghttp2_submit_rst_stream(c->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL))) {
          co_return;
        }
        c->wake.cancel();
      } else {
        next = std::min(next, end);
      }
    }
    c->watch.expires_at(next);
    co_await c->watch.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace vellumar::net::detail
