#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "net/fields.hpp"
#include "net/io_context_pool.hpp"
#include "net/router.hpp"

namespace vellumar::net {

namespace detail {
struct ServerState;
}

// Serves one TCP listener. A connection that opens with the HTTP/2 client preface is served as
// cleartext HTTP/2 (prior knowledge), any other as HTTP/1.1 with keep-alive; both reach the same
// router. Each connection runs on a strand of its own, so the executor may be an io_context run
// by any number of threads. The server never logs: a malformed request, an oversized header
// block, a protocol error or a vanished client ends that connection only.
//
// For many threads, prefer an IoContextPool: measured with 16 threads on /health, one shared
// io_context serves about a third of the HTTP/1.1 requests per second of the pool, whose
// contexts share no lock.
// How long a connection may take over each step before it is closed, as Beast's
// tcp_stream::expires_after and nghttp2's servers do. A handler at work is not timed here (it
// keeps its own limits), nor is a WebSocket once upgraded.
struct Deadlines {
  using Duration = std::chrono::steady_clock::duration;
  // From the accept to the first bytes that tell HTTP/1.1 from HTTP/2.
  Duration sniff = std::chrono::seconds(10);
  // The whole header block of a request, from its first byte (HTTP/2: per stream).
  Duration request_header = std::chrono::seconds(30);
  // A request body that brings no new byte for this long (HTTP/2: per stream).
  Duration body_progress = std::chrono::seconds(30);
  // A whole request body, from when it is asked for (HTTP/1.1: once the handler's route takes
  // it; HTTP/2: from the end of the stream's header block). Without it a byte every little while
  // would hold a body, and the memory it has filled, for ever. A 2 MiB body within 60 s needs
  // about 35 KiB/s.
  Duration body_total = std::chrono::seconds(60);
  // HTTP/1.1 between an answer and the first byte of the next request. Longer than the
  // upstream keep-alive of the proxy in front, so that the proxy, not the relay, ends it.
  Duration keep_alive_idle = std::chrono::seconds(75);
  // HTTP/2 with no stream open: GOAWAY, then close.
  Duration http2_idle = std::chrono::seconds(75);
  // An answer whose bytes the client takes none of for this long (a full socket buffer, or an
  // HTTP/2 flow-control window left at zero).
  Duration write_progress = std::chrono::seconds(30);
};

// `own_answer_fields` go on every answer that the layer gives by itself, which no middleware
// sees: the refusals of malformed HTTP/1.1 requests (400, 431, 501), the 500 for a handler that
// threw, and the refusal of an upgrade answer that cannot be carried out. Each replaces a field
// of the same name.
class Server {
 public:
  Server(boost::asio::any_io_executor executor, std::shared_ptr<const Router> router,
         Deadlines deadlines = {}, Fields own_answer_fields = {});
  // Accepts on the first executor and hands connections to the executors in turn: with one
  // io_context per thread, connections on different threads share no scheduler lock. Must not
  // be empty.
  Server(std::vector<boost::asio::any_io_executor> executors, std::shared_ptr<const Router> router,
         Deadlines deadlines = {}, Fields own_answer_fields = {});
  // Like the above over the pool's contexts; as each is run by one thread, connections go
  // without strands.
  Server(const IoContextPool& pool, std::shared_ptr<const Router> router, Deadlines deadlines = {},
         Fields own_answer_fields = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens, binds (SO_REUSEADDR on POSIX, SO_EXCLUSIVEADDRUSE on Windows) and listens. An IPv6
  // address is dual-stack on every system ([::] takes IPv4 connections too), and no socket of the
  // server is inherited by a child process. Errors are returned, not thrown.
  boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint,
                                   int backlog = boost::asio::socket_base::max_listen_connections);
  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // Starts accepting on the executor; returns at once. Out of descriptors (EMFILE, ENFILE), the
  // listener waits a moment and tries again.
  void start();
  // Caps the connections open at once (0, the default: no cap); call before start(). At the cap
  // a new connection makes the oldest one whose handlers are all idle (it waits for its client:
  // a request's head or body, the next request, or the client's reading of an answer) give way;
  // when every connection has a handler at work, the new one is closed at once.
  void limit_connections(std::size_t count);
  // Stops accepting (closes the listener). Open connections go on until they end or the
  // executor's context is destroyed. Safe from any thread; also done by the destructor.
  void stop();

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace vellumar::net
