// Hidden children on Windows, with the stand-in for the store's program as the child: it records
// the arguments it was given in the --home folder.

#include "tray/platform/process.hpp"
#include "tests/support/case_name.hpp"

#include "tests/support/eventually.hpp"
#include "tray/platform/canonical_path.hpp"
#include "tray/platform/native_text.hpp"
#include "tray/platform/tests/bounded_read.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::tray::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kStandin = VELLUMAR_STANDIN_PATH;

// A fresh --home folder for the stand-in, removed at the end.
class StandinHome : public ::testing::Test {
 protected:
  StandinHome() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = fs::temp_directory_path() / ("vellumar-win-" + std::string(test->name()) + "-" +
                                         std::to_string(::GetCurrentProcessId()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  ~StandinHome() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  const fs::path& home() const { return home_; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(home_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  // The arguments of each start of the stand-in, in start order.
  std::vector<json> calls() const {
    std::ifstream in(home_ / "standin-calls.jsonl", std::ios::binary);
    std::vector<json> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
    return calls;
  }

  ChildProcess start(const std::vector<std::string>& arguments,
                     StdStream output = StdStream::null_device) const {
    auto child = start_hidden({.program = kStandin, .arguments = arguments, .output = output});
    EXPECT_TRUE(child) << (child ? "" : child.error().message());
    return std::move(child).value();
  }

  ChildProcess start_subcommand(const std::string& subcommand,
                                StdStream output = StdStream::null_device) const {
    return start({"--home", path_to_utf8(home_), subcommand}, output);
  }

 private:
  fs::path home_;
};

// Running, asked of the system by id: a handle we let go of is no help.
bool running(ProcessId id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return false;
  const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

void end_process(ProcessId id) {
  const HANDLE process =
      ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return;
  ::TerminateProcess(process, 9);
  ::WaitForSingleObject(process, 10'000);
  ::CloseHandle(process);
}

using ArgumentsTest = StandinHome;

// Each argument must reach the child's C runtime as one argument, byte for byte: the command
// line is built by the Windows quoting rules, and no shell reads it.
TEST_F(ArgumentsTest, ReachTheChildUnchangedWhateverTheyHold) {
  const std::vector<std::string> values = {
      "plain",
      "two words",
      "",
      "say \"hi\"",
      "\"",
      "trailing backslash\\",
      "C:\\dir with space\\",
      "back\\\\\"slash",
      "\\\\server\\share",
      "tab\there",
      "%PATH% & echo x | more",
      "^caret",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ChildProcess child =
        start({"--config", value, "--home", path_to_utf8(home()), "desktop-status"});
    ASSERT_EQ(child.wait().value(), 0);
  }
  const std::vector<json> calls = this->calls();
  ASSERT_EQ(calls.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(calls[i]["args"],
              json({"--config", values[i], "--home", path_to_utf8(home()), "desktop-status"}));
  }
}

using ChildTest = StandinHome;

TEST_F(ChildTest, ReportsExitCodesAndPollsWithoutWaiting) {
  write("desktop-status.json", R"({"delay_ms": 300, "exit_status": 3})");
  ChildProcess child = start_subcommand("desktop-status");
  auto running_now = child.try_wait();
  ASSERT_TRUE(running_now);
  EXPECT_FALSE(running_now.value().has_value());
  EXPECT_EQ(child.wait().value(), 3);
  EXPECT_EQ(child.try_wait().value(), 3);  // kept once read
}

TEST_F(ChildTest, TerminationEndsTheChildWithExitCodeOne) {
  ChildProcess child = start_subcommand("daemon");
  EXPECT_FALSE(child.try_wait().value().has_value());
  ASSERT_TRUE(child.terminate());
  EXPECT_EQ(child.wait().value(), 1);
  EXPECT_FALSE(running(child.id()));
}

TEST_F(ChildTest, LettingGoLeavesTheChildRunning) {
  ProcessId id = -1;
  {
    ChildProcess child = start_subcommand("daemon");
    id = child.id();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(running(id));
  end_process(id);
}

TEST_F(ChildTest, AMissingProgramFailsToStart) {
  auto child = start_hidden({.program = home() / "missing.exe", .arguments = {}});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

TEST_F(ChildTest, PipesCarryTheAnswerAndAWhole64KiBFitsWithNobodyReading) {
  const std::string answer(kPipeBufferBytes, 'x');
  write("desktop-status.json", json{{"stdout", answer}}.dump());
  ChildProcess child = start_subcommand("desktop-status", StdStream::pipe);
  std::optional<int> status;
  test_support::eventually(
      [&] {
        status = child.try_wait().value();
        return status.has_value();
      },
      std::chrono::seconds(20));
  ASSERT_EQ(status, 0) << "the child blocked on a full pipe";
  std::optional<Pipe> output = child.take_output();
  ASSERT_TRUE(output);
  auto read = read_to_end(*output);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read.value() == answer);
}

// The answer is read while the request is still being written: a megabyte each way would fill
// both pipes if the two were done one after the other.
TEST_F(ChildTest, WritesAndReadsAtOnce) {
  write("card-rpc.json",
        json{{"stdout", std::string(1024 * 1024, 'a')}, {"answer_before_reading", true}}.dump());
  auto started = start_hidden({.program = kStandin,
                               .arguments = {"--home", path_to_utf8(home()), "desktop-card-rpc"},
                               .input = StdStream::pipe,
                               .output = StdStream::pipe});
  ASSERT_TRUE(started);
  ChildProcess child = std::move(started).value();
  std::optional<Pipe> output = child.take_output();
  auto answer =
      write_all_and_read_to_end(*child.take_input(), std::string(1024 * 1024, 'r'), *output);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer.value().size(), 1024u * 1024u);
  EXPECT_EQ(child.wait().value(), 0);
}

// The stand-in answers and leaves a helper of its own holding its output, as a store program
// that starts a process with inheritance on does: a read with limits ends all the same.
struct LimitedReadCase {
  const char* name;
  std::function<ReadLimits(ChildProcess&)> limits;
  std::optional<std::errc> expected_error;  // none: the answer is read
};

void PrintTo(const LimitedReadCase& c, std::ostream* out) {
  *out << c.name;
}

class LimitedRead : public StandinHome, public ::testing::WithParamInterface<LimitedReadCase> {};

TEST_P(LimitedRead, EndsWithinItsLimitsWhileAHelperHoldsTheOutput) {
  const LimitedReadCase& c = GetParam();
  write("desktop-status.json", json{{"stdout", "answer"}, {"holder_ms", 60'000}}.dump());
  ChildProcess child = start_subcommand("desktop-status", StdStream::pipe);
  ASSERT_EQ(child.wait().value(), 0);
  std::optional<Pipe> output = child.take_output();
  testing::expect_limited_read(*output, c.limits(child), c.expected_error, "answer");
  std::ifstream holders(home() / "holders.txt");
  ProcessId holder = 0;
  ASSERT_TRUE(holders >> holder);
  EXPECT_TRUE(running(holder)) << "the helper ended too soon";
  end_process(holder);
}

ReadLimits child_has_ended(ChildProcess&) {
  ReadLimits limits;
  limits.writer_ended = [] { return true; };
  return limits;
}

using testing::deadline_soon;
using testing::give_up_soon;

INSTANTIATE_TEST_SUITE_P(Limits, LimitedRead,
                         ::testing::Values(LimitedReadCase{.name = "writer_ended",
                                                           .limits = child_has_ended,
                                                           .expected_error = std::nullopt},
                                           LimitedReadCase{.name = "deadline",
                                                           .limits = deadline_soon,
                                                           .expected_error = std::errc::timed_out},
                                           LimitedReadCase{
                                               .name = "given_up",
                                               .limits = give_up_soon,
                                               .expected_error = std::errc::operation_canceled}),
                         test_support::case_name);

// A daemon started while a probe's pipe is open must not get a copy of the probe's write end, or
// the probe's output would never end while the daemon lives. Children started at the same time
// from several threads are where an inheritable handle would leak.
TEST_F(ChildTest, ChildrenStartedAtOnceInheritOnlyTheirOwnPipes) {
  std::vector<ProcessId> daemons;
  std::mutex daemons_mutex;
  std::atomic<bool> stop = false;
  std::string start_failure;  // the starter's, read after it is joined
  std::thread starter([&] {
    // Bounded: under a loaded machine each start may take a while.
    for (int started = 0; !stop && started < 40; ++started) {
      auto daemon = start_hidden({.program = kStandin,
                                  .arguments = {"--home", path_to_utf8(home()), "daemon"},
                                  .output = StdStream::null_device});
      if (!daemon) {
        start_failure = daemon.error().message();
        return;
      }
      const std::lock_guard lock(daemons_mutex);
      daemons.push_back(daemon.value().id());
    }
  });
  auto end_daemons = [&] {
    stop = true;
    starter.join();
    for (const ProcessId id : daemons) end_process(id);
  };
  for (int probe = 0; probe < 10; ++probe) {
    ChildProcess child = start_subcommand("desktop-status", StdStream::pipe);
    // The reader owns the pipe: if the output never ends, the test fails instead of waiting on
    // it, and the reader goes with the process.
    auto output = std::make_shared<Pipe>(*child.take_output());
    std::promise<bool> read_promise;
    std::future<bool> read = read_promise.get_future();
    std::thread([output, done = std::move(read_promise)]() mutable {
      done.set_value(static_cast<bool>(read_to_end(*output)));
    }).detach();
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      end_daemons();
      FAIL() << "probe " << probe << " kept its output open past its end";
    }
    EXPECT_TRUE(read.get());
    EXPECT_EQ(child.wait().value(), 0);
  }
  end_daemons();
  EXPECT_EQ(start_failure, "");
}

class DaemonTest : public StandinHome {
 protected:
  // The daemon's record of the folder it was started in.
  std::optional<fs::path> started_in() const {
    try {
      const std::vector<json> calls = this->calls();
      if (calls.empty()) return std::nullopt;
      return path_from_utf8(calls.front()["cwd"].get<std::string>());
    } catch (const json::exception&) {
      return std::nullopt;  // a line still being written
    }
  }
};

// A daemon runs in the folder it is given, not in ours, which it would keep from being removed;
// the tray gives it the canonical data home, in its extended-length form.
TEST_F(DaemonTest, StartsInTheFolderItIsGiven) {
  const fs::path folder = home() / "run";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    fs::path directory;
  };
  for (const Case& c : {Case{.name = "plain", .directory = folder},
                        Case{.name = "canonical", .directory = canonical_path(folder).value()}}) {
    SCOPED_TRACE(c.name);
    fs::remove(home() / "standin-calls.jsonl");
    auto child = start_hidden({.program = kStandin,
                               .arguments = {"--home", path_to_utf8(home()), "daemon"},
                               .directory = c.directory,
                               .leave_job = true});
    ASSERT_TRUE(child) << child.error().message();
    const ProcessId id = child.value().id();
    ASSERT_TRUE(test_support::eventually([&] { return started_in().has_value(); },
                                         std::chrono::seconds(20), std::chrono::milliseconds(20)));
    EXPECT_TRUE(fs::equivalent(*started_in(), folder)) << path_to_utf8(*started_in());
    end_process(id);
  }
}

// A daemon leaves a job object the tray was started in when the job allows it, so closing that
// job does not end it; a job that does not allow it still gets its daemon, inside the job.
TEST_F(DaemonTest, LeavesTheTraysJobWhereTheJobAllows) {
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  ASSERT_TRUE(::AssignProcessToJobObject(job, ::GetCurrentProcess()));
  struct Case {
    const char* name;
    DWORD limit;
    BOOL in_job;
  };
  for (const Case& c :
       {Case{.name = "allowed", .limit = JOB_OBJECT_LIMIT_BREAKAWAY_OK, .in_job = FALSE},
        Case{.name = "refused", .limit = 0, .in_job = TRUE}}) {
    SCOPED_TRACE(c.name);
    limits.BasicLimitInformation.LimitFlags = c.limit;
    ASSERT_TRUE(
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    auto child = start_hidden({.program = kStandin,
                               .arguments = {"--home", path_to_utf8(home()), "daemon"},
                               .leave_job = true});
    ASSERT_TRUE(child) << child.error().message();
    const ProcessId id = child.value().id();
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
    BOOL in_job = !c.in_job;
    EXPECT_TRUE(process != nullptr && ::IsProcessInJob(process, job, &in_job));
    EXPECT_EQ(in_job, c.in_job);
    if (process != nullptr) ::CloseHandle(process);
    end_process(id);
  }
  ::CloseHandle(job);
}

}  // namespace
}  // namespace vellumar::tray::platform
