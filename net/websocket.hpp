#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace vellumar::net {

// The read-only bytes of a Payload, shared by all its copies.
class PayloadBytes {
 public:
  PayloadBytes() = default;
  PayloadBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  const std::uint8_t& operator[](std::size_t index) const { return data_[index]; }
  // An owned copy.
  operator std::vector<std::uint8_t>() const { return {begin(), end()}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Message bytes shared between connections and queues; relayed payloads are never copied. Used
// like a shared pointer to the bytes; it owns any contiguous byte container, so a message read
// into storage that was never zero-filled is shared as it is.
class Payload {
 public:
  Payload() = default;
  // Implicit, as for a shared pointer.
  Payload(std::nullptr_t) {}
  // Shares the container: its bytes are not copied.
  template <class Bytes>
  requires std::ranges::contiguous_range<const Bytes&> && std::ranges::sized_range<const Bytes&> &&
      std::same_as<std::ranges::range_value_t<const Bytes&>, std::uint8_t>
      Payload(std::shared_ptr<Bytes> owner)
      : bytes_(owner ? PayloadBytes(std::ranges::data(std::as_const(*owner)),
                                    std::ranges::size(std::as_const(*owner)))
                     : PayloadBytes()),
        owner_(std::move(owner)) {}
  Payload(const Payload&) = default;
  Payload& operator=(const Payload&) = default;
  Payload(Payload&& other) noexcept
      : bytes_(std::exchange(other.bytes_, {})), owner_(std::move(other.owner_)) {}
  Payload& operator=(Payload&& other) noexcept {
    if (this != &other) {
      bytes_ = std::exchange(other.bytes_, {});
      owner_ = std::move(other.owner_);
    }
    return *this;
  }

  explicit operator bool() const { return owner_ != nullptr; }
  const PayloadBytes& operator*() const { return bytes_; }
  const PayloadBytes* operator->() const { return &bytes_; }
  friend bool operator==(const Payload& payload, std::nullptr_t) { return !payload; }

 private:
  PayloadBytes bytes_;
  std::shared_ptr<const void> owner_;
};

Payload make_payload(std::string_view bytes);
Payload make_payload(std::vector<std::uint8_t> bytes);

enum class MessageKind : std::uint8_t { text, binary, ping, pong, close };

// Frames a client's data message may have. Clients send a message as one frame, or in fragments
// of some KiB at the least; a 32 MiB message in 128 frames has fragments of 256 KiB. A client
// that sends more is cut off with a Close frame 1008 (policy violation).
inline constexpr std::size_t kMaxFragmentsPerMessage = 128;

struct WsMessage {
  MessageKind kind = MessageKind::binary;
  // Never null in a message returned by read(). For close: the reason text of the Close frame.
  Payload payload;
};

struct WsReadResult {
  boost::system::error_code error;  // set at the end of the stream or on a read error
  WsMessage message;                // valid only when `error` is not set
};

namespace detail {
struct WebSocketOwner;
}

class WebSocketReader;
class WebSocketWriter;

// An upgraded WebSocket connection (server role).
//
// All five kinds arrive as messages from read(): data messages (text, binary) and every control
// frame the client sends (ping, pong, close), each in the order received. The protocol library
// answers a ping with a pong and a close with a close by itself; that is its own reply, and a
// caller that answers pings too sends a second pong. After a close message the next read reports
// an error. A data message over the size limit ends the read with an error and the connection.
// While 8 control frames wait to be read, the connection takes nothing more from the client (it
// meets TCP backpressure), so a Close handshake started then completes only once they are read.
//
// One read and one write may be outstanding at the same time (for example from the two halves
// of split()). Both honour cancellation of the awaiting coroutine, e.g.
// `co_await (ws.read() || timer.async_wait(use_awaitable))`: a cancelled read loses nothing and
// the connection stays usable; a cancelled write closes the TCP connection, since a partly
// written frame cannot be taken back.
//
// Dropping the last handle (this object or both halves) closes the TCP connection without a
// Close frame, as does close_tcp().
class WebSocket {
 public:
  explicit WebSocket(std::shared_ptr<detail::WebSocketOwner> owner) : owner_(std::move(owner)) {}

  boost::asio::awaitable<WsReadResult> read();
  // Writes one message: text/binary as one data frame, ping/pong with the payload (at most 125
  // bytes), close as a Close frame (normal closure) with the payload as its reason.
  boost::asio::awaitable<boost::system::error_code> write(MessageKind kind, Payload payload);
  boost::asio::awaitable<boost::system::error_code> write(const WsMessage& message) {
    return write(message.kind, message.payload);
  }
  // Ends the connection at once without a Close frame; outstanding operations end with errors.
  void close_tcp();
  // The connection's strand: use it (or any executor) for timers next to the connection.
  boost::asio::any_io_executor get_executor() const;

  // Splits into a receiving and a sending half that share the connection.
  std::pair<WebSocketReader, WebSocketWriter> split() &&;

 private:
  std::shared_ptr<detail::WebSocketOwner> owner_;
};

class WebSocketReader {
 public:
  explicit WebSocketReader(WebSocket ws) : ws_(std::move(ws)) {}
  boost::asio::awaitable<WsReadResult> read() { return ws_.read(); }
  void close_tcp() { ws_.close_tcp(); }

 private:
  WebSocket ws_;
};

class WebSocketWriter {
 public:
  explicit WebSocketWriter(WebSocket ws) : ws_(std::move(ws)) {}
  boost::asio::awaitable<boost::system::error_code> write(MessageKind kind, Payload payload) {
    return ws_.write(kind, std::move(payload));
  }
  boost::asio::awaitable<boost::system::error_code> write(const WsMessage& message) {
    return ws_.write(message);
  }
  void close_tcp() { ws_.close_tcp(); }

 private:
  WebSocket ws_;
};

inline std::pair<WebSocketReader, WebSocketWriter> WebSocket::split() && {
  auto owner = std::move(owner_);
  return {WebSocketReader(WebSocket(owner)), WebSocketWriter(WebSocket(std::move(owner)))};
}

}  // namespace vellumar::net
