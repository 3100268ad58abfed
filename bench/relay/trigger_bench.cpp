// Webhook round trip across the eight rpc rooms: each room has a slot "a" client that answers
// every request envelope at once, and one caller that posts its calls one after another (a room
// takes one call at a time). Prints calls per second and p50/p99 latency for:
//   - the trigger at the relay's own limits, paced to 50 calls per second per room (slot "a"
//     may send at most 64 messages a second, so this is near the most a room can carry);
//   - the trigger unpaced, with the rpc message rate lifted, to see what the path itself costs
//     (the relay program itself never lifts it);
//   - the baseline, in the same run: the same callers posting the same body to a minimal echo
//     route over the same HTTP layer and server set-up, unpaced.
//
// The unpaced trigger and the baseline alternate over rounds and their medians are compared.
//
//   bench/relay/trigger-run [SECONDS [ROUNDS]]   (defaults: 3 s per run, 3 rounds)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/router.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/server_thread.hpp"
#include "net/testing/websocket_client.hpp"
#include "relay/relay_state.hpp"
#include "relay/routes.hpp"
#include "relay/session_limits.hpp"

namespace {

namespace net = vellumar::net;
namespace relay = vellumar::relay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kRooms = 8;
constexpr unsigned kServerThreads = 4;
const std::string kBody = R"({"hook":"bench"})";
const std::string kReply = R"({"ok":true})";

std::string room_id(unsigned n) {
  std::string id(relay::kRoomIdLength, 'b');
  id.back() = static_cast<char>('0' + n);
  return id;
}

std::string trigger_path(const std::string& room) {
  return "/v1/persona/" + room + "/vault/persona/automation/trigger";
}

struct Figures {
  std::size_t calls = 0;
  std::size_t failures = 0;
  double seconds = 0;
  double p50_us = 0;
  double p99_us = 0;
  double per_second() const { return static_cast<double>(calls) / seconds; }
};

double percentile_us(std::vector<Clock::duration>& samples, double fraction) {
  if (samples.empty()) return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                   samples.end());
  return std::chrono::duration<double, std::micro>(samples[at]).count();
}

