#pragma once

// A program started by a test: its arguments and environment made for the test, its standard
// streams in files or captured, its exit status awaited within a limit. Every test that starts a
// program uses this one launcher.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumar::test_support {

// Limits on open descriptors (POSIX).
struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// Every field has a default, so that a launch names only what it sets.
struct ChildLaunch {
  std::filesystem::path program{};
  std::vector<std::string> arguments{};              // UTF-8
  std::map<std::string, std::string> environment{};  // UTF-8; see ChildProcess for the rest
  std::filesystem::path directory{};                 // working directory; empty: the test's own
  // Files for standard output and error. Without one the stream is captured (out(), err()); an
  // empty path leaves it without a handle, as when a graphical program is started from a console
  // or from Explorer (on POSIX systems it goes to the null device).
  std::optional<std::filesystem::path> output{};
  std::optional<std::filesystem::path> error{};
  bool ignore_sigchld = false;  // as a parent that ignores SIGCHLD (POSIX)
  bool new_console = false;     // a console of its own (Windows)
  // Set for the program, which then inherits no descriptor but its standard streams (POSIX).
  std::optional<DescriptorLimit> descriptor_limit{};
};

// The program's environment holds launch.environment over, on POSIX systems, PATH and the
// sanitizer settings, on Windows the test's own environment without its VELLUMAR_ variables.
// Standard input is the null device. On POSIX systems the program runs in a process group of its
// own. The destructor ends it (and its group) if it still runs.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildLaunch& launch);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::int64_t pid() const;

  // The exit status once the program has ended within `limit` (128 + the signal's number when a
  // signal ended it); the captured streams are read to their end first.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool running();

  // Reads the captured standard error until it holds `text` or `limit` passes.
  bool wait_for_stderr(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

  // What the captured streams held so far; a Windows program's CR LF reads as LF.
  std::string out() const;
  std::string err() const;

  // Ends the program (and on POSIX systems its group) at once.
  void kill();

#if !defined(_WIN32)
  void signal(int number) const;
  // No process is left in the program's group.
  bool group_empty() const;
#endif

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellumar::test_support
