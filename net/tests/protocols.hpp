/*
 * Lets one test body run over both HTTP versions: a suite takes the protocol as its parameter, and
 * each request goes through the client that speaks it.
 */
#pragma once

#include <ostream>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"

namespace vellumar::net::tests {

enum class Protocol { http1, http2 };

inline std::string protocol_name(Protocol protocol) {
  return protocol == Protocol::http1 ? "Http1" : "Http2";
}

// GoogleTest finds this by argument-dependent lookup, and PrintToStringParamName builds test names
// from its output, so the text must stay alphanumeric.
inline void PrintTo(Protocol protocol, std::ostream* out) {
  *out << protocol_name(protocol);
}

// One request on a fresh connection of the given protocol.
inline testing::ClientResponse send_one(Protocol protocol,
                                        const boost::asio::ip::tcp::endpoint& server,
                                        const testing::ClientRequest& request) {
  if (protocol == Protocol::http1) return testing::Http1Client(server).request(request);
  return testing::Http2Client(server).request(request);
}

}  // namespace vellumar::net::tests
