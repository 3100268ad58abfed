#pragma once

// Requests to a running dashboard, made as the page makes them, from its launch URL.

#include "net/testing/http1_client.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vellumar::tray::app {

struct LaunchUrl {
  std::uint16_t port = 0;
  std::string token;

  // "http://127.0.0.1:PORT/#token=TOKEN"
  static LaunchUrl parse(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    const auto slash = url.find("/#token=");
    if (!url.starts_with(prefix) || slash == std::string::npos) {
      throw std::runtime_error("not a launch URL: " + url);
    }
    return {static_cast<std::uint16_t>(std::stoul(url.substr(prefix.size(), slash))),
            url.substr(slash + 8)};
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// A request as a browser on this machine would make it, with Host `host` and the token, if any.
inline net::testing::ClientResponse browser_request(std::uint16_t port, const std::string& host,
                                                    const std::string& token, std::string method,
                                                    std::string target, std::string body = {}) {
  net::testing::Http1Client client({boost::asio::ip::address_v4::loopback(), port});
  net::testing::ClientRequest request{std::move(method), std::move(target), {}, std::move(body)};
  net::set_field(request.fields, "host", host);
  if (!token.empty()) net::set_field(request.fields, "authorization", "Bearer " + token);
  if (!request.body.empty()) {
    net::set_field(request.fields, "origin", "http://" + host);
    net::set_field(request.fields, "content-type", "application/json");
  }
  return client.request(request);
}

// The page's own request, with the launch URL's Host and token.
inline net::testing::ClientResponse dashboard_request(const LaunchUrl& url, std::string method,
                                                      std::string target, std::string body = {}) {
  return browser_request(url.port, url.host(), url.token, std::move(method), std::move(target),
                         std::move(body));
}

}  // namespace vellumar::tray::app
