// libFuzzer target for WebSocket frames after the upgrade: each input follows the 101 answer to
// a valid upgrade request on a fresh loopback connection to the real server, whose route echoes
// every data message, then the sending half is closed. Beyond "no crash, no sanitizer report, no
// hang" it checks that the answer starts with the 101.
//
// Build and run (ten minutes, from the repository root):
//   cmake --preset fuzz && cmake --build --preset fuzz --target fuzz_websocket -j4
//   mkdir -p build/fuzz/corpus-websocket
//   build/fuzz/fuzz/websocket/fuzz_websocket -max_total_time=600 -max_len=8192 -timeout=20 \
//     -artifact_prefix=build/fuzz/ -dict=fuzz/websocket/websocket.dict \
//     build/fuzz/corpus-websocket fuzz/websocket/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "fuzz/support/loopback_server.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "net/websocket.hpp"

namespace {

using namespace vellumar;
using boost::asio::awaitable;

awaitable<void> echo(net::WebSocket ws) {
  for (;;) {
    net::WsReadResult result = co_await ws.read();
    if (result.error || result.message.kind == net::MessageKind::close) co_return;
    const net::MessageKind kind = result.message.kind;
    if (kind != net::MessageKind::text && kind != net::MessageKind::binary) continue;
    if (co_await ws.write(result.message)) co_return;
  }
}

std::shared_ptr<net::Router> echo_router() {
  auto router = std::make_shared<net::Router>();
  router->websocket("/echo", [](net::Request&, const net::PathParams&) -> awaitable<net::Response> {
    co_return net::websocket_upgrade(
        {}, [](net::WebSocket ws) { return echo(std::move(ws)); },
        [](boost::system::error_code) -> awaitable<void> { co_return; });
  });
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* const server = new fuzz::LoopbackServer(echo_router());
  const std::string request =
      "GET /echo HTTP/1.1\r\nHost: fuzz\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // The frames go after the 101, as a client sends them: sent with the request, the server
  // would drop them unread.
  const std::string reply =
      server->exchange(request, std::string_view(reinterpret_cast<const char*>(data), size));

  constexpr std::string_view switching = "HTTP/1.1 101 ";
  const std::string_view head = std::string_view(reply).substr(0, switching.size());
  if (!reply.empty() && !switching.starts_with(head)) {
    std::cerr << "fuzz_websocket: the upgrade was not answered with 101: " << reply.substr(0, 64)
              << '\n';
    std::abort();
  }
  return 0;
}
