#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/router.hpp"
#include "net/server.hpp"

namespace vellumar::net::testing {

// Every deadline of the same length: short ones make time-outs quick to see.
constexpr Deadlines uniform_deadlines(Deadlines::Duration each) {
  return {.sniff = each,
          .request_header = each,
          .body_progress = each,
          .body_total = each,
          .keep_alive_idle = each,
          .http2_idle = each,
          .write_progress = each};
}

// A Server on 127.0.0.1 (any free port) with its own io_context run by `threads` threads, for
// tests, with the given deadlines, fields of its own answers and cap on open connections (0:
// none). Throws if it cannot listen.
// The destructor stops the server and joins the threads.
class ServerThread {
 public:
  explicit ServerThread(std::shared_ptr<const Router> router, unsigned threads = 2,
                        Deadlines deadlines = {}, Fields own_answer_fields = {},
                        std::size_t max_connections = 0);
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
  boost::asio::io_context& io_context() { return io_; }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<Server> server_;
  boost::asio::ip::tcp::endpoint endpoint_;
  std::vector<std::thread> threads_;
};

}  // namespace vellumar::net::testing
