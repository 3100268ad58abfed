/*
 * Runs a set of io_contexts with one thread each, from start() until stop().
 */
#include "net/io_context_pool.hpp"

namespace vellumar::net {

IoContextPool::IoContextPool(unsigned threads) {
  // At least one context, since executor() takes the first.
  const unsigned count = threads == 0 ? 1 : threads;
  for (unsigned i = 0; i < count; ++i) {
    // Each context is run by one thread: no locking inside it.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
  }
}

IoContextPool::~IoContextPool() {
  stop();
}

std::vector<boost::asio::any_io_executor> IoContextPool::executors() const {
  std::vector<boost::asio::any_io_executor> out;
  out.reserve(contexts_.size());
  for (const auto& context : contexts_) out.push_back(context->get_executor());
  return out;
}

void IoContextPool::start() {
  for (auto& context : contexts_) {
    // Without the guard, run() would return at once on a context with no work.
    guards_.push_back(boost::asio::make_work_guard(*context));
    threads_.emplace_back([&io = *context] { io.run(); });
  }
}

// Must not run on a pool thread, which would join itself. A second call finds no threads left.
void IoContextPool::stop() {
  guards_.clear();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace vellumar::net
