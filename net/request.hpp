#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/fields.hpp"

namespace vellumar::net {

struct Request;

// The rest of a request whose head has been read: the connection hands one to the router, which
// reads the body through it only for a route that takes one, once the middleware has let the
// request through. So a refused request is answered without its body being read.
class BodyReader {
 public:
  // Reads the body into `request.body`, or sets `request.body_too_large` (then stops reading).
  // False when the body could not be read: the client went away or missed a deadline.
  virtual boost::asio::awaitable<bool> read(Request& request) = 0;

 protected:
  ~BodyReader() = default;
};

// A request as the client sent it, whichever protocol carried it.
struct Request {
  std::string method;  // "GET", "POST", ... exactly as sent (no case folding)
  std::string target;  // path and query as sent ("/v1/rpc/x/a?q=1"); over HTTP/2 the ":path"
  // The regular header fields in the order sent. Over HTTP/2 the pseudo-headers (":method",
  // ":path", ":authority", ...) are not included and no "host" is made up from ":authority".
  Fields fields;
  std::string body;
  bool http2 = false;
  // Set when the body is longer than the router's limit; `body` is then empty. The router
  // answers 413 before a handler runs, so handlers never see this set.
  bool body_too_large = false;
  // Set while the body is still with the connection; read_body() takes it.
  BodyReader* body_reader = nullptr;

  // Reads the body if it is still to come (once); true when it is there. See BodyReader.
  boost::asio::awaitable<bool> read_body();

  // Path part of the target: before '?'. The connection takes only targets that start with '/'
  // (and "*" for OPTIONS). An empty path reads as "/".
  std::string_view path() const noexcept;
  // Query part of the target without the '?', empty when there is none.
  std::string_view query() const noexcept;
  // First value of the field `name`, case-insensitive; nullptr when absent.
  const std::string* header(std::string_view name) const noexcept {
    return find_field(fields, name);
  }
};

// Whether a request target may be served: origin-form ("/" first), or "*" for OPTIONS only.
// Anything else (absolute-form included) is refused with 400 before routing, on both protocols.
bool acceptable_target(std::string_view method, std::string_view target) noexcept;

}  // namespace vellumar::net
