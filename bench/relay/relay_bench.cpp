// Relay forwarding against a plain TCP forwarder, both measured in the same run with the same
// clients: latency of 1 KiB messages within the rate limit, throughput of 32 MiB messages in
// every room, WebSocket admission cycles, and resident memory idle and busy.
//
//   relay-bench RELAY_PROGRAM FORWARDER_PROGRAM [SECONDS [ROUNDS]]
//
// Each program is started on a free loopback port; the relay with the machine's thread count,
// the forwarder with a thread per connection. Clients use blocking calls, one thread each.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bench/relay/pacer.hpp"
#include "bench/support/program.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vellumar::bench::free_port;
using vellumar::bench::Pacer;
using vellumar::bench::Program;
using vellumar::bench::wait_until_listening;

constexpr std::size_t kRoomIdLength = 43;
constexpr std::size_t kLatencyMessage = 1024;
constexpr std::size_t kLargeMessage = 32U * 1024U * 1024U;
constexpr unsigned kChannelRooms = 4;
constexpr unsigned kRpcRooms = 8;

std::string room_id(unsigned n) {
  std::string id(kRoomIdLength, 'b');
  const std::string digits = std::to_string(n);
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

// One place in a room: the relay's rooms 0-3 are channel rooms, 4-11 rpc rooms; the baseline
// has twelve rooms of its own and the same pacing per room.
struct Place {
  unsigned room;
  char slot;
  bool rpc() const { return room >= kChannelRooms; }
  // Messages one client may send per second: below the route's limit of 16 or 64.
  unsigned latency_rate() const { return rpc() ? 48 : 12; }
  unsigned large_rate() const { return rpc() ? 60 : 15; }
};

// A client connection that carries whole binary messages.
class Link {
 public:
  virtual ~Link() = default;
  virtual void send(const char* data, std::size_t size) = 0;
  // The next binary message; its bytes stay valid until the next call.
  virtual std::size_t receive() = 0;
  virtual const char* received() const = 0;
  // Waits until the other client of the room is there.
  virtual void wait_paired() = 0;
  // An orderly end that waits for the server's side to finish.
  virtual void close() = 0;
};

class WebSocketLink : public Link {
 public:
  WebSocketLink(const tcp::endpoint& server, const Place& place) : ws_(io_) {
    ws_.next_layer().connect(server);
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.read_message_max(64U * 1024U * 1024U);
    ws_.auto_fragment(false);
    const std::string path = (place.rpc() ? "/v1/rpc/" : "/v1/channel/") + room_id(place.room) +
                             "/" + std::string(1, place.slot);
    ws_.handshake("127.0.0.1", path);
    ws_.binary(true);
  }
  void send(const char* data, std::size_t size) override { ws_.write(asio::buffer(data, size)); }
  std::size_t receive() override {
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      if (!ws_.got_text()) return buffer_.size();
    }
  }
  const char* received() const override { return static_cast<const char*>(buffer_.data().data()); }
  void wait_paired() override {
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      if (ws_.got_text()) return;
    }
  }
  void close() override { ws_.close(websocket::close_code::normal); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
};

class TcpLink : public Link {
 public:
  TcpLink(const tcp::endpoint& server, const Place& place) : socket_(io_) {
    socket_.connect(server);
    socket_.set_option(tcp::no_delay(true));
    const std::string line = room_id(place.room) + " " + std::string(1, place.slot) + "\n";
    asio::write(socket_, asio::buffer(line));
    char answer = 0;
    asio::read(socket_, asio::buffer(&answer, 1));
    if (answer != 'A') throw std::runtime_error("refused");
  }
  void send(const char* data, std::size_t size) override {
    const auto length = static_cast<std::uint32_t>(size);
    const std::array<asio::const_buffer, 2> parts{asio::buffer(&length, sizeof length),
                                                  asio::buffer(data, size)};
    asio::write(socket_, parts);
  }
  std::size_t receive() override {
    std::uint32_t length = 0;
    asio::read(socket_, asio::buffer(&length, sizeof length));
    buffer_.resize(length);
    asio::read(socket_, asio::buffer(buffer_));
    return length;
  }
  const char* received() const override { return buffer_.data(); }
  void wait_paired() override {}  // the forwarder holds early bytes until the peer is there
  void close() override {
    socket_.shutdown(tcp::socket::shutdown_send);
    std::array<char, 256> rest{};
    boost::system::error_code ended;
    while (!ended) socket_.read_some(asio::buffer(rest), ended);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::vector<char> buffer_;
};

struct Target {
  std::string name;
  tcp::endpoint endpoint;
  bool websocket;
  const Program* program;

