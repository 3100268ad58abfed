#pragma once

// Hidden child processes: started from an argument list (never through a shell), each standard
// stream either a pipe to us or the null device, and no other descriptor of ours inherited.

#include "tray/platform/native_handle.hpp"
#include "tray/platform/system_result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::tray::platform {

enum class StdStream { null_device, pipe };

struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // UTF-8, without the program name itself
  StdStream input = StdStream::null_device;
  StdStream output = StdStream::null_device;
  StdStream error = StdStream::null_device;
  // The child's working folder; empty for ours. A long-lived child gets one of its own, so that
  // it does not keep the folder the tray was started in from being removed.
  std::filesystem::path directory = {};
  // Windows: the child leaves a job object the tray runs in when the job allows it, so that
  // closing the job (as the program that started the tray may do) does not end the child too.
  bool leave_job = false;
};

// Our end of one pipe to a child; closed when destroyed.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(NativeHandle handle) : handle_(handle) {}
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  bool is_open() const { return handle_ != kNoHandle; }
  NativeHandle native() const { return handle_; }
  void close();

 private:
  NativeHandle handle_ = kNoHandle;
};

// Pipe capacity asked of the system: a status answer must fit whole while nobody reads it.
inline constexpr int kPipeBufferBytes = 64 * 1024;

// The system's number for a process, for tests and diagnostics only: the handle is what we own.
using ProcessId = std::int64_t;

// A started child. Letting go of it (destroying the handle) closes our ends of its pipes and
// never ends it: a card child may be writing the store. A child still running then runs on to
// its own end, and on POSIX it is reaped in the background so it never stays a zombie. Only
// terminate() ends a child.
class ChildProcess {
 public:
  // Takes ownership of `process`: a process id on POSIX, a process HANDLE on Windows.
  ChildProcess(NativeHandle process, std::optional<Pipe> input, std::optional<Pipe> output,
               std::optional<Pipe> error);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  ProcessId id() const;

  // Our ends of the pipes; empty for a stream on the null device or one already taken.
  std::optional<Pipe> take_input();
  std::optional<Pipe> take_output();
  std::optional<Pipe> take_error();

  // The exit status if the child has ended, without waiting; empty while it runs. On POSIX a
  // child ended by a signal reports 128 plus the signal number.
  SystemResult<std::optional<int>> try_wait();
  // Waits for the end of the child and gives its exit status.
  SystemResult<int> wait();
  // Ends the child at once (SIGKILL on POSIX, exit code 1 on Windows); it must still be waited
  // for.
  SystemResult<void> terminate();

 private:
  // Waits for the end, or only looks when `block` is false; empty while the child runs.
  SystemResult<std::optional<int>> await_exit(bool block);
  void release() noexcept;

  NativeHandle process_ = kNoHandle;
  std::optional<int> exit_status_;
  std::optional<Pipe> input_;
  std::optional<Pipe> output_;
  std::optional<Pipe> error_;
};

SystemResult<ChildProcess> start_hidden(const Command& command);

// When a read stops waiting for the writers to close their end. A child's own children may hold
// its output open long after it has ended, so a reader that must not hang bounds its wait.
struct ReadLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Asked while the pipe is still open; true ends the read.
  std::function<bool()> give_up;
  // True once the writer we read for has ended: all it wrote is in the pipe then, so an empty
  // pipe is the end of its output even while a process it started still holds the pipe open.
  std::function<bool()> writer_ended;
  // How often the three above are looked at while no data comes.
  std::chrono::milliseconds step{30};

  bool unbounded() const {
    return !give_up && !writer_ended && deadline == std::chrono::steady_clock::time_point::max();
  }
  // The error a read ends with now, if it must end.
  std::optional<std::error_code> reached() const;
  // How long to wait for data before looking again.
  std::chrono::milliseconds next_wait() const;
};

// Reads until every writer has closed its end, or until the writer we read for has ended and the
// pipe is empty. A read still open at the deadline fails with std::errc::timed_out, one that
// give_up ends with std::errc::operation_canceled.
SystemResult<std::string> read_to_end(Pipe& pipe, const ReadLimits& limits = {});

// Writes all of data. A reader that has gone away gives an error (no signal is raised).
SystemResult<void> write_all(Pipe& pipe, std::string_view data);

// Writes all of data to input and closes it while reading output to its end, both at once, so a
// child that answers before it has read all of its input cannot block us or itself. The read is
// bounded as read_to_end's; the input is closed when it gives up.
SystemResult<std::string> write_all_and_read_to_end(Pipe input, std::string_view data, Pipe& output,
                                                    const ReadLimits& limits = {});

}  // namespace vellumar::tray::platform
