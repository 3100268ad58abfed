#pragma once

// A fresh --home folder for the stand-in of the store's program, with access to what the
// stand-in records there. Each test gets its own folder, so tests can run in parallel.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vellumar::tray::testing {

inline const std::filesystem::path kStandin = VELLUMAR_STANDIN_PATH;

// Reaped too: a zombie still answers kill(pid, 0).
inline bool process_gone(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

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
  StandinHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellumar-desktop-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  StandinHome(const StandinHome&) = delete;
  StandinHome& operator=(const StandinHome&) = delete;
  ~StandinHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // One {"pid":N,"args":[...]} per start of the stand-in, in start order.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> calls;
    for (const std::string& line : read_lines(path_ / "standin-calls.jsonl")) {
      calls.push_back(nlohmann::json::parse(line));
    }
    return calls;
  }

  // Fails the test for every stand-in started from this home that is still running or unreaped.
  void expect_no_child_left() const {
    for (const nlohmann::json& call : calls()) {
      const int pid = call.at("pid").get<int>();
      EXPECT_TRUE(process_gone(pid)) << "stand-in " << pid << " is still there";
    }
  }

 private:
  std::filesystem::path path_;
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
