// The relay's processor time while every WebSocket slot is held by a client that sends one
// message in endless fragments, as a hostile client would:
//
//   relay-fragment-flood RELAY_PROGRAM [empty|one-byte [SECONDS]]   (defaults: empty, 10)
//
// Each of the 24 slots (4 channel and 8 rpc rooms, two slots each) gets a client on loopback
// that upgrades, starts a binary message and then sends continuation frames (empty, or of one
// byte each) as fast as the relay takes them. When the relay ends the connection the client
// connects again at once; a refused upgrade (the slot not yet free) is tried again after 1 ms.
// Baseline, on the same relay in the same run: the same clients close each connection right
// after its upgrade and connect again, which costs the relay what new connections cost.
// Every socket call has a time-out and each phase stops by itself after SECONDS. Printed: the
// relay's processor time (user + system, /proc/PID/stat) over each phase, in cores, and what
// the clients managed.

#include "bench/support/program.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vellumar::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kChannelRooms = 4;
constexpr unsigned kRpcRooms = 8;
// Frames sent per write: enough to keep the relay's reads full.
constexpr std::size_t kBatchBytes = 16 * 1024;

std::string room_id(unsigned n) {
  std::string id(43, 'f');
  const std::string digits = std::to_string(n);
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

std::string target(unsigned room, char slot) {
  return std::string(room < kChannelRooms ? "/v1/channel/" : "/v1/rpc/") + room_id(room) + "/" +
         slot;
}

// A masked client frame with an all-zero key, which leaves the payload as it is.
std::string frame(std::uint8_t opcode, bool fin, const std::string& payload) {
  return std::string{static_cast<char>((fin ? 0x80 : 0x00) | opcode),
                     static_cast<char>(0x80 | payload.size())} +
         std::string(4, '\0') + payload;
}

struct Counts {
  std::atomic<unsigned long> connections{0};
  std::atomic<unsigned long> refusals{0};
  std::atomic<unsigned long> bytes{0};
  std::atomic<unsigned long> closed_by_relay{0};
};

// A blocking loopback connection whose every send and receive gives up after 200 ms.
class Connection {
 public:
  explicit Connection(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval limit{0, 200'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  // Sends what the socket takes of `bytes` and adds it to `sent`; false once the relay has
  // closed or reset the connection (a time-out is not an end).
  bool send(const std::string& bytes, std::atomic<unsigned long>* sent = nullptr) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        if (sent != nullptr) *sent += static_cast<unsigned long>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        return false;
      }
    }
    return true;
  }

  // The head of the upgrade answer; empty if none came.
  std::string read_head() {
    std::string head;
    char byte = 0;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd_, &byte, 1, 0) != 1) return {};
      head += byte;
    }
    return head;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One slot's client until `end`: a fragment flood, or with no `fragment` the baseline.
void flood(unsigned short port, unsigned room, char slot,
           const std::optional<std::string>& fragment, Clock::time_point end, Counts& counts) {
  std::string batch;
  if (fragment) {
    const std::string continuation = frame(0x0, false, *fragment);
    while (batch.size() + continuation.size() <= kBatchBytes) batch += continuation;
  }
  const std::string handshake =
      "GET " + target(room, slot) +
      " HTTP/1.1\r\nHost: relay\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  while (Clock::now() < end) {
    Connection connection(port);
    if (!connection.connected() || !connection.send(handshake) ||
        connection.read_head().rfind("HTTP/1.1 101", 0) != 0) {
      ++counts.refusals;
      std::this_thread::sleep_for(1ms);
      continue;
    }
    ++counts.connections;
    if (!fragment || !connection.send(frame(0x2, false, "x"))) continue;
    for (;;) {
      if (Clock::now() >= end) return;
      if (!connection.send(batch, &counts.bytes)) {
        ++counts.closed_by_relay;
        break;
      }
    }
  }
}

struct Phase {
  double cores = 0;
  Counts counts;
};

void run_phase(const Program& relay, unsigned short port,
               const std::optional<std::string>& fragment, int seconds, Phase& phase) {
  const double cpu_before = relay.cpu_seconds();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (unsigned room = 0; room < kChannelRooms + kRpcRooms; ++room) {
    for (const char slot : {'a', 'b'}) {
      clients.emplace_back(
          [&, room, slot] { flood(port, room, slot, fragment, end, phase.counts); });
    }
  }
  for (std::thread& client : clients) client.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  phase.cores = (relay.cpu_seconds() - cpu_before) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: relay-fragment-flood RELAY_PROGRAM [empty|one-byte [SECONDS]]\n");
    return 2;
  }
  const std::string shape = argc >= 3 ? argv[2] : "empty";
  if (shape != "empty" && shape != "one-byte") {
    std::fprintf(stderr, "relay-fragment-flood: the shape is empty or one-byte\n");
    return 2;
  }
  const int seconds = argc == 4 ? std::max(1, std::min(600, std::atoi(argv[3]))) : 10;
  const std::optional<std::string> fragment = shape == "empty" ? "" : "x";

  const unsigned short port = free_port();
  Program relay(argv[1], {"--listen", "127.0.0.1:" + std::to_string(port)});
  wait_until_listening(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));

  Phase baseline;
  run_phase(relay, port, std::nullopt, seconds, baseline);
  std::this_thread::sleep_for(1s);  // the last sessions end
  Phase attack;
  run_phase(relay, port, fragment, seconds, attack);

  const auto row = [](const char* name, double baseline_value, double attack_value) {
    std::printf("%-44s %14.2f %14.2f\n", name, baseline_value, attack_value);
  };
  const auto count_row = [](const char* name, unsigned long baseline_value,
                            unsigned long attack_value) {
    std::printf("%-44s %14lu %14lu\n", name, baseline_value, attack_value);
  };
  std::printf("fragment flood (%s continuation frames) on all %u slots, %d s per phase\n",
              shape.c_str(), 2 * (kChannelRooms + kRpcRooms), seconds);
  std::printf("%-44s %14s %14s\n", "figure", "reconnects", "flood");
  row("relay processor time, cores", baseline.cores, attack.cores);
  count_row("upgrades", baseline.counts.connections.load(), attack.counts.connections.load());
  count_row("connections the relay ended", baseline.counts.closed_by_relay.load(),
            attack.counts.closed_by_relay.load());
  count_row("upgrades refused or failed", baseline.counts.refusals.load(),
            attack.counts.refusals.load());
  count_row("bytes of frames the sockets took", baseline.counts.bytes.load(),
            attack.counts.bytes.load());
  std::printf("%-44s %14.2f\n", "flood / reconnects, cores",
              baseline.cores > 0 ? attack.cores / baseline.cores : 0.0);
  return 0;
}
