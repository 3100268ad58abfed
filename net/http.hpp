#pragma once

// The HTTP layer: one listener serving HTTP/1.1 and cleartext HTTP/2 (prior knowledge) into a
// router of coroutine handlers, with WebSocket upgrades over HTTP/1.1.
//
//   namespace net = vellumar::net;
//   auto router = std::make_shared<net::Router>();
//   router->route("GET", "/health", [](net::Request&, const net::PathParams&)
//                     -> boost::asio::awaitable<net::Response> {
//     co_return net::text_response(200, "ok");
//   });
//   router->route_json("POST", "/v1/items/{id}", [](net::Request&, const net::PathParams& p,
//                                                   nlohmann::json body)
//                          -> boost::asio::awaitable<net::Response> {
//     co_return net::json_response(200, {{"id", p[0]}, {"body", body}});
//   });
//   router->websocket("/v1/socket/{room}", [](net::Request&, const net::PathParams&)
//                         -> boost::asio::awaitable<net::Response> {
//     co_return net::websocket_upgrade(
//         {.max_message_size = 32 << 20, .max_frame_size = 32 << 20},
//         [](net::WebSocket ws) -> boost::asio::awaitable<void> {
//           auto [reader, writer] = std::move(ws).split();
//           for (;;) {
//             auto in = co_await reader.read();
//             if (in.error) co_return;
//             if (in.message.kind == net::MessageKind::binary) co_await writer.write(in.message);
//           }
//         },
//         [](boost::system::error_code) -> boost::asio::awaitable<void> { co_return; });
//   });
//   router->body_limit(1 << 20).middleware(
//       [](net::Request& req, const net::Next& next) -> boost::asio::awaitable<net::Response> {
//         net::Response res = co_await next(req);
//         res.set_header("cache-control", "no-store");
//         co_return res;
//       });
//
//   boost::asio::io_context io;
//   net::Server server(io.get_executor(), router);
//   if (auto ec = server.listen({boost::asio::ip::make_address("127.0.0.1"), 8787})) { ... }
//   server.start();
//   io.run();  // from one thread or many
//
// With many threads, one io_context per thread serves far more requests per second than one
// io_context shared by all (whose threads contend for its lock):
//
//   net::IoContextPool pool(std::thread::hardware_concurrency());
//   net::Server server(pool, router);  // listen and start as above
//   pool.start();
//
// Lambdas given to the router live as long as the router, so handlers may capture state by
// value. Upgrade callbacks are moved into their own task, which keeps their captures alive.

#include "net/fields.hpp"
#include "net/io_context_pool.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
