#pragma once

// A dashboard on a free loopback port, with the stand-in of the store's program behind its
// card hook once install_standin_hook() is called, and requests shaped as the page sends them.

#include "tests/standin/standin_home.hpp"
#include "tests/support/eventually.hpp"
#include "tray/dashboard/server.hpp"
#include "tray/desktop/cli.hpp"
#include "tray/desktop/shared.hpp"

#include "net/tests/protocols.hpp"
#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace vellumar::tray::dashboard {

using net::testing::ClientRequest;
using net::testing::ClientResponse;
using net::tests::Protocol;

struct LaunchUrl {
  std::uint16_t port = 0;
  std::string token;
};

// Fails the test unless the URL has the launch form.
inline LaunchUrl parse_launch_url(const std::string& url) {
  static const std::regex form(R"(http://127\.0\.0\.1:([1-9][0-9]*)/#token=([0-9a-f]{64}))");
  std::smatch match;
  if (!std::regex_match(url, match, form)) {
    ADD_FAILURE() << "not a launch URL: " << url;
    return {};
  }
  return {static_cast<std::uint16_t>(std::stoul(match[1].str())), match[2].str()};
}

inline constexpr std::array<std::pair<const char*, const char*>, 6> kSecurityHeaders{{
    {"cache-control", "no-store"},
    {"referrer-policy", "no-referrer"},
    {"x-content-type-options", "nosniff"},
    {"x-frame-options", "DENY"},
    {"cross-origin-resource-policy", "same-origin"},
    {"content-security-policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
     "connect-src 'self'; img-src 'self' data:; base-uri 'none'; frame-ancestors 'none'; "
     "form-action 'none'"},
}};

// Exactly one value of each security header field, with the right value.
inline void expect_security_headers(const ClientResponse& response) {
  for (const auto& [name, value] : kSecurityHeaders) {
    int seen = 0;
    for (const net::Field& field : response.fields) {
      if (!text::ascii_iequals(field.name, name)) continue;
      ++seen;
      EXPECT_EQ(field.value, value) << name;
    }
    EXPECT_EQ(seen, 1) << name;
  }
}

// A bare status: no body and no field but the security headers and the framing.
inline void expect_bare(const ClientResponse& response) {
  EXPECT_EQ(response.body, "");
  for (const net::Field& field : response.fields) {
    bool expected = text::ascii_iequals(field.name, "content-length") ||
                    text::ascii_iequals(field.name, "connection") ||
                    text::ascii_iequals(field.name, "keep-alive");
    for (const auto& header : kSecurityHeaders)
      expected |= text::ascii_iequals(field.name, header.first);
    EXPECT_TRUE(expected) << "unexpected field " << field.name;
  }
}

class DashboardTest : public testing::StandinTest {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    server_.reset();  // waits for running card calls, so their children have ended
    testing::StandinTest::TearDown();
  }

  void start() {
    auto started = start_dashboard(0, shared_);
    ASSERT_TRUE(started) << started.error().text();
    server_.emplace(std::move(started).value());
    launch_ = parse_launch_url(server_->launch_url());
    host_ = "127.0.0.1:" + std::to_string(launch_.port);
  }

  void install_standin_hook() {
    shared_->install_card_hook(
        [paths = desktop::CliPaths{.program = testing::kStandin,
                                   .home = home(),
                                   .config = std::nullopt}](const nlohmann::json& request) {
          return desktop::card_rpc(paths, request);
        });
  }

  // Makes every card call answer this output; with `hold`, each child waits for release().
  void standin_answers(const std::string& output, int exit_status = 0, bool hold = false) const {
    testing::write_text(
        home() / "card-rpc.json",
        nlohmann::json{{"stdout", output}, {"exit_status", exit_status}, {"hold", hold}}.dump());
  }

  // Waits until `count` stand-ins have been started; false after a generous time-out.
  bool wait_for_children(std::size_t count) const {
    return test_support::eventually(
        [&] { return testing::read_lines(home() / "standin-calls.jsonl").size() >= count; },
        std::chrono::seconds(30));
  }
  int child_pid(std::size_t index) const { return calls().at(index).at("pid").get<int>(); }
  void release(int pid) const {
    testing::write_text(home() / ("release-" + std::to_string(pid)), "");
  }
  void release_all() const {
    for (const nlohmann::json& call : calls()) release(call.at("pid").get<int>());
  }

  boost::asio::ip::tcp::endpoint endpoint() const {
    return {boost::asio::ip::address_v4::loopback(), launch_.port};
  }
  const std::string& host() const { return host_; }
  std::string origin() const { return "http://" + host_; }
  std::string authorization() const { return "Bearer " + launch_.token; }
  const std::string& token() const { return launch_.token; }

  // As the page sends it: the right Host, and the token on /api/ paths.
  ClientRequest page_request(std::string method, std::string target) const {
    ClientRequest request{std::move(method), std::move(target), {{"host", host_}}, {}};
    if (request.target.starts_with("/api/")) {
      request.fields.push_back({"authorization", authorization()});
    }
    return request;
  }
  ClientRequest card_request(std::string body,
                             std::string content_type = "application/json") const {
    ClientRequest request = page_request("POST", "/api/cards");
    request.fields.push_back({"content-type", std::move(content_type)});
    request.body = std::move(body);
    return request;
  }

  // One request on a fresh connection; over HTTP/2 the authority names the same host.
  ClientResponse send(Protocol protocol, const ClientRequest& request) const {
    if (protocol == Protocol::http1) return net::testing::Http1Client(endpoint()).request(request);
    return net::testing::Http2Client(endpoint()).request(request, host_);
  }

  std::shared_ptr<desktop::DesktopShared> shared_ = std::make_shared<desktop::DesktopShared>();
  std::optional<DashboardServer> server_;

 private:
  LaunchUrl launch_;
  std::string host_;
};

// The same tests over HTTP/1.1 and over HTTP/2.
class DashboardBothProtocols : public DashboardTest,
                               public ::testing::WithParamInterface<Protocol> {
 protected:
  ClientResponse send(const ClientRequest& request) const {
    return DashboardTest::send(GetParam(), request);
  }
};

}  // namespace vellumar::tray::dashboard
