#pragma once

// Hidden child processes: started from an argument list (never through a shell), each standard
// stream either a pipe to us or the null device, and no other descriptor of ours inherited.

#include "tray/platform/system_result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::platform {

enum class StdStream { null_device, pipe };

struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without the program name itself
  StdStream input = StdStream::null_device;
  StdStream output = StdStream::null_device;
  StdStream error = StdStream::null_device;
};

// Our end of one pipe to a child; closed when destroyed.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int descriptor) : descriptor_(descriptor) {}
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  bool is_open() const { return descriptor_ >= 0; }
  int native() const { return descriptor_; }
  void close();

 private:
  int descriptor_ = -1;
};

// Pipe capacity asked of the system: a status answer must fit whole while nobody reads it.
inline constexpr int kPipeBufferBytes = 64 * 1024;

// A started child. The owner releases it: destroying the handle of a child that has not been
// waited for kills it and reaps it, so no child outlives its owner unnoticed. A child that must
// run on (the daemon) is handed to a thread that waits for it instead.
class ChildProcess {
 public:
  ChildProcess(int process_id, std::optional<Pipe> input, std::optional<Pipe> output,
               std::optional<Pipe> error);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int id() const { return process_id_; }

  // Our ends of the pipes; empty for a stream on the null device or one already taken.
  std::optional<Pipe> take_input();
  std::optional<Pipe> take_output();
  std::optional<Pipe> take_error();

  // The exit status if the child has ended, without waiting; empty while it runs. A child ended
  // by a signal reports 128 plus the signal number.
  SystemResult<std::optional<int>> try_wait();
  // Waits for the end of the child and gives its exit status.
  SystemResult<int> wait();
  // Ends the child at once (SIGKILL); it must still be waited for.
  SystemResult<void> terminate();

 private:
  // waitpid with these options; empty while the child runs (only with WNOHANG).
  SystemResult<std::optional<int>> await_exit(int options);
  void release() noexcept;

  int process_id_ = -1;
  std::optional<int> exit_status_;
  std::optional<Pipe> input_;
  std::optional<Pipe> output_;
  std::optional<Pipe> error_;
};

SystemResult<ChildProcess> start_hidden(const Command& command);

// Reads until the writer closes its end.
SystemResult<std::string> read_to_end(Pipe& pipe);

// Writes all of data. A reader that has gone away gives an error (no signal is raised).
SystemResult<void> write_all(Pipe& pipe, std::string_view data);

// Writes all of data to input and closes it while reading output to its end, both at once, so a
// child that answers before it has read all of its input cannot block us or itself.
SystemResult<std::string> write_all_and_read_to_end(Pipe input, std::string_view data,
                                                    Pipe& output);

}  // namespace vellumar::platform
