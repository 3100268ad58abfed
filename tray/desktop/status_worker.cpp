#include "tray/desktop/status_worker.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace vellumar::tray::desktop {

namespace {

// The child has ended, so its whole answer is in the pipe; a process it started may still hold
// the pipe open, and is not waited for beyond the probe's deadline or a stop.
std::optional<DesktopStatus> read_status(platform::ChildProcess child, const std::stop_token& stop,
                                         const StatusWorkerState& state,
                                         std::chrono::steady_clock::time_point deadline) {
  std::optional<platform::Pipe> output = child.take_output();
  if (!output) return std::nullopt;
  auto text = platform::read_to_end(
      *output,
      {.deadline = deadline,
       .give_up = [&stop] { return stop.stop_requested(); },
       .writer_ended = [] { return true; },
       .step = std::chrono::duration_cast<std::chrono::milliseconds>(state.timings.poll_step)});
  if (!text) return std::nullopt;
  auto result = cli_result(text.value());
  if (!result) return std::nullopt;
  auto status = decode_desktop_status(std::move(result).value());
  if (!status) return std::nullopt;
  return std::move(status).value();
}

// One run of "desktop-status"; empty on every kind of failure.
std::optional<DesktopStatus> probe(const std::stop_token& stop, const StatusWorkerState& state) {
  platform::Command command =
      cli_command(state.paths.program, state.paths.home, state.paths.config, "desktop-status");
  command.output = platform::StdStream::pipe;
  auto started = platform::start_hidden(command);
  if (!started) return std::nullopt;
  ProbeChild guard(std::move(started).value());
  const auto deadline = std::chrono::steady_clock::now() + state.timings.probe_deadline;
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    auto exited = guard.child().try_wait();
    if (!exited) return std::nullopt;
    if (!exited.value()) {
      std::this_thread::sleep_for(state.timings.poll_step);
      continue;
    }
    if (*exited.value() != 0) return std::nullopt;
    return read_status(guard.take(), stop, state, deadline);
  }
}

}  // namespace

void status_worker_loop(std::stop_token stop, StatusWorkerState state) {
  // The pause waits on the stop token alone; the mutex only serves the condition variable.
  std::mutex pause_mutex;
  std::condition_variable_any wake;
  for (;;) {
    if (stop.stop_requested()) return;
    std::optional<DesktopStatus> service;
    try {
      service = probe(stop, state);
    } catch (const std::exception&) {
      // Out of memory or the like: this probe failed like any other.
    }
    state.shared->publish(service ? connected_tray_status(std::move(*service))
                                  : offline_tray_status());
    std::unique_lock lock(pause_mutex);
    (void)wake.wait_for(lock, stop, state.timings.pause, [] { return false; });
  }
}

void stop_status_worker(std::optional<std::jthread>& status_thread) {
  if (std::optional<std::jthread> thread = std::exchange(status_thread, std::nullopt)) {
    thread->request_stop();
    if (thread->joinable()) thread->join();
  }
}

}  // namespace vellumar::tray::desktop
