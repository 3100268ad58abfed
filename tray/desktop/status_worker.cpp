#include "tray/desktop/status_worker.hpp"

#include <utility>

namespace vellumar::tray {

namespace {

bool stop_requested(DesktopShared& shared) {
  std::lock_guard lock(shared.stop_mutex);
  return shared.stop;
}

// The child has ended, so its whole answer is in the pipe; a process it started may still hold
// the pipe open, and is not waited for beyond the probe's deadline or a stop.
std::optional<DesktopStatus> read_status(platform::ChildProcess child,
                                         const StatusWorkerState& state,
                                         std::chrono::steady_clock::time_point deadline) {
  std::optional<platform::Pipe> output = child.take_output();
  if (!output) return std::nullopt;
  auto text = platform::read_to_end(
      *output,
      {.deadline = deadline,
       .give_up = [&state] { return stop_requested(*state.shared); },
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
std::optional<DesktopStatus> probe(const StatusWorkerState& state) {
  platform::Command command =
      cli_command(state.paths.program, state.paths.home, state.paths.config, "desktop-status");
  command.output = platform::StdStream::pipe;
  auto started = platform::start_hidden(command);
  if (!started) return std::nullopt;
  ProbeChild guard(std::move(started).value());
  const auto deadline = std::chrono::steady_clock::now() + state.timings.probe_deadline;
  for (;;) {
    if (stop_requested(*state.shared)) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    auto exited = guard.child().try_wait();
    if (!exited) return std::nullopt;
    if (!exited.value()) {
      std::this_thread::sleep_for(state.timings.poll_step);
      continue;
    }
    if (*exited.value() != 0) return std::nullopt;
    return read_status(guard.take(), state, deadline);
  }
}

void publish(DesktopShared& shared, TrayStatus status) {
  std::lock_guard lock(shared.tray_status_mutex);
  shared.tray_status = std::move(status);
}

}  // namespace

void status_worker_loop(StatusWorkerState state) {
  DesktopShared& shared = *state.shared;
  for (;;) {
    if (stop_requested(shared)) return;
    std::optional<DesktopStatus> service;
    try {
      service = probe(state);
    } catch (const std::exception&) {
      // Out of memory or the like: this probe failed like any other.
    }
    publish(shared, service ? connected_tray_status(std::move(*service)) : offline_tray_status());
    std::unique_lock lock(shared.stop_mutex);
    shared.wake.wait_for(lock, state.timings.pause, [&shared] { return shared.stop; });
  }
}

void stop_status_worker(DesktopShared& shared, std::optional<std::thread>& status_thread) {
  {
    std::lock_guard lock(shared.stop_mutex);
    shared.stop = true;
  }
  shared.wake.notify_all();
  if (std::optional<std::thread> thread = std::exchange(status_thread, std::nullopt)) {
    if (thread->joinable()) thread->join();
  }
}

}  // namespace vellumar::tray
