/*
 * Builds the common kinds of answer as Response values. Each function starts from a default
 * Response and fills in only what its kind needs; an upgrade carries its callbacks inside the
 * response, so they are destroyed with it if nobody takes them out.
 */
#include "net/response.hpp"

#include <algorithm>

namespace vellumar::net {

Response empty_response(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

Response text_response(unsigned status, std::string body, std::string_view content_type) {
  Response response;
  response.status = status;
  response.fields.push_back({"content-type", std::string(content_type)});
  response.body = std::move(body);
  return response;
}

Response json_response(unsigned status, const nlohmann::json& value) {
  Response response;
  response.status = status;
  response.fields.push_back({"content-type", "application/json"});
  // The indent of -1 gives compact output. With the replace handler, invalid UTF-8 in a string
  // becomes U+FFFD, where the default handler would throw.
  response.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

Response websocket_upgrade(WebSocketOptions options, OnUpgrade on_upgrade,
                           OnUpgradeFailed on_failed) {
  Response response;
  response.status = 101;
  response.upgrade = std::make_unique<WebSocketUpgrade>(
      WebSocketUpgrade{options, std::move(on_upgrade), std::move(on_failed)});
  return response;
}

}  // namespace vellumar::net
