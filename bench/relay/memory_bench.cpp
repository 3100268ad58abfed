// The relay's peak resident memory with every room and connection cap busy, against the bound the
// README works out for the same clients, both printed by the same run:
//
//   relay-memory-bench RELAY_PROGRAM [MESSAGE_MIB]   (default 32, the largest message allowed)
//
// Clients, all hostile but within every limit:
// - each rpc room first answers webhook calls with replies of one message's size whose callers
//   never read the answers, as many calls as the relay takes of kCallsPerRoom;
// - then in all twelve rooms slot "b" stops reading while slot "a" fills b's queue (see fill());
// - meanwhile HTTP/1.1 connections send webhook bodies of the largest size but one byte, and
//   HTTP/2 connections open every stream they may and send bodies as far as the windows allow,
//   none of them ever finishing.
// The relay's own high-water mark (VmHWM) is read at the end.

#include "bench/relay/pacer.hpp"
#include "bench/support/program.hpp"
#include "net/testing/h2_frames.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vellumar::bench;
using vellumar::net::testing::h2_frame;
using vellumar::net::testing::h2_literal;
using vellumar::net::testing::kH2Preface;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024U * 1024U;
constexpr unsigned kChannelRooms = 4;
constexpr unsigned kRpcRooms = 8;
constexpr std::size_t kQueueCapacity = 8;
constexpr std::size_t kBodyLimit = 2 * kMiB;
// Pongs slot "b" sends while its session is stuck; the relay holds 8 before it stops reading.
constexpr unsigned kPongs = 8;
constexpr unsigned kHttp1Bodies = 64;
// Calls tried per rpc room, one after the other, each caller leaving its answer unread.
constexpr unsigned kCallsPerRoom = 4;
constexpr unsigned kHttp2Connections = 4;
constexpr unsigned kHttp2Streams = 128;
// What one HTTP/2 connection may hold of bodies no handler has read, as the README states: a
// whole body for the four oldest streams, a first window of 64 KiB for every other.
constexpr std::size_t kHttp2BufferedPerConnection = 4 * kBodyLimit + kHttp2Streams * 64 * 1024;