  std::unique_ptr<Link> open(const Place& place) const {
    if (websocket) return std::make_unique<WebSocketLink>(endpoint, place);
    return std::make_unique<TcpLink>(endpoint, place);
  }
};

struct Pair {
  std::unique_ptr<Link> a;
  std::unique_ptr<Link> b;
};

std::vector<Pair> open_all_rooms(const Target& target) {
  std::vector<Pair> pairs;
  for (unsigned room = 0; room < kChannelRooms + kRpcRooms; ++room) {
    Pair pair{target.open({room, 'a'}), nullptr};
    pair.b = target.open({room, 'b'});
    pair.a->wait_paired();
    pair.b->wait_paired();
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

void close_all(std::vector<Pair>& pairs) {
  for (Pair& pair : pairs) {
    try {
      pair.a->close();
    } catch (const std::exception&) {
    }
    try {
      pair.b->close();
    } catch (const std::exception&) {
    }
  }
  pairs.clear();
}

struct LatencyFigures {
  double p50_us = 0;
  double p99_us = 0;
  std::size_t samples = 0;
};

// Round trips of 1 KiB: a sends, b echoes, paced below each route's rate limit.
LatencyFigures measure_latency(const Target& target, std::chrono::seconds duration) {
  std::vector<Pair> pairs = open_all_rooms(target);
  std::mutex samples_mutex;
  std::vector<double> samples;
  std::vector<std::thread> threads;
  for (unsigned room = 0; room < pairs.size(); ++room) {
    const Place place{room, 'a'};
    Link& a = *pairs[room].a;
    Link& b = *pairs[room].b;
    threads.emplace_back(
        [&b, count = static_cast<std::size_t>(place.latency_rate() * duration.count())] {
          for (std::size_t i = 0; i < count; ++i) {
            const std::size_t size = b.receive();
            b.send(b.received(), size);
          }
        });
    threads.emplace_back([&, place] {
      const std::string message(kLatencyMessage, 'l');
      const auto period = std::chrono::microseconds(1'000'000 / place.latency_rate());
      std::vector<double> mine;
      const std::size_t count = place.latency_rate() * static_cast<std::size_t>(duration.count());
      // Rooms start at spread-out phases, as independent clients would, instead of all sending
      // at the same instant every period.
      auto next = Clock::now() + period * (place.room % 12) / 12;
      for (std::size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        const auto started = Clock::now();
        a.send(message.data(), message.size());
        a.receive();
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        next = started + period;
      }
      const std::lock_guard lock(samples_mutex);
      samples.insert(samples.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  close_all(pairs);
  std::sort(samples.begin(), samples.end());
  LatencyFigures figures;
  figures.samples = samples.size();
  if (!samples.empty()) {
    figures.p50_us = samples[samples.size() / 2];
    figures.p99_us = samples[samples.size() * 99 / 100];
  }
  return figures;
}

struct ThroughputFigures {
  double mib_per_s = 0;
  long busy_rss_kib = 0;
};

// 32 MiB messages from a to b in every room, two in flight per room (b acknowledges each with
// one byte), paced below each route's rate limit. Memory is sampled meanwhile.
ThroughputFigures measure_throughput(const Target& target, std::chrono::seconds duration) {
  std::vector<Pair> pairs = open_all_rooms(target);
  const std::string message(kLargeMessage, 'm');
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<bool> running{true};
  std::atomic<long> peak_rss{0};
  std::thread sampler([&] {
    while (running) {
      peak_rss = std::max(peak_rss.load(), target.program->resident_kib());
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  const auto end = started + duration;
  for (unsigned room = 0; room < pairs.size(); ++room) {
    const Place place{room, 'a'};
    Link& a = *pairs[room].a;
    Link& b = *pairs[room].b;
    threads.emplace_back([&a, &message, place, end] {
      Pacer pacer(place.large_rate());
      std::size_t in_flight = 0;
      while (Clock::now() < end) {
        if (in_flight == 2) {
          a.receive();
          --in_flight;
        }
        pacer.before_send();
        a.send(message.data(), message.size());
        ++in_flight;
      }
      while (in_flight > 0) {
        a.receive();
        --in_flight;
      }
      const char done = 0;
      a.send(&done, 1);  // tells b to stop
    });
    threads.emplace_back([&b, &delivered] {
      const char ack = 1;
      for (;;) {
        const std::size_t size = b.receive();
        if (size == 1) return;
        delivered += size;
        b.send(&ack, 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  running = false;
  sampler.join();
  close_all(pairs);
  return {static_cast<double>(delivered.load()) / (1024.0 * 1024.0) / seconds, peak_rss.load()};
}

struct CycleFigures {
  double per_second = 0;
  std::uint64_t refused = 0;
};

// Connect, upgrade (or open), close, again and again, on one place per room.
CycleFigures measure_cycles(const Target& target, std::chrono::seconds duration) {
  std::atomic<std::uint64_t> cycles{0};
  std::atomic<std::uint64_t> refused{0};
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  const auto end = started + duration;
  for (unsigned room = 0; room < kChannelRooms + kRpcRooms; ++room) {
    threads.emplace_back([&, room] {
      while (Clock::now() < end) {
        try {
          std::unique_ptr<Link> link = target.open({room, 'a'});
          link->close();
          ++cycles;
        } catch (const std::exception&) {
          ++refused;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return {static_cast<double>(cycles.load()) / seconds, refused.load()};
}

void print_row(const char* what, double relay, double baseline, const char* unit) {
  std::printf("%-34s %14.1f %14.1f %-8s %8.3f\n", what, relay, baseline, unit,
              baseline > 0 ? relay / baseline : 0.0);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One value per round, relay and baseline measured back to back in each round.
struct Series {
  std::vector<double> relay;
  std::vector<double> baseline;
};

void print_row(const char* what, const Series& series, const char* unit) {
  print_row(what, median(series.relay), median(series.baseline), unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: relay-bench RELAY_PROGRAM FORWARDER_PROGRAM [SECONDS] [ROUNDS]\n");
    return 2;
  }
  const std::chrono::seconds duration{argc >= 4 ? std::atoi(argv[3]) : 5};
  const int rounds = argc == 5 ? std::max(1, std::atoi(argv[4])) : 3;

  const unsigned short relay_port = free_port();
  const unsigned short forwarder_port = free_port();
  Program relay(argv[1], {"--listen", "127.0.0.1:" + std::to_string(relay_port)});
  Program forwarder(argv[2], {std::to_string(forwarder_port)});
  const tcp::endpoint relay_endpoint(asio::ip::make_address("127.0.0.1"), relay_port);
  const tcp::endpoint forwarder_endpoint(asio::ip::make_address("127.0.0.1"), forwarder_port);
  wait_until_listening(relay_endpoint);
  wait_until_listening(forwarder_endpoint);
  std::this_thread::sleep_for(200ms);
  const long relay_idle = relay.resident_kib();
  const long forwarder_idle = forwarder.resident_kib();

  const Target relay_target{"relay", relay_endpoint, true, &relay};
  const Target forwarder_target{"forwarder", forwarder_endpoint, false, &forwarder};

  // Rounds alternate the two servers, so that a busy machine weighs on both alike; each figure
  // is the median over the rounds.
  Series p50;
  Series p99;
  Series throughput;
  Series busy_memory;
  Series cycles;
  std::uint64_t relay_refused = 0;
  std::uint64_t forwarder_refused = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round, rounds);
    for (const Target* target : {&relay_target, &forwarder_target}) {
      const bool is_relay = target == &relay_target;
      const auto add = [is_relay](Series& series, double value) {
        (is_relay ? series.relay : series.baseline).push_back(value);
      };
      const LatencyFigures latency = measure_latency(*target, duration);
      add(p50, latency.p50_us);
      add(p99, latency.p99_us);
      const ThroughputFigures moved = measure_throughput(*target, duration);
      add(throughput, moved.mib_per_s);
      add(busy_memory, static_cast<double>(moved.busy_rss_kib));
      const CycleFigures cycled = measure_cycles(*target, duration);
      add(cycles, cycled.per_second);
      (is_relay ? relay_refused : forwarder_refused) += cycled.refused;
    }
  }

  std::printf("relay forwarding vs plain TCP forwarder: %u rooms, median of %d rounds of %lld s\n",
              kChannelRooms + kRpcRooms, rounds, static_cast<long long>(duration.count()));
  std::printf("%-34s %14s %14s %-8s %8s\n", "figure", "relay", "baseline", "unit", "ratio");
  print_row("1 KiB round trip p50", p50, "us");
  print_row("1 KiB round trip p99", p99, "us");
  print_row("32 MiB messages, all rooms", throughput, "MiB/s");
  print_row("admission cycles", cycles, "1/s");
  print_row("resident memory idle", static_cast<double>(relay_idle),
            static_cast<double>(forwarder_idle), "KiB");
  print_row("resident memory, every room busy", busy_memory, "KiB");
  std::printf("cycles refused while a release was still on its way: relay %llu, baseline %llu\n",
              static_cast<unsigned long long>(relay_refused),
              static_cast<unsigned long long>(forwarder_refused));
  return 0;
}
