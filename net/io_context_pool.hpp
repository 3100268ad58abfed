#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vellumar::net {

// Several io_contexts, each run by one thread of its own. Given to Server (its vector
// constructor), connections spread over the contexts and share no scheduler lock: with many
// threads this serves several times the requests per second of one io_context run by the same
// number of threads, whose threads contend for its one lock. Work on different contexts meets
// only through thread-safe means (mutexes, posting to another executor).
class IoContextPool {
 public:
  explicit IoContextPool(unsigned threads);
  // Stops and joins.
  ~IoContextPool();
  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;

  std::vector<boost::asio::any_io_executor> executors() const;
  boost::asio::any_io_executor executor() const { return contexts_.front()->get_executor(); }

  // Starts one thread per context; they run until stop(), even while a context has no work.
  void start();
  // Stops every context (work left in them is not run) and joins the threads.
  void stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace vellumar::net
