// Serves GET /health (200 "ok", text/plain) on the HTTP layer, like the relay does, so the
// benchmark can run without the relay binary.
//
//   vellumar-bench-http --listen 127.0.0.1:PORT [--threads N]   (N defaults to the core count)
//
// Environment: VELLUMAR_BENCH_SHARED_CONTEXT=1 runs one io_context with all threads instead of
// one io_context per thread.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "net/http.hpp"
#include "net/io_context_pool.hpp"

namespace {

bool listen_and_start(vellumar::net::Server& server, const boost::asio::ip::address& address,
                      unsigned short port) {
  if (auto error = server.listen({address, port})) {
    std::fprintf(stderr, "Error: %s\n", error.message().c_str());
    return false;
  }
  std::fputs("ready\n", stderr);
  server.start();
  return true;
}

int usage() {
  std::fputs("usage: vellumar-bench-http --listen 127.0.0.1:PORT [--threads N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace net = vellumar::net;
  std::string listen;
  unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--listen") {
      listen = argv[i + 1];
    } else if (option == "--threads") {
      threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      return usage();
    }
  }
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || threads == 0) return usage();
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(listen.substr(0, colon), ec);
  if (ec) return usage();
  const auto port =
      static_cast<unsigned short>(std::strtoul(listen.c_str() + colon + 1, nullptr, 10));

  auto router = std::make_shared<net::Router>();
  router->route("GET", "/health",
                [](net::Request&, const net::PathParams&) -> boost::asio::awaitable<net::Response> {
                  co_return net::text_response(200, "ok");
                });
  // As the relay should run: one io_context per thread (VELLUMAR_BENCH_SHARED_CONTEXT=1: one
  // io_context run by all threads, for comparison).
  if (std::getenv("VELLUMAR_BENCH_SHARED_CONTEXT") != nullptr) {
    boost::asio::io_context io(static_cast<int>(threads));
    net::Server server(io.get_executor(), router);
    if (!listen_and_start(server, address, port)) return 1;
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers) worker.join();
    return 0;
  }
  net::IoContextPool pool(threads);
  net::Server server(pool, router);
  if (!listen_and_start(server, address, port)) return 1;
  pool.start();
  // Serves until killed.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
