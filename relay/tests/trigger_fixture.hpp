#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/json_samples.hpp"
#include "net/testing/server_thread.hpp"
#include "net/testing/websocket_client.hpp"
#include "relay/relay_state.hpp"
#include "relay/routes.hpp"
#include "tests/support/eventually.hpp"

namespace vellumar::relay::testing {

using namespace std::chrono_literals;
using net::testing::ClientMessage;
using net::testing::ClientMessageKind;
using net::testing::ClientRequest;
using net::testing::ClientResponse;
using net::testing::Http1Client;
using net::testing::Http2Client;
using net::testing::json_array_of;
using net::testing::WebSocketClient;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

inline const std::string kMissingHookId = R"({"error":"missing hook id in body.hook"})";
inline const std::string kSlotInUse =
    R"({"error":{"code":"CONFLICT","message":"relay client slot is in use"},"ok":false})";
inline const std::string kWebhookInFlight =
    R"({"error":{"code":"CONFLICT","message":"relay webhook is in flight"},"ok":false})";

inline std::string room_id(char fill) {
  return std::string(43, fill);
}

inline std::string trigger_path(const std::string& room, const std::string& vault = "vault",
                                const std::string& persona = "persona") {
  return "/v1/persona/" + room + "/" + vault + "/" + persona + "/automation/trigger";
}

inline net::Fields bearer(const std::string& token) {
  return {{"authorization", "Bearer " + token}};
}

// A relay with a route table over its own state; the test looks into the state directly.
class TriggerTest : public ::testing::Test {
 protected:
  explicit TriggerTest(RouteLimits limits = {}) : server{build_router(state, limits), 4} {}

  RelayState state = new_relay_state();
  net::testing::ServerThread server;

  // Sessions end once their clients are gone; their queues must not outlive the server's
  // context, which the state's maps would otherwise keep alive.
  void TearDown() override {
    EXPECT_TRUE(eventually(
        [&] { return state.rpc_rooms->lock()->empty() && state.channel_rooms->lock()->empty(); }));
    EXPECT_TRUE(no_pending());
  }

  ClientResponse post(const std::string& target, std::string body,
                      net::Fields fields = bearer("token")) {
    Http1Client client(server.endpoint());
    return client.request({"POST", target, std::move(fields), std::move(body)});
  }

  std::future<ClientResponse> post_async(std::string target, std::string body,
                                         net::Fields fields = bearer("token")) {
    return std::async(std::launch::async,
                      [this, target = std::move(target), body = std::move(body),
                       fields = std::move(fields)] { return post(target, body, fields); });
  }

  std::unique_ptr<WebSocketClient> connect(const std::string& route, const std::string& room,
                                           const std::string& slot) {
    return std::make_unique<WebSocketClient>(server.endpoint(),
                                             "/v1/" + route + "/" + room + "/" + slot);
  }

  // Waits until the session of `client` runs: its own pong comes back after the protocol
  // library's. A session announces its peer as it starts, so a peer admitted before then would
  // be announced twice.
  static void sync(WebSocketClient& client) {
    client.send_ping("sync");
    int pongs = 0;
    while (pongs < 2) {
      const ClientMessage message = client.read();
      if (message.kind == ClientMessageKind::pong && message.payload == "sync") ++pongs;
    }
  }

  bool has_pending(const std::string& room) {
    auto locked = state.pending_hooks->lock();
    return locked->find(room) != locked->end();
  }
  bool no_pending() { return state.pending_hooks->lock()->empty(); }

  // Whether the rpc Room holds slot `index`; polled by tests that wait for a release.
  bool rpc_slot_occupied(const std::string& room, std::size_t index) {
    auto locked = state.rpc_rooms->lock();
    const auto found = locked->find(room);
    return found != locked->end() && found->second.slots[index].occupied();
  }

  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = 5s) {
    return test_support::eventually(condition, limit, 5ms);
  }

  // The room takes a call again: slot "a" receives it first and its answer is a plain 200.
  void expect_next_call_answered(WebSocketClient& slot_a, const std::string& room,
                                 const std::string& hook);
};

struct RoundTrip {
  ClientMessage envelope;
  ClientResponse answer;
};

// One call that slot "a" receives and answers with `reply`.
inline RoundTrip round_trip(std::future<ClientResponse> call, WebSocketClient& slot_a,
                            const std::string& reply) {
  RoundTrip trip;
  trip.envelope = slot_a.read();
  slot_a.send_binary(reply);
  trip.answer = call.get();
  return trip;
}

inline json request_of(const ClientMessage& envelope) {
  EXPECT_EQ(envelope.kind, ClientMessageKind::binary);
  return json::parse(envelope.payload).at("request");
}

inline void TriggerTest::expect_next_call_answered(WebSocketClient& slot_a, const std::string& room,
                                                   const std::string& hook) {
  const RoundTrip trip =
      round_trip(post_async(trigger_path(room), R"({"hook":")" + hook + R"("})"), slot_a, "{}");
  EXPECT_EQ(request_of(trip.envelope).at("id"), hook);
  EXPECT_EQ(trip.answer.status, 200U);
}

}  // namespace vellumar::relay::testing
