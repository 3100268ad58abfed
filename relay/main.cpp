#include "console/write.hpp"
#include "net/io_context_pool.hpp"
#include "net/server.hpp"
#include "relay/args.hpp"
#include "relay/descriptor_limit.hpp"
#include "relay/error_report.hpp"
#include "relay/relay_state.hpp"
#include "relay/result.hpp"
#include "relay/routes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace vellumar;

// Binds, writes the ready line and serves on the pool; returns only when it cannot serve.
int serve(net::IoContextPool& pool, const relay::Args& args) {
  // The server takes its route table when it is made, so the state and the table exist before
  // the bind; nothing is served before the ready line.
  relay::RelayState state = relay::new_relay_state();
  net::Server server(pool, relay::build_router(state));
  if (const boost::system::error_code error = server.listen(args.listen.endpoint)) {
    console::write(console::Stream::error, relay::format_error_report({error.message(), {}}));
    return 1;
  }
  console::write(console::Stream::error,
                 "vellumar relay ready; no asset persistence or payload logging\n");
  server.start();
  pool.start();

  // Serving never ends on its own; the process is ended from outside.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Messages and webhook replies of up to 32 MiB come and go on every thread. By default glibc
// raises its mapping threshold after the first such block is freed and from then on keeps them
// in per-thread heaps: 32 webhook calls with 30 MB replies left gigabytes resident with nothing
// in flight. A fixed threshold gives every block of 1 MiB and more a mapping of its own, which
// goes back to the system when it is freed.
void give_large_blocks_back_when_freed() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  give_large_blocks_back_when_freed();
  // Every connection is a descriptor.
  relay::raise_descriptor_limit();
  // One io_context per thread: a single context shared by all threads makes its lock the
  // bottleneck.
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::optional<net::IoContextPool> pool;
  try {
    pool.emplace(threads);
  } catch (const std::exception& cause) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", cause.what());
    std::abort();
  }

  const relay::Result<relay::Args, int> parsed = relay::Args::parse(argc, argv);
  if (!parsed) return parsed.error();

  try {
    return serve(*pool, parsed.value());
  } catch (const std::exception& failure) {
    console::write(console::Stream::error, relay::format_error_report({failure.what(), {}}));
  }
  return 1;
}
