#include "net/server.hpp"

#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/connections.hpp"
#include "net/socket_inheritance.hpp"

namespace vellumar::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace detail {

struct OpenConnection;

struct ServerState {
  ServerState(std::vector<asio::any_io_executor> ex, std::shared_ptr<const Router> r,
              bool one_thread_each, const Deadlines& d, Fields own)
      : executors(std::move(ex)),
        single_threaded(one_thread_each),
        acceptor(asio::make_strand(executors.front())),
        router(std::move(r)),
        deadlines(d),
        own_fields(std::make_shared<const Fields>(std::move(own))) {}
  // Connections go to these in turn.
  std::vector<asio::any_io_executor> executors;
  // Each executor is run by one thread: a connection needs no strand of its own.
  bool single_threaded;
  std::size_t next = 0;
  tcp::acceptor acceptor;
  std::shared_ptr<const Router> router;
  Deadlines deadlines;
  std::shared_ptr<const Fields> own_fields;
  std::size_t max_connections = 0;  // 0: no cap
  // The open connections in accept order, when capped. The mutex guards the list only.
  std::mutex open_mutex;
  std::list<std::shared_ptr<OpenConnection>> open;
};

// A connection counted against the cap: its task's cancellation (which ends it) and whether a
// handler of it is at work.
struct OpenConnection {
  explicit OpenConnection(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  asio::cancellation_signal cancel;  // used on `executor` only
  std::shared_ptr<ConnectionActivity> activity = std::make_shared<ConnectionActivity>();
  std::list<std::shared_ptr<OpenConnection>>::iterator position;
  bool listed = false;  // guarded by the server's open_mutex
};

namespace {

#if defined(_WIN32)
// There SO_REUSEADDR would let a second socket bind the same port.
using AddressReuse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
// Lets a restarted server bind while connections of the last run linger in TIME_WAIT.
using AddressReuse = tcp::acceptor::reuse_address;
#endif

// Reads until the first bytes tell the protocol: the HTTP/2 preface, or anything else.
asio::awaitable<void> serve_connection(tcp::socket socket, ConnectionContext context) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  boost::beast::flat_buffer buffer;
  boost::beast::tcp_stream stream(std::move(socket));
  stream.expires_after(context.deadlines.sniff);
  for (;;) {
    const auto data = buffer.cdata();
    const std::size_t have = std::min(data.size(), kHttp2Preface.size());
    if (have > 0 && std::memcmp(data.data(), kHttp2Preface.data(), have) != 0) {
      stream.expires_never();
      co_await serve_http1(std::move(stream), std::move(buffer), std::move(context));
      co_return;
    }
    if (have == kHttp2Preface.size()) {
      stream.expires_never();
      co_await serve_http2(std::move(stream), std::move(buffer), std::move(context));
      co_return;
    }
    auto [ec, n] =
        co_await stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    buffer.commit(n);
  }
}

// Makes room for one more connection under the cap: the oldest whose handlers are all idle is
// ended. False when every open connection has a handler at work.
bool make_room(ServerState& state) {
  std::lock_guard lock(state.open_mutex);
  if (state.open.size() < state.max_connections) return true;
  for (auto it = state.open.begin(); it != state.open.end(); ++it) {
    if ((*it)->activity->handlers_at_work.load() != 0) continue;
    std::shared_ptr<OpenConnection> oldest = *it;
    state.open.erase(it);
    oldest->listed = false;
    // On its own executor; a handler that started meanwhile keeps it (the cap is then passed by
    // one until a connection ends).
    asio::post(oldest->executor, [oldest] {
      if (oldest->activity->handlers_at_work.load() == 0) {
        oldest->cancel.emit(asio::cancellation_type::terminal);
      }
    });
    return true;
  }
  return false;
}

void spawn_capped(const std::shared_ptr<ServerState>& state, tcp::socket socket,
                  const asio::any_io_executor& strand) {
  if (!make_room(*state)) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  auto connection = std::make_shared<OpenConnection>(strand);
  {
    std::lock_guard lock(state->open_mutex);
    connection->position = state->open.insert(state->open.end(), connection);
    connection->listed = true;
  }
  ConnectionContext context{
      state->router, state->deadlines, state->own_fields,
      state->router->cancel_on_hangup()
          ? std::shared_ptr<asio::cancellation_signal>(connection, &connection->cancel)
          : nullptr,
      connection->activity};
  std::weak_ptr<ServerState> server = state;
  asio::co_spawn(
      strand, serve_connection(std::move(socket), std::move(context)),
      asio::bind_cancellation_slot(connection->cancel.slot(),
                                   [server, connection, strand](const std::exception_ptr&) mutable {
                                     if (auto alive = server.lock()) {
                                       std::lock_guard lock(alive->open_mutex);
                                       if (connection->listed)
                                         alive->open.erase(connection->position);
                                       connection->listed = false;
                                     }
                                     // The task refers to the signal until it has wound down.
                                     asio::post(strand, [keep = std::move(connection)] {});
                                   }));
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> state) {
  for (;;) {
    const auto& executor = state->executors[state->next];
    asio::any_io_executor strand =
        state->single_threaded ? executor : asio::any_io_executor(asio::make_strand(executor));
    state->next = (state->next + 1) % state->executors.size();
    auto [ec, socket] =
        co_await state->acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
      // Out of descriptors and the like: give connections a moment to end, then go on.
      asio::steady_timer pause(state->acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    keep_from_children(socket.native_handle());
    if (state->max_connections > 0) {
      spawn_capped(state, std::move(socket), strand);
      continue;
    }
    if (!state->router->cancel_on_hangup()) {
      asio::co_spawn(strand,
                     serve_connection(std::move(socket), {state->router, state->deadlines,
                                                          state->own_fields, nullptr, nullptr}),
                     asio::detached);
      continue;
    }
    // Bound to the task's cancellation; released only after the task has wound down, since the
    // task refers to it until then.
    auto abandon = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(strand,
                   serve_connection(std::move(socket), {state->router, state->deadlines,
                                                        state->own_fields, abandon, nullptr}),
                   asio::bind_cancellation_slot(
                       abandon->slot(), [abandon, strand](const std::exception_ptr&) mutable {
                         asio::post(strand, [keep = std::move(abandon)] {});
                       }));
  }
}

}  // namespace

Response own_answer(unsigned status, const Fields& own_fields) {
  Response response = empty_response(status);
  for (const auto& field : own_fields) response.set_header(field.name, field.value);
  return response;
}

asio::awaitable<Response> run_router(const Router& router, Request& request,
                                     const Fields& own_fields) {
  try {
    co_return co_await router.handle(request);
  } catch (const std::exception&) {
  }
  co_return own_answer(500, own_fields);
}

}  // namespace detail

Server::Server(asio::any_io_executor executor, std::shared_ptr<const Router> router,
               Deadlines deadlines, Fields own_answer_fields)
    : Server(std::vector<asio::any_io_executor>{std::move(executor)}, std::move(router), deadlines,
             std::move(own_answer_fields)) {}

Server::Server(std::vector<asio::any_io_executor> executors, std::shared_ptr<const Router> router,
               Deadlines deadlines, Fields own_answer_fields)
    : state_(std::make_shared<detail::ServerState>(std::move(executors), std::move(router), false,
                                                   deadlines, std::move(own_answer_fields))) {}

Server::Server(const IoContextPool& pool, std::shared_ptr<const Router> router, Deadlines deadlines,
               Fields own_answer_fields)
    : state_(std::make_shared<detail::ServerState>(pool.executors(), std::move(router), true,
                                                   deadlines, std::move(own_answer_fields))) {}

Server::~Server() {
  stop();
}

error_code Server::listen(const tcp::endpoint& endpoint, int backlog) {
  error_code ec;
  auto& acceptor = state_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec)) return ec;
  keep_from_children(acceptor.native_handle());
  // [::] takes IPv4 too on every system: Linux defaults to that, Windows to IPv6 only.
  const bool v6 = endpoint.address().is_v6();
  if ((v6 && acceptor.set_option(asio::ip::v6_only(false), ec)) ||
      acceptor.set_option(detail::AddressReuse(true), ec) || acceptor.bind(endpoint, ec) ||
      acceptor.listen(backlog, ec)) {
    error_code ignored;
    acceptor.close(ignored);
    return ec;
  }
  return {};
}

tcp::endpoint Server::local_endpoint() const {
  error_code ec;
  return state_->acceptor.local_endpoint(ec);
}

void Server::start() {
  asio::co_spawn(state_->acceptor.get_executor(), detail::accept_loop(state_), asio::detached);
}

void Server::limit_connections(std::size_t count) {
  state_->max_connections = count;
}

void Server::stop() {
  asio::dispatch(state_->acceptor.get_executor(), [state = state_] {
    error_code ignored;
    state->acceptor.close(ignored);
  });
}

}  // namespace vellumar::net
