#include "tray/dashboard/server.hpp"

#include "tray/dashboard/access_token.hpp"
#include "tray/dashboard/guard.hpp"
#include "tray/dashboard/routes.hpp"
#include "tray/dashboard/state.hpp"
#include "tray/desktop/cli.hpp"
#include "tray/platform/sockets.hpp"
#include "tray/platform/thread_name.hpp"

#include "net/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

namespace vellumar::tray::dashboard {

namespace asio = boost::asio;

namespace detail {

// The one message from the owner to the dashboard thread. Once the thread's event loop has
// ended there is nobody to tell, and sending does nothing.
struct ShutdownSignal {
  std::mutex mutex;
  std::function<void()> send;  // guarded by mutex; empty once sent or once the loop is gone

  void fire() {
    std::lock_guard lock(mutex);
    if (send) std::exchange(send, nullptr)();
  }
  void disconnect() {
    std::lock_guard lock(mutex);
    send = nullptr;
  }
};

}  // namespace detail

namespace {

constexpr int kBacklog = 128;
// The page of one user's browser needs a handful; held connections beyond this give way, oldest
// idle first, so that a local process holding many cannot lock the page out (1,100 slow ones
// used up the descriptors and left the page unanswered for as long as they stayed).
constexpr std::size_t kMaxConnections = 64;
// Card calls beyond the permits only come from abandoned requests whose children still run.
constexpr std::size_t kCardPoolThreads = 512;

// Everything the dashboard thread owns. The server goes before the event loop it runs on.
struct Runtime {
  asio::io_context io{1};
  std::shared_ptr<BlockingPool> card_pool;
  std::unique_ptr<net::Server> server;
};

void run_dashboard_thread(std::unique_ptr<Runtime> runtime,
                          std::shared_ptr<detail::ShutdownSignal> shutdown) {
  platform::name_current_thread("desktop-webui");
  runtime->server->start();
  runtime->io.run();
  shutdown->disconnect();
  runtime->card_pool->join();
  // Ends every connection still open, and with it every handler still waiting.
  runtime.reset();
}

}  // namespace

DashboardServer::DashboardServer(std::string launch_url,
                                 std::shared_ptr<detail::ShutdownSignal> shutdown,
                                 std::thread thread)
    : launch_url_(std::move(launch_url)),
      shutdown_(std::move(shutdown)),
      thread_(std::move(thread)) {}

DashboardServer& DashboardServer::operator=(DashboardServer&& other) noexcept {
  if (this != &other) {
    stop();
    launch_url_ = std::move(other.launch_url_);
    shutdown_ = std::move(other.shutdown_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

DashboardServer::~DashboardServer() {
  stop();
}

void DashboardServer::stop() {
  if (shutdown_) std::exchange(shutdown_, nullptr)->fire();
  if (thread_.joinable()) thread_.join();
}

// Building the event loop takes descriptors from the system, and Asio throws when it gets none:
// that is a start-up error like any other.
core::Result<DashboardServer> start_dashboard(std::uint16_t port,
                                              std::shared_ptr<desktop::DesktopShared> shared) try {
  if (auto started = platform::start_socket_layer(); !started) {
    return desktop::system_error(started.error());
  }

  auto runtime = std::make_unique<Runtime>();
  runtime->card_pool = std::make_shared<BlockingPool>(kCardPoolThreads);
  // The routes read the state only once the thread runs; it is complete by then.
  auto state = std::make_shared<DashboardState>();
  // The guard's header fields also go on the answers that never reach the router: refusals of
  // malformed requests and the 500 of a handler that threw.
  runtime->server = std::make_unique<net::Server>(
      runtime->io.get_executor(), dashboard_router(state), net::Deadlines{}, security_headers());
  runtime->server->limit_connections(kMaxConnections);
  if (auto error = runtime->server->listen({asio::ip::address_v4::loopback(), port}, kBacklog)) {
    return desktop::system_error(error);
  }
  const asio::ip::tcp::endpoint bound = runtime->server->local_endpoint();

  const std::string token = make_access_token();
  state->expected_host = bound.address().to_string() + ":" + std::to_string(bound.port());
  state->expected_origin = "http://" + state->expected_host;
  std::string launch_url = state->expected_origin + "/#token=" + token;
  state->card_permits = std::make_shared<CardPermits>();
  state->expected_authorization = "Bearer " + token;
  state->shared = std::move(shared);
  state->card_pool = runtime->card_pool;

  auto shutdown = std::make_shared<detail::ShutdownSignal>();
  shutdown->send = [runtime = runtime.get()] {
    asio::post(runtime->io, [runtime] {
      // The listener's close goes to its strand ahead of the stop, so it closes first.
      runtime->server->stop();
      asio::post(runtime->io, [runtime] { runtime->io.stop(); });
    });
  };
  std::thread thread;
  try {
    thread = std::thread(run_dashboard_thread, std::move(runtime), shutdown);
  } catch (const std::system_error& error) {
    return desktop::system_error(error.code());
  }
  return DashboardServer(std::move(launch_url), std::move(shutdown), std::move(thread));
} catch (const boost::system::system_error& failure) {
  return core::Error(failure.code().message());
}

}  // namespace vellumar::tray::dashboard
