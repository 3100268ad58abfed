#pragma once

// The tray program run as a process beside the stand-in of the store's program, in a folder of
// its own: the fixture of the command-line and lifecycle tests.

#include "tests/standin/standin_home.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/eventually.hpp"
#include "tray/app/tests/dashboard_client.hpp"
#include "tray/desktop/locate_cli.hpp"
#include "tray/platform/native_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumar::tray::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

inline const fs::path kTray = VELLUMAR_TRAY_PATH;

// Paths as the tray's options and the stand-in's record hold them.
inline std::string text(const fs::path& path) {
  return platform::path_to_utf8(path);
}

// Lines as written: a Windows program's streams are in text mode and end lines with CR LF.
inline std::string unix_lines(std::string written) {
#if defined(_WIN32)
  for (std::size_t at = written.find("\r\n"); at != std::string::npos;
       at = written.find("\r\n", at)) {
    written.erase(at, 1);
  }
#endif
  return written;
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return test_support::eventually(done, limit, 20ms);
}

#if !defined(_WIN32)
inline void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all);
}
#endif

// A linked or copied executable: the tray learns its own name from the file it was started as.
inline void place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to);
}

// A folder with the tray and, unless a test takes it away, the stand-in beside it (as vellumar-tray
// and vellumar, with the system's suffix for programs); a user home without settings; on POSIX
// systems a browser that notes each URL it is given.
class TrayMainTest : public ::testing::Test {
 protected:
  TrayMainTest() {
    bin_ = home_.path() / "bin";
    user_ = home_.path() / "user";
    data_ = home_.path() / "data";
    fs::create_directories(bin_);
    fs::create_directories(user_);
    tray_ = bin_ / ("vellumar-tray" + kTray.extension().string());
    place(kTray, tray_);
    place(testing::kStandin, cli());
#if !defined(_WIN32)
    testing::write_text(home_.path() / "browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                      browser_record().string() + "'\n");
    make_executable(home_.path() / "browser");
#endif
  }
  ~TrayMainTest() override {
#if !defined(_WIN32)
    for (auto& process : processes_) {
      if (!process->running()) {
        // What the tray left behind is reaped by others once the tray has gone.
        EXPECT_TRUE(eventually([&process] { return process->group_empty(); }, 5s))
            << "something is left in the tray's process group";
      }
    }
#endif
    processes_.clear();
    // Stand-ins started with the data home as --home.
    if (fs::exists(data_ / "standin-calls.jsonl")) {
      for (const std::string& line : testing::read_lines(data_ / "standin-calls.jsonl")) {
        const int pid = nlohmann::json::parse(line).at("pid").get<int>();
        EXPECT_TRUE(eventually([pid] { return testing::process_gone(pid); }, 5s))
            << "stand-in " << pid << " is still there";
      }
    }
  }

  fs::path browser_record() const {
    return home_.path() / "browser-record";
  }

  // Where the tray looks for the store's program.
  fs::path cli() const {
    return bin_ / std::string(desktop::kCliFileName);
  }

  // Windows keeps a program's file locked for a moment after the program has ended.
  void remove_cli() const {
    EXPECT_TRUE(eventually([this] {
      std::error_code error;
      fs::remove(cli(), error);
      return !error;
    }));
  }

  ChildProcess& start(std::vector<std::string> arguments,
                      std::map<std::string, std::string> environment = {},
                      bool ignore_sigchld = false) {
#if !defined(_WIN32)
    environment.try_emplace("HOME", user_.string());
    environment.try_emplace("BROWSER", (home_.path() / "browser").string());
#endif
    // Empty files, so a stream left without a handle reads as empty.
    testing::write_text(home_.path() / "stdout", "");
    testing::write_text(home_.path() / "stderr", "");
    test_support::ChildLaunch launch{
        .program = tray_,
        .arguments = std::move(arguments),
        .environment = std::move(environment),
        .directory = home_.path(),
        .output = redirect_output_ ? home_.path() / "stdout" : fs::path(),
        .error = redirect_error_ ? home_.path() / "stderr" : fs::path(),
        .ignore_sigchld = ignore_sigchld,
        .descriptor_limit = descriptor_limit_};
    processes_.push_back(std::make_unique<ChildProcess>(launch));
    return *processes_.back();
  }

  // Runs to the end; the exit status.
  int run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
    ChildProcess& process = start(std::move(arguments), std::move(environment));
    const auto status = process.wait_exit(30s);
    EXPECT_TRUE(status) << "the tray did not end";
    return status.value_or(-1);
  }

  // Ends a running tray: SIGTERM on POSIX systems, which it answers with 0 like its own Quit. A
  // Windows tray without a console is ended from outside.
  void stop(ChildProcess& tray) {
#if defined(_WIN32)
    tray.kill();
#else
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
#endif
  }

  std::string out() const {
    return unix_lines(testing::read_text(home_.path() / "stdout"));
  }
  std::string err() const {
    return unix_lines(testing::read_text(home_.path() / "stderr"));
  }

  std::vector<nlohmann::json> calls(const fs::path& data_home) const {
    std::vector<nlohmann::json> calls;
    for (const std::string& line : testing::read_lines(data_home / "standin-calls.jsonl")) {
      calls.push_back(nlohmann::json::parse(line));
    }
    return calls;
  }

  // The launch URL, once the tray has handed it to the browser.
  LaunchUrl launch_url() const {
    EXPECT_TRUE(eventually([this] { return !testing::read_lines(browser_record()).empty(); }));
    const auto urls = testing::read_lines(browser_record());
    if (urls.empty()) throw std::runtime_error("the browser was not opened");
    return LaunchUrl::parse(urls.front());
  }

#if !defined(_WIN32)
  // Replaces the stand-in by a shell script playing the store's program.
  void fake_cli(const std::string& body) {
    remove_cli();
    testing::write_text(cli(), "#!/bin/sh\nhome=\"$2\"\ncase \"$3\" in\n" + body + "\nesac\n");
    make_executable(cli());
  }
#endif

  testing::StandinHome home_;
  fs::path bin_;
  fs::path user_;
  fs::path data_;
  fs::path tray_;
  bool redirect_output_ = true;
  bool redirect_error_ = true;
  std::optional<test_support::DescriptorLimit> descriptor_limit_;

 private:
  std::vector<std::unique_ptr<ChildProcess>> processes_;
};

}  // namespace vellumar::tray::app
