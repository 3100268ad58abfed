#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/router.hpp"
#include "net/server.hpp"

namespace vellumar::fuzz {

// The real server on a loopback port, run by a thread of its own for the whole fuzzing run, so
// that each input travels the same path as a client's bytes: accept, protocol sniff, parser,
// router.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::shared_ptr<const net::Router> router);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Connects, sends `bytes`, ends the sending half and reads until the server closes; returns
  // what the server sent. A connection the server never closes is a hang for libFuzzer to report.
  // `after_head`, when given, goes once the head of the server's answer has come, as a WebSocket
  // client sends its frames only after the 101 (the server drops what comes before).
  std::string exchange(std::string_view bytes, std::string_view after_head = {});

 private:
  boost::asio::io_context server_io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  net::Server server_;
  boost::asio::ip::tcp::endpoint endpoint_;
  std::thread thread_;
  boost::asio::io_context client_io_;
};

}  // namespace vellumar::fuzz
