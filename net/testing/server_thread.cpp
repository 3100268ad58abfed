/*
 * Runs a server inside the test process for as long as the object lives. Listening comes before
 * any thread starts, so a failed listen throws with nothing to join. Teardown stops first, then
 * joins, and destroys the server while io_ still exists.
 */
#include "net/testing/server_thread.hpp"

#include <stdexcept>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>

namespace vellumar::net::testing {

ServerThread::ServerThread(std::shared_ptr<const Router> router, unsigned threads,
                           Deadlines deadlines, Fields own_answer_fields,
                           std::size_t max_connections)
    : server_(std::make_unique<Server>(io_.get_executor(), std::move(router), deadlines,
                                       std::move(own_answer_fields))) {
  server_->limit_connections(max_connections);
  if (auto ec = server_->listen({boost::asio::ip::make_address("127.0.0.1"), 0})) {
    throw std::runtime_error("listen: " + ec.message());
  }
  endpoint_ = server_->local_endpoint();
  server_->start();
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // Keeps run() from returning while the context has no work.
      auto guard = boost::asio::make_work_guard(io_);
      io_.run();
    });
  }
}

ServerThread::~ServerThread() {
  server_->stop();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  server_.reset();
}

}  // namespace vellumar::net::testing
