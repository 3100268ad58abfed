#pragma once

// The tray program as a child of the test, with an environment made for the test and its standard
// output and error kept in files. On POSIX systems it runs in a process group of its own.

#include "tray/platform/native_text.hpp"

#if defined(_WIN32)
// Before windows.h, whose older socket header would otherwise come first and clash with Asio.
#include <winsock2.h>

#include <windows.h>

#include <cwchar>
#include <cwctype>
#else
#include "tests/support/eventually.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumar::tray::testing {

// Limits on open descriptors (POSIX).
struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

struct TrayLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;              // UTF-8
  std::map<std::string, std::string> environment;  // UTF-8; see TrayProcess for the rest
  std::filesystem::path directory;                 // working directory
  std::filesystem::path output;                    // file for standard output
  std::filesystem::path error;                     // file for standard error
  bool ignore_sigchld = false;                     // as a parent that ignores SIGCHLD (POSIX)
  bool new_console = false;                        // a console of its own (Windows)
  // Set for the program, which then inherits no descriptor but its standard streams (POSIX).
  std::optional<DescriptorLimit> descriptor_limit;
};

#if defined(_WIN32)

// The environment is the test's own without its VELLUMAR_ variables, plus launch.environment.
// An empty output or error path leaves that stream without a handle, as when a graphical program
// is started from a console or from Explorer.
class TrayProcess {
 public:
  explicit TrayProcess(const TrayLaunch& launch) {
    std::wstring command_line = quote(launch.program.native());
    for (const std::string& argument : launch.arguments) {
      command_line += L" " + quote(wide(argument));
    }
    std::wstring environment = environment_block(launch.environment);

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = open_for_child(launch.output, inherited);
    const HANDLE error = open_for_child(launch.error, inherited);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION created{};
    const BOOL started =
        ::CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | (launch.new_console ? CREATE_NEW_CONSOLE : 0),
                         environment.data(), launch.directory.c_str(), &startup, &created);
    for (const HANDLE handle : {input, output, error}) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    if (!started) throw std::runtime_error("CreateProcessW failed");
    ::CloseHandle(created.hThread);
    process_ = created.hProcess;
    pid_ = created.dwProcessId;
  }
  TrayProcess(const TrayProcess&) = delete;
  TrayProcess& operator=(const TrayProcess&) = delete;
  ~TrayProcess() {
    if (!status_) {
      ::TerminateProcess(process_, 1);
      (void)wait_exit(std::chrono::seconds(10));
    }
    ::CloseHandle(process_);
  }

  DWORD pid() const { return pid_; }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    return status_;
  }

  bool running() { return !wait_exit(std::chrono::milliseconds(0)); }

  // Ends the program at once; a Windows tray has no console to be asked to quit through.
  void kill() {
    ::TerminateProcess(process_, 1);
    (void)wait_exit(std::chrono::seconds(10));
  }

 private:
  static std::wstring wide(const std::string& text) {
    return platform::path_from_utf8(text).native();
  }

  // One argument as CommandLineToArgvW splits it back: backslashes double only before a quote.
  static std::wstring quote(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t unit : argument) {
      if (unit == L'\\') {
        ++backslashes;
        continue;
      }
      quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      quoted.push_back(unit);
      backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
  }

  static std::wstring environment_block(const std::map<std::string, std::string>& variables) {
    std::wstring block;
    wchar_t* const own = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring name(entry, std::wcslen(entry));
      name = name.substr(0, name.find(L'=', 1));
      for (wchar_t& unit : name) unit = static_cast<wchar_t>(std::towupper(unit));
      if (name.starts_with(L"VELLUMAR_")) continue;
      block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : variables) {
      block.append(wide(name + "=" + value)).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
  }

  static HANDLE open_for_child(const std::filesystem::path& path, SECURITY_ATTRIBUTES& inherited) {
    if (path.empty()) return nullptr;
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::optional<int> status_;
};

#else

// The environment holds PATH, the sanitizer settings and launch.environment.
class TrayProcess {
 public:
  explicit TrayProcess(const TrayLaunch& launch) {
    std::vector<std::string> argv_text{launch.program.string()};
    argv_text.insert(argv_text.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> env_text;
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        env_text.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : launch.environment) env_text.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::setpgid(0, 0);
      if (launch.ignore_sigchld) ::signal(SIGCHLD, SIG_IGN);
      const int out = ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(launch.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0 || ::chdir(launch.directory.c_str()) != 0) {
        ::_exit(127);
      }
      if (launch.descriptor_limit) {
        const rlimit limit{launch.descriptor_limit->soft, launch.descriptor_limit->hard};
        if (::close_range(3, ~0U, 0) != 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so the group exists before either side goes on
  }
  TrayProcess(const TrayProcess&) = delete;
  TrayProcess& operator=(const TrayProcess&) = delete;
  ~TrayProcess() {
    if (!status_) {
      ::kill(-pid_, SIGKILL);
      (void)wait_exit(std::chrono::seconds(10));
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status once the program has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    test_support::eventually(
        [this] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return status_;
  }

  bool running() { return !wait_exit(std::chrono::milliseconds(0)); }

  // No process is left in the program's group.
  bool group_empty() const { return ::kill(-pid_, 0) != 0 && errno == ESRCH; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

#endif

}  // namespace vellumar::tray::testing
