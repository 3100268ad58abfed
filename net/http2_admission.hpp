#pragma once

// Which streams of a connection may send a whole body at once. Bodies that no handler has taken
// yet are bounded per connection: a stream may send its first window (the preread) at once, and
// only the oldest few streams get a window as large as a body may be. The rest wait their turn
// with what they have sent; as streams end, the next are let in. So at most kAdmittedBodies
// bodies at the limit plus one preread per stream are held, where a window large for every
// stream held 266 MiB of unfinished bodies on one connection.

#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "net/http2_connection.hpp"
#include "net/router.hpp"

namespace vellumar::net::detail {

inline constexpr std::int32_t kPrereadWindow = 65535;
inline constexpr std::int32_t kStreamWindow = 1 << 20;
inline constexpr std::int32_t kConnectionWindow = 16 << 20;
inline constexpr std::size_t kAdmittedBodies = 4;

// Nothing more of the body will come for the router: it is all there, over the limit, or gone.
bool body_settled(const H2Connection& c, const H2Stream& stream);

// The stream's body is taken, dropped or gone: its turn passes to the oldest waiting stream.
// Returns nghttp2's code.
int leave(H2Connection& c, H2Stream& stream);

// Takes a chunk of a stream's body as it arrives, within the stream's window. Returns nghttp2's
// code.
int take_body_chunk(H2Connection& c, std::int32_t id, std::string_view data);

// Waits for the stream's body once the router asks for it: only then may the stream have its turn
// for the large window. Until then the client can send no more than its first window.
class StreamBodyReader final : public BodyReader {
 public:
  StreamBodyReader(H2Connection& c, std::int32_t id, H2Stream& stream)
      : c_(c), id_(id), stream_(stream) {}

  boost::asio::awaitable<bool> read(Request&) override;

 private:
  H2Connection& c_;
  std::int32_t id_;
  H2Stream& stream_;
};

}  // namespace vellumar::net::detail