// One caller per room, each posting sequentially for `length`; `pace` is the time between the
// starts of two calls (zero: back to back).
Figures run_callers(const boost::asio::ip::tcp::endpoint& server,
                    const std::vector<std::string>& targets, Clock::duration length,
                    Clock::duration pace) {
  std::vector<std::vector<Clock::duration>> latencies(targets.size());
  std::atomic<std::size_t> failures{0};
  const auto start = Clock::now();
  const auto end = start + length;
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    callers.emplace_back([&, i] {
      net::testing::Http1Client client(server);
      const net::testing::ClientRequest request{
          "POST", targets[i], {{"authorization", "Bearer bench-token"}}, kBody};
      auto next = Clock::now();
      while (Clock::now() < end) {
        if (pace > Clock::duration::zero()) {
          // A caller that falls behind does not catch up in a burst, which could go past the
          // room's message rate.
          std::this_thread::sleep_until(next);
          next = std::max(next + pace, Clock::now());
        }
        const auto before = Clock::now();
        const auto answer = client.request(request);
        latencies[i].push_back(Clock::now() - before);
        if (answer.status != 200) ++failures;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  Figures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<Clock::duration> all;
  for (const auto& room : latencies) all.insert(all.end(), room.begin(), room.end());
  figures.calls = all.size();
  figures.failures = failures;
  figures.p50_us = percentile_us(all, 0.50);
  figures.p99_us = percentile_us(all, 0.99);
  return figures;
}

// A relay with a slot "a" client in each of the eight rpc rooms that answers at once.
class RelayUnderLoad {
 public:
  explicit RelayUnderLoad(relay::RouteLimits limits)
      : server_(relay::build_router(state_, limits), kServerThreads) {
    for (unsigned n = 0; n < kRooms; ++n) {
      rooms_.push_back(room_id(n));
      clients_.push_back(std::make_unique<net::testing::WebSocketClient>(
          server_.endpoint(), "/v1/rpc/" + rooms_.back() + "/a"));
    }
    for (auto& client : clients_) {
      answerers_.emplace_back([this, &client] {
        for (;;) {
          const auto message = client->read();
          if (message.kind != net::testing::ClientMessageKind::binary) continue;
          client->send_binary(kReply);
          if (message.payload.find(R"("token":"last")") != std::string::npos) return;
        }
      });
    }
  }

  // Each answerer ends after answering one last call.
  ~RelayUnderLoad() {
    for (const auto& room : rooms_) {
      net::testing::Http1Client client(server_.endpoint());
      client.request({"POST", trigger_path(room), {{"authorization", "Bearer last"}}, kBody});
    }
    for (auto& answerer : answerers_) answerer.join();
    clients_.clear();
    // Sessions end once their clients are gone; the state must not keep their queues past the
    // server's context.
    const auto limit = Clock::now() + 10s;
    while (!state_.rpc_rooms->lock()->empty() && Clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
  }

  boost::asio::ip::tcp::endpoint endpoint() const { return server_.endpoint(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> paths;
    for (const auto& room : rooms_) paths.push_back(trigger_path(room));
    return paths;
  }

 private:
  relay::RelayState state_ = relay::new_relay_state();
  net::testing::ServerThread server_;
  std::vector<std::string> rooms_;
  std::vector<std::unique_ptr<net::testing::WebSocketClient>> clients_;
  std::vector<std::thread> answerers_;
};

std::shared_ptr<net::Router> echo_router() {
  auto router = std::make_shared<net::Router>();
  router->route(
      "POST", "/v1/echo/{room}",
      [](net::Request& request, const net::PathParams&) -> boost::asio::awaitable<net::Response> {
        co_return net::text_response(200, std::move(request.body), "application/json");
      });
  return router;
}

void print(const char* name, const Figures& f) {
  std::printf("%-34s %9.0f calls/s   p50 %8.1f us   p99 %8.1f us   (%zu calls, %zu failed)\n", name,
              f.per_second(), f.p50_us, f.p99_us, f.calls, f.failures);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Clock::duration length = std::chrono::seconds(seconds);
  std::printf(
      "webhook round trip, %u rpc rooms, one caller per room, %u server threads, "
      "%d s per run, %d rounds\n",
      kRooms, kServerThreads, seconds, rounds);
  std::size_t failures = 0;

  {
    RelayUnderLoad relay_at_limits{relay::RouteLimits{}};
    const Figures paced =
        run_callers(relay_at_limits.endpoint(), relay_at_limits.targets(), length, 20ms);
    print("trigger at the limits, 50/s per room", paced);
    failures += paced.failures;
  }

  // Trigger and baseline take turns, so a busy machine hurts both alike; medians are compared.
  relay::RouteLimits lifted;
  lifted.rpc.messages_per_window = 1U << 30U;
  std::vector<double> rate_ratios;
  std::vector<double> p50_ratios;
  std::vector<double> p99_ratios;
  for (int round = 0; round < rounds; ++round) {
    Figures unpaced;
    {
      RelayUnderLoad relay_lifted{lifted};
      unpaced = run_callers(relay_lifted.endpoint(), relay_lifted.targets(), length, 0ms);
    }
    Figures echo;
    {
      net::testing::ServerThread server(echo_router(), kServerThreads);
      std::vector<std::string> targets;
      for (unsigned n = 0; n < kRooms; ++n) targets.push_back("/v1/echo/" + room_id(n));
      echo = run_callers(server.endpoint(), targets, length, 0ms);
    }
    print("trigger unpaced (rate lifted)", unpaced);
    print("baseline: echo route", echo);
    failures += unpaced.failures + echo.failures;
    rate_ratios.push_back(unpaced.per_second() / echo.per_second());
    p50_ratios.push_back(unpaced.p50_us / echo.p50_us);
    p99_ratios.push_back(unpaced.p99_us / echo.p99_us);
  }
  std::printf(
      "median trigger / echo: %.2f of the calls per second, %.2fx the p50 latency, "
      "%.2fx the p99 latency\n",
      median(rate_ratios), median(p50_ratios), median(p99_ratios));
  return failures == 0 ? 0 : 1;
}
