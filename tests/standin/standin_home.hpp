#pragma once

// A fresh --home folder for the stand-in of the store's program, with access to what the
// stand-in records there. Each test gets its own folder, so tests can run in parallel.

#include "tests/support/eventually.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/platform/process.hpp"

#if defined(_WIN32)
// Before windows.h, whose older socket header would otherwise come first and clash with Asio.
#include <winsock2.h>

#include <windows.h>
#else
#include <signal.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vellumar::tray::testing {

inline const std::filesystem::path kStandin = VELLUMAR_STANDIN_PATH;

#if defined(_WIN32)
// Ended: a process object that still exists because a handle is open counts as gone.
inline bool process_gone(platform::ProcessId pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Ends a process from outside, as a user or the system would.
inline void end_process(platform::ProcessId pid) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, 15);
  ::CloseHandle(process);
}

// The exit status of a child ended by ChildProcess::terminate.
inline constexpr int kTerminatedStatus = 1;
#else
// Reaped too: a zombie still answers kill(pid, 0).
inline bool process_gone(platform::ProcessId pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

inline void end_process(platform::ProcessId pid) {
  ::kill(static_cast<pid_t>(pid), SIGTERM);
}

inline constexpr int kTerminatedStatus = 128 + SIGKILL;
#endif

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::istringstream in(read_text(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class StandinHome {
 public:
  const std::filesystem::path& path() const { return folder_.path(); }

  // One {"pid":N,"args":[...]} per start of the stand-in, in start order.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> calls;
    for (const std::string& line : read_lines(path() / "standin-calls.jsonl")) {
      calls.push_back(nlohmann::json::parse(line));
    }
    return calls;
  }

  // Fails the test for every stand-in started from this home that is still running or unreaped
  // after a while: a child let go of is reaped on another thread, on its own time.
  void expect_no_child_left() const {
    for (const nlohmann::json& call : calls()) {
      const auto pid = call.at("pid").get<platform::ProcessId>();
      EXPECT_TRUE(
          test_support::eventually([pid] { return process_gone(pid); }, std::chrono::seconds(10)))
          << "stand-in " << pid << " is still there";
    }
  }

 private:
  test_support::TempFolder folder_{"vellumar-desktop"};
};

// Every test that starts the stand-in checks at its end that none of its children is left.
class StandinTest : public ::testing::Test {
 protected:
  void TearDown() override { home_.expect_no_child_left(); }
  const std::filesystem::path& home() const { return home_.path(); }
  std::vector<nlohmann::json> calls() const { return home_.calls(); }

 private:
  StandinHome home_;
};

}  // namespace vellumar::tray::testing
