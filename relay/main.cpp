#include "net/server.hpp"
#include "relay/args.hpp"
#include "relay/error_report.hpp"
#include "relay/relay_state.hpp"
#include "relay/routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace vellumar;

// How the program ends: with the parser's exit status, or with an error.
using Outcome = std::variant<int, relay::RelayError>;

boost::asio::awaitable<Outcome> async_main(int argc, const char* const* argv) {
  std::variant<relay::Args, int> parsed = relay::Args::parse(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) co_return *status;
  const relay::Args& args = std::get<relay::Args>(parsed);

  // The server takes its route table when it is made, so the state and the table exist before
  // the bind; nothing is served before the ready line.
  relay::RelayState state = relay::new_relay_state();
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  net::Server server(executor, relay::build_router(state));
  if (const boost::system::error_code error = server.listen(args.listen.endpoint)) {
    co_return relay::RelayError{error.message(), {}};
  }
  std::fputs("vellumar relay ready; no asset persistence or payload logging\n", stderr);
  std::fflush(stderr);
  server.start();

  // Serving never ends on its own; the process is ended from outside.
  boost::asio::steady_timer forever(executor, boost::asio::steady_timer::time_point::max());
  for (;;) co_await forever.async_wait(boost::asio::use_awaitable);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::optional<boost::asio::io_context> io;
  try {
    io.emplace(static_cast<int>(threads));
  } catch (const std::exception& cause) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", cause.what());
    std::abort();
  }

  auto outcome = boost::asio::co_spawn(*io, async_main(argc, argv), boost::asio::use_future);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&io] { io->run(); });

  int status = 1;
  try {
    Outcome result = outcome.get();
    if (const int* exit_status = std::get_if<int>(&result)) {
      status = *exit_status;
    } else {
      std::fputs(relay::format_error_report(std::get<relay::RelayError>(result)).c_str(), stderr);
    }
  } catch (const std::exception& failure) {
    std::fputs(relay::format_error_report({failure.what(), {}}).c_str(), stderr);
  }
  io->stop();
  for (std::thread& worker : workers) worker.join();
  return status;
}
