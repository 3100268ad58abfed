// The parts of child processes that are the same on every system.

#include "tray/platform/process.hpp"

#include <algorithm>
#include <utility>

namespace vellumar::tray::platform {

// The source is left at kNoHandle, so the two pipes cannot both close one handle.
Pipe::Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Pipe::~Pipe() {
  close();
}

ChildProcess::ChildProcess(NativeHandle process, std::optional<Pipe> input,
                           std::optional<Pipe> output, std::optional<Pipe> error)
    : process_(process),
      input_(std::move(input)),
      output_(std::move(output)),
      error_(std::move(error)) {}

// Exchanging with nullopt matters: a plainly moved optional stays engaged, and the source would
// still seem to have a pipe to take.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, kNoHandle)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)),
      input_(std::exchange(other.input_, std::nullopt)),
      output_(std::exchange(other.output_, std::nullopt)),
      error_(std::exchange(other.error_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Lets go of the present child before its handle is overwritten.
    release();
    process_ = std::exchange(other.process_, kNoHandle);
    exit_status_ = std::exchange(other.exit_status_, std::nullopt);
    input_ = std::exchange(other.input_, std::nullopt);
    output_ = std::exchange(other.output_, std::nullopt);
    error_ = std::exchange(other.error_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

// Ownership goes to the caller: a second take gives nullopt, and the pipe no longer closes with
// this object.
std::optional<Pipe> ChildProcess::take_input() {
  return std::exchange(input_, std::nullopt);
}
std::optional<Pipe> ChildProcess::take_output() {
  return std::exchange(output_, std::nullopt);
}
std::optional<Pipe> ChildProcess::take_error() {
  return std::exchange(error_, std::nullopt);
}

SystemResult<std::optional<int>> ChildProcess::try_wait() {
  return await_exit(false);
}

// The deadline is looked at first, so timed_out wins when both apply, and give_up is not asked
// once it has passed.
std::optional<std::error_code> ReadLimits::reached() const {
  if (std::chrono::steady_clock::now() >= deadline)
    return std::make_error_code(std::errc::timed_out);
  if (give_up && give_up()) return std::make_error_code(std::errc::operation_canceled);
  return std::nullopt;
}

// With the default step of 30 ms, 12.2 ms left gives 13, 100 gives 30 and a past deadline gives 0,
// so the last wait ends about at the deadline.
std::chrono::milliseconds ReadLimits::next_wait() const {
  if (deadline == std::chrono::steady_clock::time_point::max()) return step;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), step);
}

SystemResult<int> ChildProcess::wait() {
  auto ended = await_exit(true);
  if (!ended) return ended.error();
  // A blocking await_exit has to give a status: the optional is read without a check.
  return *ended.value();
}

}  // namespace vellumar::tray::platform
