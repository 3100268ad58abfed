// Resident memory of the relay program while it answers webhook calls with large replies. For
// each reply shape a fresh relay is started; slot "a" of one rpc room answers every call with the
// same reply, and callers post CALLS calls one after another, each on a new connection. Printed per
// shape:
//   - idle: the relay's resident memory with slot "a" connected (the baseline);
//   - peak: the highest resident memory during the first call, above idle, as a multiple of
//     the reply's size;
//   - after: resident memory above idle once every call has been answered, as a multiple of the
//     reply's size (memory the relay keeps with nothing in flight).
//
//   trigger_memory RELAY_PROGRAM [MEGABYTES [CALLS [SHAPE...]]]
//     defaults: 30 MB replies, 32 calls, every shape (string, arrays, records, empty-objects)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bench/support/program.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/websocket_client.hpp"

namespace {

namespace asio = boost::asio;
namespace net = vellumar::net;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kRoom(43, 'm');

// The relay program on a free loopback port, killed at the end.
class Relay : public vellumar::bench::Program {
 public:
  explicit Relay(const std::string& program, unsigned short port = vellumar::bench::free_port())
      : Program(program, {"--listen", "127.0.0.1:" + std::to_string(port)}), port_(port) {
    vellumar::bench::wait_until_listening(endpoint());
  }
  tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), port_}; }

 private:
  unsigned short port_;
};

// `unit` repeated inside "[" and "]" until the text is about `bytes` long.
std::string array_of(std::size_t bytes, const std::function<std::string(std::size_t)>& unit) {
  std::string text = "[";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += unit(i);
  }
  return text + "]";
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const std::vector<Shape> kShapes = {
    {"string",
     [](std::size_t bytes) {
       return R"({"ok":true,"result":")" + std::string(bytes, 'a') + "\"}";
     }},
    {"arrays",
     [](std::size_t bytes) {
       return array_of(bytes, [](std::size_t i) {
         return "[" + std::to_string(i) + ",\"persona-" + std::to_string(i) + "\",true]";
       });
     }},
    {"records",
     [](std::size_t bytes) {
       return array_of(bytes, [](std::size_t i) {
         return R"({"name":"persona-)" + std::to_string(i) + R"(","id":)" + std::to_string(i) +
                R"(,"tags":["a","b"]})";
       });
     }},
    {"empty-objects",
     [](std::size_t bytes) { return array_of(bytes, [](std::size_t) { return "{}"; }); }},
};

void measure(const std::string& program, const Shape& shape, std::size_t bytes, int calls) {
  const std::string reply = shape.make(bytes);
  const Relay relay(program);
  net::testing::WebSocketClient slot_a(relay.endpoint(), "/v1/rpc/" + kRoom + "/a", 60s);
  std::thread answerer([&] {
    for (int answered = 0; answered < calls;) {
      const net::testing::ClientMessage message = slot_a.read();
      if (message.kind != net::testing::ClientMessageKind::binary) continue;
      slot_a.send_binary(reply);
      ++answered;
    }
  });
  std::this_thread::sleep_for(200ms);
  const long idle = relay.status_kib("VmRSS");

  const net::testing::ClientRequest request{
      "POST",
      "/v1/persona/" + kRoom + "/vault/persona/automation/trigger",
      {{"authorization", "Bearer bench"}},
      R"({"hook":"memory"})"};
  long peak = 0;
  double first_seconds = 0;
  int failed = 0;
  for (int call = 0; call < calls; ++call) {
    if (call == 0) relay.reset_peak();
    const auto before = Clock::now();
    // A new connection each time, as webhook callers come: the relay spreads connections over
    // its threads, and each thread's allocator keeps its own freed blocks.
    const net::testing::ClientResponse answer =
        net::testing::Http1Client(relay.endpoint(), 120s).request(request);
    if (call == 0) {
      first_seconds = std::chrono::duration<double>(Clock::now() - before).count();
      peak = relay.status_kib("VmHWM");
    }
    if (answer.status != 200 || answer.body.size() < reply.size() / 2) ++failed;
  }
  answerer.join();
  std::this_thread::sleep_for(500ms);
  const long after = relay.status_kib("VmRSS");

  const double reply_kib = static_cast<double>(reply.size()) / 1024.0;
  std::printf(
      "%-14s reply %6.1f MiB  first call %6.2f s  idle %7ld KiB  peak +%8ld KiB = %5.1fx reply"
      "  after %d calls +%8ld KiB = %5.1fx reply%s\n",
      shape.name, reply_kib / 1024.0, first_seconds, idle, peak - idle,
      static_cast<double>(peak - idle) / reply_kib, calls, after - idle,
      static_cast<double>(after - idle) / reply_kib, failed == 0 ? "" : "  (CALLS FAILED)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trigger_memory RELAY_PROGRAM [MEGABYTES [CALLS [SHAPE...]]]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::size_t bytes =
      (argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 30U) * 1'000'000U;
  const int calls = argc > 3 ? std::max(1, std::atoi(argv[3])) : 32;
  std::vector<std::string> wanted(argv + std::min(argc, 4), argv + argc);
  for (const Shape& shape : kShapes) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), shape.name) == wanted.end()) {
      continue;
    }
    measure(program, shape, bytes, calls);
  }
  return 0;
}
