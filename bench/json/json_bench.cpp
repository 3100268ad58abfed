// The strict JSON reader against the JSON library's own reader, in the same run, and what that
// means for webhook calls with bodies of many small objects:
//   - reading: parse_json_text() against nlohmann::json::parse() without a callback, and the
//     compact form written by compact_json_text() against parse() then dump(), on 2 MiB texts;
//   - answering: a relay (four server threads) answering a 2 MiB body of 699,050 "{}" (400, no
//     hook id) and a 2 MiB body with a hook id and 699,040 "{}" (slot "a" answers "{}"), one
//     call at a time; the baseline is an echo route on the same HTTP layer taking the same body;
//   - GET /health latency while eight callers keep such bodies in flight, against /health with
//     nothing else running.
//
//   bench/json/run [ROUNDS]   (default 15 runs of each figure; medians and maxima printed)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/json_text.hpp"
#include "net/router.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/json_samples.hpp"
#include "net/testing/server_thread.hpp"
#include "net/testing/websocket_client.hpp"
#include "relay/relay_state.hpp"
#include "relay/routes.hpp"

namespace {

namespace json_text = vellumar::json_text;
namespace net = vellumar::net;
namespace relay = vellumar::relay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using net::testing::json_array_of;

const std::string kRoom(relay::kRoomIdLength, 'j');
const std::string kTriggerPath = "/v1/persona/" + kRoom + "/vault/persona/automation/trigger";

struct Sample {
  double median_ms;
  double max_ms;
};

// Times `rounds` runs, with `pause` between them (not timed).
Sample time_runs(int rounds, const std::function<void()>& run,
                 Clock::duration pause = Clock::duration::zero()) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(pause);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

void print_pair(const char* what, const Sample& ours, const char* baseline_name,
                const Sample& baseline) {
  std::printf("%-44s median %8.2f ms  max %8.2f ms | %-24s median %8.2f ms  max %8.2f ms | %.2fx\n",
              what, ours.median_ms, ours.max_ms, baseline_name, baseline.median_ms, baseline.max_ms,
              ours.median_ms / baseline.median_ms);
}

void compare_readers(int rounds) {
  struct Text {
    const char* name;
    std::string text;
  };
  std::string out_of_order;  // 511 objects, each out of order, around one string
  for (int i = 0; i < 511; ++i) out_of_order += R"({"b":)";
  out_of_order += "\"" + std::string(2'090'000, 'a') + "\"";
  for (int i = 0; i < 511; ++i) out_of_order += R"(,"a":0})";
  const std::vector<Text> texts = {
      {"699,050 empty objects", json_array_of(699'050, "{}")},
      {"records", json_array_of(45'000, R"({"name":"persona-12345","id":12345,"tags":["a","b"]})")},
      {"one string", "\"" + std::string(2'097'150, 'a') + "\""},
      {"nested 500 deep, repeated",
       json_array_of(2'000, std::string(500, '[') + "{}" + std::string(500, ']'))},
      {"511 objects out of order, nested", out_of_order},
  };
  for (const auto& [name, text] : texts) {
    std::printf("-- %s (%zu bytes)\n", name, text.size());
    bool same = true;
    const Sample ours =
        time_runs(rounds, [&] { same &= !json_text::parse_json_text(text).is_discarded(); });
    const Sample plain = time_runs(rounds, [&] { same &= !nlohmann::json::parse(text).is_null(); });
    print_pair("parse_json_text", ours, "json::parse", plain);
    std::string expected = nlohmann::json::parse(text).dump();
    const Sample compact =
        time_runs(rounds, [&] { same &= json_text::compact_json_text(text) == expected; });
    const Sample dump =
        time_runs(rounds, [&] { same &= nlohmann::json::parse(text).dump() == expected; });
    print_pair("compact_json_text", compact, "json::parse + dump", dump);
    if (!same) std::printf("   RESULTS DIFFER\n");
  }
}

std::shared_ptr<net::Router> echo_router() {
  auto router = std::make_shared<net::Router>();
  router->route(
      "POST", "/echo",
      [](net::Request& request, const net::PathParams&) -> boost::asio::awaitable<net::Response> {
        co_return net::text_response(200, std::to_string(request.body.size()));
      });
  router->route("GET", "/health",
                [](net::Request&, const net::PathParams&) -> boost::asio::awaitable<net::Response> {
                  co_return net::text_response(200, "ok");
                });
  return router;
}

std::atomic<int> failures{0};

void post(const boost::asio::ip::tcp::endpoint& server, const std::string& target,
          const std::string& body, unsigned status) {
  net::testing::Http1Client client(server, 60s);
  const auto answer = client.request({"POST", target, {{"authorization", "Bearer bench"}}, body});
  if (answer.status != status) ++failures;
}

// /health latency on one connection, a request every 5 ms, while `callers` threads keep
// posting `body` to `target`.
Sample health_latency(const boost::asio::ip::tcp::endpoint& server, int rounds,
                      const std::string& target, const std::string& body, unsigned status,
                      int callers) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      while (!stop) post(server, target, body, status);
    });
  }
  if (callers > 0) std::this_thread::sleep_for(200ms);
  net::testing::Http1Client client(server, 60s);
  const Sample sample = time_runs(
      rounds * 4, [&] { failures += client.get("/health").status == 200 ? 0 : 1; }, 5ms);
  stop = true;
  for (auto& thread : threads) thread.join();
  return sample;
}

void compare_answers(int rounds) {
  const std::string empty_objects = json_array_of(699'050, "{}");
  const std::string hooked = R"({"hook":"bench","items":)" + json_array_of(699'040, "{}") + "}";

  relay::RelayState state = relay::new_relay_state();
  net::testing::ServerThread relay_server(relay::build_router(state), 4);
  net::testing::WebSocketClient slot_a(relay_server.endpoint(), "/v1/rpc/" + kRoom + "/a", 60s);
  std::atomic<bool> answering{true};
  std::thread answerer([&] {
    while (answering) {
      const auto message = slot_a.read();
      if (message.kind == net::testing::ClientMessageKind::binary) slot_a.send_binary("{}");
    }
  });
  net::testing::ServerThread echo_server(echo_router(), 4);
  const auto relay_at = relay_server.endpoint();
  const auto echo_at = echo_server.endpoint();

  std::printf("-- webhook calls, one at a time\n");
  const Sample refused =
      time_runs(rounds, [&] { post(relay_at, kTriggerPath, empty_objects, 400); });
  const Sample echoed = time_runs(rounds, [&] { post(echo_at, "/echo", empty_objects, 200); });
  print_pair("699,050 {} body, answered 400", refused, "echo route, same body", echoed);
  // Slot "a" may send 64 messages a second; a call every 20 ms stays below.
  const Sample answered = time_runs(
      rounds, [&] { post(relay_at, kTriggerPath, hooked, 200); }, 20ms);
  print_pair("hook + 699,040 {} body, answered by slot a", answered, "echo route, same body",
             echoed);
  std::printf("   goal: the 699,050 {} body answered within 100 ms: %s\n",
              refused.max_ms < 100.0 ? "met" : "NOT MET");

  std::printf("-- GET /health while eight 699,050 {} bodies are in flight\n");
  const Sample idle = health_latency(relay_at, rounds, kTriggerPath, empty_objects, 400, 0);
  const Sample loaded = health_latency(relay_at, rounds, kTriggerPath, empty_objects, 400, 8);
  const Sample echo_loaded = health_latency(echo_at, rounds, "/echo", empty_objects, 200, 8);
  print_pair("relay /health, eight bodies in flight", loaded, "relay /health, idle", idle);
  print_pair("relay /health, eight bodies in flight", loaded, "echo server, same load",
             echo_loaded);

  answering = false;
  // Wakes the answerer for its last read.
  post(relay_at, kTriggerPath, hooked, 200);
  answerer.join();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  compare_readers(rounds);
  compare_answers(rounds);
  if (failures != 0) std::printf("%d calls got an unexpected status\n", failures.load());
  return failures == 0 ? 0 : 1;
}
