#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace vellumar::net::testing::detail {

// Runs `task` on `io` (driven by the calling thread) until it ends. On time-out `abort` is
// called (it should close the client's socket), the task is allowed to unwind, and
// std::runtime_error is thrown.
template <typename T>
T run_blocking(boost::asio::io_context& io, boost::asio::awaitable<T> task,
               std::chrono::milliseconds timeout, const std::function<void()>& abort) {
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
  };
  auto outcome = std::make_shared<Outcome>();
  boost::asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr error, T value) {
    outcome->done = true;
    outcome->error = error;
    if (!error) outcome->value.emplace(std::move(value));
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!outcome->done && std::chrono::steady_clock::now() < deadline) {
    io.run_one_until(deadline);
    if (io.stopped()) io.restart();
  }
  if (!outcome->done) {
    abort();
    const auto unwind = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!outcome->done && std::chrono::steady_clock::now() < unwind) {
      io.run_one_until(unwind);
      if (io.stopped()) io.restart();
    }
    throw std::runtime_error("test client timed out");
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  return std::move(*outcome->value);
}

}  // namespace vellumar::net::testing::detail
