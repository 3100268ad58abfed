#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "net/testing/client_response.hpp"

namespace vellumar::net::testing {

// A blocking cleartext HTTP/2 client with prior knowledge (nghttp2 client session), for tests.
// Throws std::runtime_error on a connection error, a protocol error or a time-out.
class Http2Client {
 public:
  explicit Http2Client(const boost::asio::ip::tcp::endpoint& server,
                       std::chrono::milliseconds timeout = default_timeout);
  ~Http2Client();
  Http2Client(const Http2Client&) = delete;
  Http2Client& operator=(const Http2Client&) = delete;

  // Sends ":method", ":scheme" http, ":path" = target and, unless `authority` is empty,
  // ":authority"; then the fields as given (no "host" is added).
  ClientResponse request(const ClientRequest& request, const std::string& authority = "localhost");
  // Sends all requests as concurrent streams on the connection and waits for every answer;
  // answers come back in the order of the requests.
  std::vector<ClientResponse> request_all(const std::vector<ClientRequest>& requests,
                                          const std::string& authority = "localhost");
  // True once the server has ended the connection (GOAWAY or close); waits up to the time-out.
  bool wait_closed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumar::net::testing
