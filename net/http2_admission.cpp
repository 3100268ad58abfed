/*
 * Meters HTTP/2 request bodies through nghttp2's flow-control credit. Arriving bytes are stored by
 * take_body_chunk, while StreamBodyReader::read claims a slot and sleeps on body_wait until
 * body_settled holds, then hands the slot on through leave. The count c.admitted must match the
 * streams flagged admitted, and stream.unacked holds the bytes whose stream credit is still owed.
 */
#include "net/http2_admission.hpp"

#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vellumar::net::detail {

namespace asio = boost::asio;

namespace {

// Gives the stream the large window and back what it has sent so far.
int admit(H2Connection& c, std::int32_t id, H2Stream& stream) {
  stream.admitted = true;
  ++c.admitted;
  stream.last_read = H2Clock::now();  // waiting for its turn was not the client's stall
  int rv = nghttp2_session_set_local_window_size(c.session, NGHTTP2_FLAG_NONE, id, kStreamWindow);
  if (rv == 0) rv = nghttp2_session_consume_stream(c.session, id, stream.unacked);
  stream.unacked = 0;
  c.wake.cancel();
  return rv;
}

}  // namespace

bool body_settled(const H2Connection& c, const H2Stream& stream) {
  return stream.request_done || stream.request.body_too_large || stream.closed || c.finished;
}

int leave(H2Connection& c, H2Stream& stream) {
  // A stream without a slot must not lower the count, so a repeated call does nothing.
  if (!stream.admitted) return 0;
  stream.admitted = false;
  --c.admitted;
  std::int32_t oldest = 0;
  H2Stream* next = nullptr;
  // The lowest id is the oldest stream: with 9, 5 and 7 waiting, 5 goes next, whatever the map's
  // order.
  for (auto& [id, other] : c.streams) {
    if (!other->admitted && other->wants_body && !body_settled(c, *other) &&
        (next == nullptr || id < oldest)) {
      oldest = id;
      next = other.get();
    }
  }
  return next != nullptr ? admit(c, oldest, *next) : 0;
}

int take_body_chunk(H2Connection& c, std::int32_t id, std::string_view data) {
  const std::size_t len = data.size();
  // Connection credit goes back even for held bytes, or waiting streams could use up the window
  // all streams share.
  if (const int rv = nghttp2_session_consume_connection(c.session, len); rv != 0) return rv;
  const auto it = c.streams.find(id);
  if (it == c.streams.end() || it->second->request.body_too_large || it->second->drops_body) {
    return nghttp2_session_consume_stream(c.session, id, len);
  }
  H2Stream& stream = *it->second;
  stream.last_read = c.last_body_read = H2Clock::now();
  // A body of exactly the limit passes: with limit 100 and 90 held, 10 more fit and 11 do not.
  if (stream.request.body.size() + len > c.limit) {
    stream.request.body_too_large = true;
    std::string().swap(stream.request.body);
    const int rv = nghttp2_session_consume_stream(c.session, id, stream.unacked + len);
    stream.unacked = 0;
    stream.body_wait.cancel();
    return rv;
  }
  // Bytes the router has not asked for yet stay within the stream's first window.
  stream.request.body.append(data);
  if (stream.admitted) return nghttp2_session_consume_stream(c.session, id, len);
  // Withheld credit is what stops the client at its first window.
  stream.unacked += len;
  if (stream.wants_body && c.admitted < kAdmittedBodies) return admit(c, id, stream);
  return 0;
}

asio::awaitable<bool> StreamBodyReader::read(Request&) {
  // Waiting for the client is no handler at work.
  const ActivityScope waiting(c_.activity.get(), false);
  stream_.wants_body = true;
  if (!stream_.admitted && c_.admitted < kAdmittedBodies && !body_settled(c_, stream_)) {
    c_.check(admit(c_, id_, stream_));
  }
  c_.watch.cancel();
  while (!body_settled(c_, stream_)) {
    stream_.body_wait.expires_at(asio::steady_timer::time_point::max());
    co_await stream_.body_wait.async_wait(asio::as_tuple(asio::use_awaitable));
    // A wake-up and a cancelled task both end the wait early; only this state tells them apart.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) break;
  }
  // Runs after cancellation too, so the slot is not lost.
  c_.check(leave(c_, stream_));
  co_return stream_.request_done || stream_.request.body_too_large;
}

}  // namespace vellumar::net::detail
