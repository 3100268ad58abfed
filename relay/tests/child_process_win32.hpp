#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::relay::testing {

// The Windows form of ChildProcess (see child_process.hpp): one reader thread per pipe, since
// anonymous pipes cannot be polled. The child writes text mode, so its streams are read as text:
// CR LF becomes LF.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_write = nullptr;
    HANDLE err_write = nullptr;
    if (!CreatePipe(&out_, &out_write, &inherit, 0) || !CreatePipe(&err_, &err_write, &inherit, 0))
      throw std::runtime_error("CreatePipe");
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::string command_line = quote_command_line(argv);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessA(argv.at(0).c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // The child holds the write ends now; ours would keep the pipes open after it ends.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
      CloseHandle(out_);
      CloseHandle(err_);
      throw std::runtime_error("CreateProcess");
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    out_reader_ = std::thread([this] { read_all(out_, stdout_text_); });
    err_reader_ = std::thread([this] { read_all(err_, stderr_text_); });
  }

  ~ChildProcess() {
    if (!status_) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    CloseHandle(process_);
    CloseHandle(out_);
    CloseHandle(err_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Collects both streams until the child ends; returns its exit code, or nothing if it runs
  // longer than `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (status_) return status_;
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    // The pipes close with the child, so the readers finish.
    out_reader_.join();
    err_reader_.join();
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    return status_;
  }

  // Reads until standard error holds `text` or `limit` passes.
  bool wait_for_stderr(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    const auto found = [&] { return as_text(stderr_text_).find(text) != std::string::npos; };
    return changed_.wait_for(lock, limit, [&] { return found() || !err_open_; }) && found();
  }

  std::string out() const {
    std::lock_guard lock(mutex_);
    return as_text(stdout_text_);
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return as_text(stderr_text_);
  }

 private:
  // Quotes each argument so that the child's C runtime splits the line back into `argv`.
  static std::string quote_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
      if (!line.empty()) line += ' ';
      line += '"';
      std::size_t backslashes = 0;
      for (const char c : arg) {
        if (c == '\\') {
          ++backslashes;
          continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
      }
      line.append(2 * backslashes, '\\');  // before the closing quote
      line += '"';
    }
    return line;
  }

  static std::string as_text(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') text += bytes[i];
    }
    return text;
  }

  void read_all(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard lock(mutex_);
      sink.append(buffer, got);
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (&sink == &stderr_text_) err_open_ = false;
    changed_.notify_all();
  }

  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_text_;
  std::string stderr_text_;
  bool err_open_ = true;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace vellumar::relay::testing
