#pragma once

#include "net/testing/http1_client.hpp"
#include "net/testing/server_thread.hpp"
#include "net/testing/websocket_client.hpp"
#include "relay/relay_state.hpp"
#include "relay/routes.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace vellumar::relay::testing {

using namespace std::chrono_literals;
using net::testing::ClientMessage;
using net::testing::ClientMessageKind;
using net::testing::WebSocketClient;

// A room id of 43 allowed characters; `n` tells rooms apart.
inline std::string room_id(unsigned n) {
  std::string id(kRoomIdLength, 'r');
  const std::string digits = std::to_string(n);
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

inline std::string channel_path(std::string_view room, std::string_view slot) {
  return "/v1/channel/" + std::string{room} + "/" + std::string{slot};
}

inline std::string rpc_path(std::string_view room, std::string_view slot) {
  return "/v1/rpc/" + std::string{room} + "/" + std::string{slot};
}

// Polls `condition` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 10s) {
  return test_support::eventually(condition, limit, 2ms);
}

// The next message that is neither a "peer-ready" notice nor a pong.
inline ClientMessage read_data(WebSocketClient& client) {
  for (;;) {
    ClientMessage message = client.read();
    if (message.kind == ClientMessageKind::pong) continue;
    if (message.kind == ClientMessageKind::text && message.payload == "peer-ready") continue;
    return message;
  }
}

// A relay with its own state on a loopback port, run by four threads.
class RelayFixture : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(RouteLimits limits) {
    server.reset();
    state = new_relay_state();
    server = std::make_unique<net::testing::ServerThread>(build_router(state, limits), 4);
  }

  // The status of a WebSocket upgrade request for `target` (101 when admitted).
  unsigned upgrade_status(const std::string& target) {
    net::testing::Http1Client client(server->endpoint());
    return client
        .request({"GET",
                  target,
                  {{"Connection", "Upgrade"},
                   {"Upgrade", "websocket"},
                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                   {"Sec-WebSocket-Version", "13"}},
                  {}})
        .status;
  }

  std::unique_ptr<WebSocketClient> connect(const std::string& target) {
    return std::make_unique<WebSocketClient>(server->endpoint(), target, 10s);
  }

  static bool has_room(const RoomMap& rooms, const std::string& room) {
    return rooms->lock()->contains(room);
  }

  static bool slot_taken(const RoomMap& rooms, const std::string& room, std::size_t slot) {
    auto map = rooms->lock();
    const auto found = map->find(room);
    return found != map->end() && found->second.slots.at(slot).occupied();
  }

  static std::uint64_t slot_connection(const RoomMap& rooms, const std::string& room,
                                       std::size_t slot) {
    auto map = rooms->lock();
    return map->at(room).slots.at(slot).connection_id;
  }

  // Waits until the session of `client` runs: its own pong comes back after the protocol
  // library's, so two pongs with the payload mean the session has answered.
  static void sync(WebSocketClient& client, const std::string& payload = "sync") {
    client.send_ping(payload);
    int pongs = 0;
    while (pongs < 2) {
      ClientMessage message = client.read();
      if (message.kind == ClientMessageKind::pong && message.payload == payload) ++pongs;
    }
  }

  // Declared first so that the shared maps go before the server's context.
  std::unique_ptr<net::testing::ServerThread> server;
  RelayState state;
};

}  // namespace vellumar::relay::testing
