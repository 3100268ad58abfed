#pragma once

// Per-connection protocol drivers; each runs as a coroutine on the connection's strand.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "net/router.hpp"
#include "net/server.hpp"

namespace vellumar::net::detail {

inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Bound on the bytes of one request's header block, on both protocols.
inline constexpr std::size_t header_block_limit = 64U * 1024U;

// `buffer` holds what was read while sniffing. `own_fields` go on the answers the connection
// gives by itself. `abandon`, when given, is bound to the connection task's cancellation and
// outlives it; it is emitted to cancel a handler whose client has gone.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer,
                                         std::shared_ptr<const Router> router, Deadlines deadlines,
                                         std::shared_ptr<const Fields> own_fields,
                                         boost::asio::cancellation_signal* abandon);
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer,
                                         std::shared_ptr<const Router> router, Deadlines deadlines,
                                         std::shared_ptr<const Fields> own_fields);

// An answer of the layer's own: the status, an empty body and `own_fields`.
Response own_answer(unsigned status, const Fields& own_fields);

// Runs the router, turning an escaped exception into the layer's own 500 answer.
boost::asio::awaitable<Response> run_router(const Router& router, Request& request,
                                            const Fields& own_fields);

}  // namespace vellumar::net::detail