std::string room_id(unsigned n) {
  std::string id(43, 'm');
  const std::string digits = std::to_string(n);
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

bool is_rpc(unsigned room) {
  return room >= kChannelRooms;
}

std::string trigger_target(unsigned room) {
  return "/v1/persona/" + room_id(room) + "/vault/persona/automation/trigger";
}

struct Totals {
  std::atomic<unsigned> answers_unread{0};
  std::atomic<unsigned> calls_refused{0};
  std::atomic<unsigned> rooms_filled{0};
  std::atomic<unsigned> http1_bodies{0};
  std::atomic<std::size_t> http2_buffered{0};
  std::atomic<unsigned> failures{0};
};

// One slot's client; it reads only while answering the webhook call.
class Slot {
 public:
  Slot(const tcp::endpoint& relay, unsigned room, char slot) : ws_(io_) {
    ws_.next_layer().connect(relay);
    ws_.read_message_max(64 * kMiB);
    ws_.auto_fragment(false);
    ws_.handshake("127.0.0.1", std::string(is_rpc(room) ? "/v1/rpc/" : "/v1/channel/") +
                                   room_id(room) + "/" + slot);
    ws_.binary(true);
  }

  // The next binary message (skipping notices).
  std::string read_binary() {
    for (;;) {
      boost::beast::flat_buffer buffer;
      ws_.read(buffer);
      if (!ws_.got_text()) return boost::beast::buffers_to_string(buffer.data());
    }
  }

  void send(const std::string& message) { ws_.write(asio::buffer(message)); }
  // Whether bytes from the relay wait to be read.
  bool has_data() { return ws_.next_layer().available() > 0; }
  void pong() { ws_.pong({}); }

  // A frame header announcing `size` bytes, then all of them but the last: the relay reads a
  // message that never ends. The all-zero mask leaves the payload as it is.
  void send_unfinished(const std::string& message) {
    std::array<std::uint8_t, 14> header{0x82, 0x80 | 127};
    for (int i = 0; i < 8; ++i) {
      header[static_cast<std::size_t>(2 + i)] =
          static_cast<std::uint8_t>(message.size() >> (8 * (7 - i)));
    }
    asio::write(ws_.next_layer(), asio::buffer(header));
    asio::write(ws_.next_layer(), asio::buffer(message.data(), message.size() - 1));
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

tcp::socket connect(asio::io_context& io, const tcp::endpoint& relay) {
  tcp::socket socket(io);
  socket.connect(relay);
  return socket;
}

std::string http1_post_head(unsigned room, std::size_t length) {
  return "POST " + trigger_target(room) +
         " HTTP/1.1\r\nHost: relay\r\nAuthorization: Bearer token\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Fills what one room can hold. A session takes no message from its client while a write to
// it is stuck, so only one queue of a room can fill: slot "b" never reads, and slot "a" sends,
// paced below the rate limit, what fills b's queue and the write on its way (one more on the rpc
// route, where it is dropped; on the channel route it would end the session). Then b sends a
// message, which its session cannot take, and pongs, and a sends a message it never finishes.
// Returns false if the relay cut a client short.
bool fill(Slot& a, Slot& b, unsigned room, const std::string& message) {
  Pacer a_pacer(is_rpc(room) ? 60 : 15);
  Pacer b_pacer(is_rpc(room) ? 60 : 15);
  try {
    for (std::size_t i = 0; i < kQueueCapacity + (is_rpc(room) ? 2 : 1); ++i) {
      a_pacer.before_send();
      a.send(message);
    }
    b_pacer.before_send();
    b.send(message);
    for (unsigned i = 0; i < kPongs; ++i) {
      b_pacer.before_send();
      b.pong();
    }
    a_pacer.before_send();
    a.send_unfinished(message);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Whether the relay answered the caller (a refusal) before it sent slot "a" the call; waits for
// one of the two, up to 60 s.
bool refused(tcp::socket& caller, Slot& a) {
  const timeval limit{0, 10'000};
  ::setsockopt(caller.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (int i = 0; i < 6000; ++i) {
    char byte = 0;
    if (::recv(caller.native_handle(), &byte, 1, MSG_PEEK) > 0) return true;
    if (a.has_data()) return false;
  }
  return false;
}

// A webhook call whose caller never reads the answer, replied to by slot "a" with a message of
// `size` bytes that the relay turns into the answer. False if the relay refused the call.
bool unread_answer(const tcp::endpoint& relay, unsigned room, Slot& a, std::size_t size,
                   asio::io_context& io, tcp::socket& caller, bool first) {
  const std::string body = R"({"hook":"memory"})";
  caller = connect(io, relay);
  asio::write(caller, asio::buffer(http1_post_head(room, body.size()) + body));
  // A refusal comes at once; a call the relay takes waits for slot "a".
  if (!first && refused(caller, a)) return false;
  a.read_binary();
  const std::string prefix = R"({"ok":true,"data":")";
  std::string reply = prefix + std::string(size - prefix.size() - 2, 'r') + "\"}";
  a.send(reply);
  return true;
}

// HTTP/1.1 webhook bodies one byte short of the limit.
void open_http1_bodies(const tcp::endpoint& relay, asio::io_context& io,
                       std::vector<tcp::socket>& sockets, Totals& totals) {
  const std::string body(kBodyLimit - 1, ' ');
  for (unsigned i = 0; i < kHttp1Bodies; ++i) {
    tcp::socket socket = connect(io, relay);
    asio::write(socket, asio::buffer(http1_post_head(kChannelRooms + kRpcRooms + i, kBodyLimit)));
    asio::write(socket, asio::buffer(body));
    sockets.push_back(std::move(socket));
    ++totals.http1_bodies;
  }
}

// An HTTP/2 connection that opens every stream it may and sends each a body as far as the
// relay's windows allow, never ending one. Returns once the relay grants no more window.
class Http2Filler {
 public:
  Http2Filler(const tcp::endpoint& relay, unsigned first_room)
      : socket_(connect(io_, relay)), first_room_(first_room) {}

  std::size_t run() {
    std::string out = kH2Preface + h2_frame(4, 0, 0, {});
    asio::write(socket_, asio::buffer(out));
    reader_ = std::thread([this] { read_frames(); });
    for (unsigned i = 0; i < kHttp2Streams; ++i) {
      const std::uint32_t id = 2 * i + 1;
      std::string block = "\x83\x86";  // :method POST, :scheme http
      h2_literal(block, ":path", trigger_target(first_room_ + i));
      h2_literal(block, ":authority", "relay");
      h2_literal(block, "authorization", "Bearer token");
      h2_literal(block, "content-type", "application/json");
      asio::write(socket_, asio::buffer(h2_frame(1, 0x4, id, block)));  // END_HEADERS
      const std::lock_guard lock(mutex_);
      streams_[id] = {initial_window_, 0};
    }
    std::size_t sent = 0;
    const std::string chunk(kFrameSize, ' ');
    std::unique_lock lock(mutex_);
    for (;;) {
      bool progress = false;
      for (auto& [id, stream] : streams_) {
        const std::int64_t room = std::min<std::int64_t>(
            {stream.window, connection_window_, static_cast<std::int64_t>(kFrameSize),
             static_cast<std::int64_t>(kBodyLimit - 1 - stream.sent)});
        if (room <= 0 || stream.reset) continue;
        stream.window -= room;
        connection_window_ -= room;
        stream.sent += static_cast<std::size_t>(room);
        sent += static_cast<std::size_t>(room);
        lock.unlock();
        asio::write(socket_, asio::buffer(h2_frame(
                                 0, 0, id, chunk.substr(0, static_cast<std::size_t>(room)))));
        lock.lock();
        progress = true;
      }
      if (!progress && !changed_.wait_for(lock, 2s, [this] { return updated_; })) break;
      updated_ = false;
    }
    return sent;
  }

  ~Http2Filler() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    if (reader_.joinable()) reader_.join();
  }

 private:
  static constexpr std::int64_t kInitialWindow = 65535;
  static constexpr std::size_t kFrameSize = 16384;
  struct Stream {
    std::int64_t window;
    std::size_t sent;
    bool reset = false;
  };

  static std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }

  void read_frames() {
    std::array<std::uint8_t, 9> head{};
    std::vector<std::uint8_t> payload;
    boost::system::error_code error;
    for (;;) {
      asio::read(socket_, asio::buffer(head), error);
      if (error) break;
      payload.resize(std::size_t{head[0]} << 16 | std::size_t{head[1]} << 8 | head[2]);
      asio::read(socket_, asio::buffer(payload), error);
      if (error) break;
      const std::uint32_t id = be32(&head[5]) & 0x7fffffffU;
      const std::lock_guard lock(mutex_);
      if (head[3] == 8 && payload.size() == 4) {  // WINDOW_UPDATE
        const std::int64_t increment = be32(payload.data()) & 0x7fffffffU;
        if (id == 0) connection_window_ += increment;
        if (auto it = streams_.find(id); it != streams_.end()) it->second.window += increment;
      } else if (head[3] == 4 && (head[4] & 1) == 0) {  // SETTINGS
        for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
          if (payload[at] == 0 && payload[at + 1] == 4) {  // INITIAL_WINDOW_SIZE
            const std::int64_t delta = be32(&payload[at + 2]) - initial_window_;
            initial_window_ += delta;
            for (auto& entry : streams_) entry.second.window += delta;
          }
        }
        const std::string ack = h2_frame(4, 1, 0, {});
        asio::write(socket_, asio::buffer(ack), error);
      } else if (head[3] == 3) {  // RST_STREAM
        if (auto it = streams_.find(id); it != streams_.end()) it->second.reset = true;
      } else if (head[3] == 7) {  // GOAWAY
        break;
      } else {
        continue;
      }
      updated_ = true;
      changed_.notify_all();
    }
  }

  asio::io_context io_;
  tcp::socket socket_;
  unsigned first_room_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool updated_ = false;
  std::map<std::uint32_t, Stream> streams_;
  std::int64_t connection_window_ = kInitialWindow;
  std::int64_t initial_window_ = kInitialWindow;
  std::thread reader_;
};

double mib(double bytes) {
  return bytes / static_cast<double>(kMiB);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: relay-memory-bench RELAY_PROGRAM [MESSAGE_MIB]\n");
    return 2;
  }
  const std::size_t message_size =
      (argc == 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 32U) * kMiB;
  const unsigned short port = free_port();
  Program relay(argv[1], {"--listen", "127.0.0.1:" + std::to_string(port)});
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  wait_until_listening(endpoint);
  std::this_thread::sleep_for(200ms);
  const long idle_kib = relay.resident_kib();

  Totals totals;
  const std::string message(message_size, 'm');
  asio::io_context io;
  std::vector<tcp::socket> held;  // HTTP/1.1 callers and bodies, kept open to the end
  std::mutex held_mutex;

  // Slot "b" of an rpc room joins after the call: a webhook reaches a room whose "a" is alone.
  std::vector<std::unique_ptr<Slot>> slots(2 * (kChannelRooms + kRpcRooms));
  std::vector<std::thread> threads;
  for (unsigned room = 0; room < kChannelRooms + kRpcRooms; ++room) {
    if (is_rpc(room)) slots[2 * room] = std::make_unique<Slot>(endpoint, room, 'a');
  }
  for (unsigned room = kChannelRooms; room < kChannelRooms + kRpcRooms; ++room) {
    threads.emplace_back([&, room] {
      for (unsigned call = 0; call < kCallsPerRoom; ++call) {
        try {
          tcp::socket caller(io);
          if (unread_answer(endpoint, room, *slots[2 * room], message_size, io, caller,
                            call == 0)) {
            ++totals.answers_unread;
          } else {
            ++totals.calls_refused;
          }
          const std::lock_guard lock(held_mutex);
          held.push_back(std::move(caller));
        } catch (const std::exception&) {
          ++totals.failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // The channel rooms only now: the calls may take longer than a channel session's idle limit.
  for (unsigned room = 0; room < kChannelRooms + kRpcRooms; ++room) {
    if (!is_rpc(room)) slots[2 * room] = std::make_unique<Slot>(endpoint, room, 'a');
    slots[2 * room + 1] = std::make_unique<Slot>(endpoint, room, 'b');
  }
  // Give the answers time to be made and stall in their sockets.
  std::this_thread::sleep_for(1s);

  threads.emplace_back([&] {
    std::vector<tcp::socket> bodies;
    try {
      open_http1_bodies(endpoint, io, bodies, totals);
    } catch (const std::exception&) {
      ++totals.failures;
    }
    const std::lock_guard lock(held_mutex);
    for (tcp::socket& body : bodies) held.push_back(std::move(body));
  });
  std::vector<std::unique_ptr<Http2Filler>> http2;
  for (unsigned i = 0; i < kHttp2Connections; ++i) {
    http2.push_back(std::make_unique<Http2Filler>(endpoint, 1000 + i * kHttp2Streams));
  }
  for (auto& filler : http2) {
    threads.emplace_back([&, filler = filler.get()] { totals.http2_buffered += filler->run(); });
  }
  for (unsigned room = 0; room < kChannelRooms + kRpcRooms; ++room) {
    threads.emplace_back([&, room] {
      if (fill(*slots[2 * room], *slots[2 * room + 1], room, message)) ++totals.rooms_filled;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::this_thread::sleep_for(1s);
  const long peak_kib = relay.status_kib("VmHWM");

  // The README's bound for what was opened: per room one full queue, the write on its way, the
  // message b's session cannot take and the one a never finishes; per webhook call the relay
  // holds (one per rpc room, an unread answer included) four times its reply; per open body twice
  // its bytes, as its buffer grows; per HTTP/2 connection twice what it may buffer; per
  // connection twice the header lists it may hold (32 KiB for HTTP/1.1, 128 KiB for HTTP/2).
  constexpr unsigned kRooms = kChannelRooms + kRpcRooms;
  const double bound =
      static_cast<double>(kRooms * (kQueueCapacity + 3) * message_size) +
      static_cast<double>(kRpcRooms * 4 * message_size) +
      static_cast<double>(kHttp1Bodies * 2 * (kBodyLimit + (32 << 10))) +
      static_cast<double>(kHttp2Connections * 2 * (kHttp2BufferedPerConnection + (128 << 10)));

  std::printf("relay peak resident memory against the bound, %zu MiB messages\n",
              message_size / kMiB);
  std::printf(
      "clients: %u of %u rooms filled, %u answers unread and %u calls refused of %u, %u of %u "
      "HTTP/1.1 bodies, %.0f MiB sent on %u HTTP/2 connections of %u streams, %u failures\n",
      totals.rooms_filled.load(), kRooms, totals.answers_unread.load(), totals.calls_refused.load(),
      kRpcRooms * kCallsPerRoom, totals.http1_bodies.load(), kHttp1Bodies,
      mib(static_cast<double>(totals.http2_buffered.load())), kHttp2Connections, kHttp2Streams,
      totals.failures.load());
  std::printf("%-36s %12s\n", "figure", "MiB");
  std::printf("%-36s %12.0f\n", "resident memory idle", mib(static_cast<double>(idle_kib) * 1024));
  std::printf("%-36s %12.0f\n", "peak resident memory", mib(static_cast<double>(peak_kib) * 1024));
  std::printf("%-36s %12.0f\n", "bound for these clients", mib(bound));
  std::printf("%-36s %12.2f\n", "peak / bound", static_cast<double>(peak_kib) * 1024 / bound);
  return 0;
}
