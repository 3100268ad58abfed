#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "net/testing/client_response.hpp"

namespace vellumar::net::testing {

// A blocking HTTP/1.1 client over one keep-alive connection, for tests. Every call throws
// std::runtime_error on a connection error or time-out.
class Http1Client {
 public:
  explicit Http1Client(const boost::asio::ip::tcp::endpoint& server,
                       std::chrono::milliseconds timeout = default_timeout);
  ~Http1Client();
  Http1Client(const Http1Client&) = delete;
  Http1Client& operator=(const Http1Client&) = delete;

  // Sends the request as given (a "host" field is added unless `fields` has one, and a
  // content-length when there is a body) and reads one response.
  ClientResponse request(const ClientRequest& request);
  ClientResponse get(std::string target) { return request({"GET", std::move(target), {}, {}}); }

  // Raw bytes, for malformed input.
  void send_raw(std::string_view bytes);
  // Reads one response off the connection (after send_raw).
  ClientResponse read_response();
  // Reads until the server closes the connection; returns what arrived. Throws on time-out.
  std::string read_until_closed();
  // Closes at once with a reset (SO_LINGER 0), as a client that vanishes.
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumar::net::testing
