/*
 * Starts real system programs and checks the process and pipe layer against what those programs
 * and the kernel report. A typical test describes a command, starts it, takes the pipes out of the
 * child handle, reads them to the end and then waits for the exit status. The tests cover how a
 * child is set up, who reaps it and when its id may still be signalled, and exchanges over pipes
 * that could block. Helpers that read /proc or send signal 0 give a view of a process that does
 * not depend on its handle.
 */
#include "tray/platform/process.hpp"
#include "tests/support/case_name.hpp"

#include "tests/support/eventually.hpp"
#include "tray/platform/tests/bounded_read.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace vellumar::tray::platform {
namespace {

using ::testing::HasSubstr;

// Gone means reaped too: a zombie still answers kill(pid, 0).
bool process_gone(ProcessId pid) {
  // A failed call is not enough: kill also fails with EPERM, and then the process does exist.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// For tests that need the child to start; the one that expects a failure calls start_hidden
// itself.
ChildProcess start(Command command) {
  auto child = start_hidden(command);
  EXPECT_TRUE(child) << (child ? "" : child.error().message());
  return std::move(child).value();
}

// Failures come back as text in angle brackets, so a comparison with the expected output fails and
// shows the reason.
std::string read_all(std::optional<Pipe> pipe) {
  if (!pipe) return "<no pipe>";
  auto text = read_to_end(*pipe);
  return text ? text.value() : "<read failed: " + text.error().message() + ">";
}

TEST(StartHidden, PassesEveryArgumentVerbatimWithoutAShell) {
  // printf repeats its format until the arguments are used up, so six arguments after "[%s]" give
  // six bracketed pieces. The brackets make the empty last argument visible as "[]".
  ChildProcess child = start({.program = "/usr/bin/printf",
                              .arguments = {"[%s]", "a b", "$HOME", "; echo x", "*", "'q'", ""},
                              .output = StdStream::pipe});
  EXPECT_EQ(read_all(child.take_output()), "[a b][$HOME][; echo x][*]['q'][]");
  EXPECT_EQ(child.wait().value(), 0);
}

// The feed and the expected texts count only for streams that are pipes; for the null device they
// are left empty and not looked at.
struct StreamCase {
  const char* name;
  StdStream input;
  StdStream output;
  StdStream error;
  const char* script;
  std::string feed;  // written to a piped input
  std::string expected_output;
  std::string expected_error;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

class StreamsTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamsTest, ConnectsEachStreamToAPipeOrTheNullDevice) {
  const StreamCase& c = GetParam();
  ChildProcess child = start({.program = "/bin/sh",
                              .arguments = {"-c", c.script},
                              .input = c.input,
                              .output = c.output,
                              .error = c.error});
  std::optional<Pipe> input = child.take_input();
  // The handle must offer a pipe for exactly the streams that asked for one.
  ASSERT_EQ(input.has_value(), c.input == StdStream::pipe);
  if (input) {
    ASSERT_TRUE(write_all(*input, c.feed));
    // cat ends only at the end of its input. Without this close it would wait for more while the
    // test waits for the end of its output.
    input->close();
  }
  std::optional<Pipe> output = child.take_output();
  std::optional<Pipe> error = child.take_error();
  ASSERT_EQ(output.has_value(), c.output == StdStream::pipe);
  ASSERT_EQ(error.has_value(), c.error == StdStream::pipe);
  // The two streams are drained one after the other. That works because the scripts write only a
  // few bytes to each; a child that filled the error pipe meanwhile would block, and its output
  // would never end.
  if (output) {
    EXPECT_EQ(read_all(std::move(output)), c.expected_output);
  }
  if (error) {
    EXPECT_EQ(read_all(std::move(error)), c.expected_error);
  }
  EXPECT_EQ(child.wait().value(), 0);
}

// The scripts turn the success of a write into something a pipe can show. In
// "error_null_is_discarded" the word "written" appears only if the write to the error stream
// succeeded, and in "output_null_accepts_writes" a failed write would put "failed" into the piped
// error stream. With a null input, cat meets the end at once and only "end" is left.
INSTANTIATE_TEST_SUITE_P(Modes, StreamsTest,
                         ::testing::Values(StreamCase{.name = "input_piped",
                                                      .input = StdStream::pipe,
                                                      .output = StdStream::pipe,
                                                      .error = StdStream::null_device,
                                                      .script = "cat",
                                                      .feed = "hello\nworld",
                                                      .expected_output = "hello\nworld",
                                                      .expected_error = ""},
                                           StreamCase{.name = "input_null_reads_nothing",
                                                      .input = StdStream::null_device,
                                                      .output = StdStream::pipe,
                                                      .error = StdStream::null_device,
                                                      .script = "cat; echo end",
                                                      .feed = "",
                                                      .expected_output = "end\n",
                                                      .expected_error = ""},
                                           StreamCase{.name = "error_piped_apart_from_output",
                                                      .input = StdStream::null_device,
                                                      .output = StdStream::pipe,
                                                      .error = StdStream::pipe,
                                                      .script = "echo out; echo err >&2",
                                                      .feed = "",
                                                      .expected_output = "out\n",
                                                      .expected_error = "err\n"},
                                           StreamCase{.name = "error_null_is_discarded",
                                                      .input = StdStream::null_device,
                                                      .output = StdStream::pipe,
                                                      .error = StdStream::null_device,
                                                      .script = "echo err >&2 && echo written",
                                                      .feed = "",
                                                      .expected_output = "written\n",
                                                      .expected_error = ""},
                                           StreamCase{.name = "output_null_accepts_writes",
                                                      .input = StdStream::null_device,
                                                      .output = StdStream::null_device,
                                                      .error = StdStream::pipe,
                                                      .script = "echo out || echo failed >&2",
                                                      .feed = "",
                                                      .expected_output = "",
                                                      .expected_error = ""}),
                         test_support::case_name);

TEST(StartHidden, AMissingProgramFailsToStart) {
  auto child = start_hidden({.program = "/nonexistent/vellumar-missing", .arguments = {}});
  ASSERT_FALSE(child);
  // The missing program must be reported by the start itself, not later as an exit status of some
  // child.
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

// A descriptor of ours that is not close-on-exec (as a socket of a library may be) must still not
// reach the child. /usr/bin/test looks at its own descriptor table without opening anything.
TEST(StartHidden, ChildInheritsNoDescriptorButItsStandardStreams) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  // An inherited descriptor keeps its number, so the number used here is the one to look for in
  // the child. /proc/self is resolved by the child and so means its own table; test -e exits with
  // 0 if the entry exists.
  const auto has_descriptor = [](int descriptor) {
    ChildProcess child = start({.program = "/usr/bin/test",
                                .arguments = {"-e", "/proc/self/fd/" + std::to_string(descriptor)},
                                .output = StdStream::pipe});
    return child.wait().value() == 0;
  };
  EXPECT_TRUE(has_descriptor(0));  // the check itself works
  EXPECT_TRUE(has_descriptor(1));
  EXPECT_FALSE(has_descriptor(socket));
  EXPECT_FALSE(has_descriptor(file));
  ::close(socket);
  ::close(file);
}

// Fields 6 and 7 of /proc/PID/stat: the session and the controlling terminal.
std::pair<long, long> session_and_terminal(const std::string& stat) {
  // The second field is the program's name in parentheses, which may itself contain spaces or
  // parentheses, so the fields are counted from the last ')'. In "42 (cat) R 1 42 42 0" the
  // reading starts at "R", two characters further on, and gives session 42 and terminal 0.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long parent = 0;
  long group = 0;
  long session = 0;
  long terminal = 0;
  fields >> state >> parent >> group >> session >> terminal;
  return {session, terminal};
}

TEST(StartHidden, TheChildRunsInASessionOfItsOwnWithoutATerminal) {
  ChildProcess child =
      start({.program = "/bin/cat", .arguments = {"/proc/self/stat"}, .output = StdStream::pipe});
  // cat prints the stat line of its own process, so the text describes the child as it was while
  // running.
  const std::string stat = read_all(child.take_output());
  ASSERT_EQ(child.wait().value(), 0);
  const auto [session, terminal] = session_and_terminal(stat);
  // A session carries the id of the process that began it, so equal ids show that the child leads
  // the session and did not merely join one.
  EXPECT_EQ(session, child.id());
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  // The kernel reports 0 here for a process without a controlling terminal.
  EXPECT_EQ(terminal, 0);
}

// A daemon gets a working folder of its own, so that it does not hold on to ours; without one a
// child works where we do.
TEST(StartHidden, TheChildWorksInTheFolderItIsGiven) {
  struct Case {
    const char* name;
    std::filesystem::path directory;
    std::filesystem::path expected;
  };
  for (const Case& c :
       {Case{.name = "given", .directory = "/usr/bin", .expected = "/usr/bin"},
        Case{.name = "ours", .directory = {}, .expected = std::filesystem::current_path()}}) {
    SCOPED_TRACE(c.name);
    ChildProcess child = start({.program = "/bin/pwd",
                                .arguments = {"-P"},
                                .output = StdStream::pipe,
                                .directory = c.directory});
    // pwd -P prints the path with links resolved, so the expected folder has to be resolved as
    // well; either folder may be reached through a link.
    EXPECT_EQ(read_all(child.take_output()),
              std::filesystem::canonical(c.expected).string() + "\n");
    EXPECT_EQ(child.wait().value(), 0);
  }
}

TEST(ChildProcess, ReportsTheExitStatus) {
  ChildProcess child = start({.program = "/bin/sh", .arguments = {"-c", "exit 3"}});
  EXPECT_EQ(child.wait().value(), 3);
  EXPECT_EQ(child.try_wait().value(), 3);  // kept once read
}

TEST(ChildProcess, PollsWithoutWaitingAndTerminates) {
  ChildProcess child = start({.program = "/bin/sleep", .arguments = {"30"}});
  auto running = child.try_wait();
  ASSERT_TRUE(running);
  // The result has two layers: the outer one says whether the poll worked, the inner one stays
  // empty while the child runs.
  EXPECT_FALSE(running.value().has_value());
  ASSERT_TRUE(child.terminate());
  // A child ended by a signal is reported as 128 plus the signal's number, as shells do it:
  // SIGKILL is 9, which makes 137.
  EXPECT_EQ(child.wait().value(), 128 + SIGKILL);
  EXPECT_TRUE(process_gone(child.id()));
  EXPECT_FALSE(child.terminate());  // never signals a reaped id
}

// Running and not a zombie, by field 3 of /proc/PID/stat: a killed process whose parent does not
// reap it still answers kill(pid, 0).
bool still_running(ProcessId pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // Once the process has been reaped its stat file cannot be opened, and the line stays empty.
  if (stat.empty()) return false;
  const char state = stat[stat.rfind(')') + 2];
  // Z is a zombie and X a dead process; the other states, sleeping among them, count as running.
  return state != 'Z' && state != 'X';
}

// cat ends only when its input closes, which the test holds open past the handle's end: the child
// must outlive the handle, and once it ends nobody else is left to reap it.
TEST(ChildProcess, LettingGoOfARunningChildLeavesItRunningAndReapsItWhenItEnds) {
  ProcessId pid = -1;
  std::optional<Pipe> input;
  {
    ChildProcess child = start({.program = "/bin/cat", .arguments = {}, .input = StdStream::pipe});
    pid = child.id();
    // The pipe is taken out of the handle so that it outlives the block; closed along with the
    // handle, it would end cat too early.
    input = child.take_input();
    ChildProcess moved = std::move(child);  // only the last owner lets go
    // The emptied handle never waits for "any child", which would reap another owner's.
    ChildProcess other = start({.program = "/bin/true", .arguments = {}});
    // Waits until the other child has ended but, through WNOWAIT, leaves it to be reaped. From
    // here on a wait for any child would succeed at once and take its status, which is the mistake
    // the next lines look for. The loop repeats the call if it fails, as when a signal interrupts
    // it.
    while (::waitid(P_PID, static_cast<id_t>(other.id()), nullptr, WEXITED | WNOWAIT) != 0) {
    }
    EXPECT_FALSE(child.try_wait());
    EXPECT_FALSE(child.wait());
    // The status is still there, so the emptied handle took nothing.
    EXPECT_EQ(other.wait().value(), 0);
  }
  // Gives a child that was wrongly ended with its handle time to disappear before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(still_running(pid));
  input->close();
  EXPECT_TRUE(
      test_support::eventually([pid] { return process_gone(pid); }, std::chrono::seconds(20)))
      << "the child was left a zombie";
}

// A process that is not (or no longer) our child, as when something else has reaped ours: the
// failed wait must leave the handle unable to signal that id, which may belong to anyone by now.
TEST(ChildProcess, AnIdThatIsNotOurChildIsNeverSignalled) {
  // The shell starts sleep in the background, prints its id and exits, which leaves a running
  // process that is not our child. Its output goes to /dev/null because it would otherwise hold
  // the pipe open, and reading the id would last the full 30 seconds.
  ChildProcess shell = start({.program = "/bin/sh",
                              .arguments = {"-c", "sleep 30 >/dev/null & echo $!"},
                              .output = StdStream::pipe});
  const NativeHandle grandchild = std::stoi(read_all(shell.take_output()));
  ASSERT_EQ(shell.wait().value(), 0);
  {
    // A handle made straight from the id, with no pipes, as if the process had been started here.
    ChildProcess foreign(grandchild, std::nullopt, std::nullopt, std::nullopt);
    auto status = foreign.wait();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::no_child_process);
    EXPECT_FALSE(foreign.terminate());
  }
  // Checked after the handle is gone, so it covers the refused terminate as well as the handle's
  // destruction.
  EXPECT_TRUE(still_running(grandchild));
  ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

TEST(Pipes, AChildCanWriteAWhole64KiBAnswerWithNobodyReading) {
  ChildProcess child = start({.program = "/usr/bin/head",
                              .arguments = {"-c", std::to_string(kPipeBufferBytes), "/dev/zero"},
                              .output = StdStream::pipe});
  std::optional<int> status;
  // Only polls and does not read: head can end only if the pipe takes in the whole answer.
  test_support::eventually(
      [&] {
        status = child.try_wait().value();
        return status.has_value();
      },
      std::chrono::seconds(20));
  ASSERT_EQ(status, 0) << "the child blocked on a full pipe";
  // The bytes stay in the pipe after their writer has ended, so the answer can still be read in
  // full.
  EXPECT_EQ(read_all(child.take_output()).size(), static_cast<std::size_t>(kPipeBufferBytes));
}

TEST(Pipes, WritingToAChildThatHasGoneIsAnErrorNotASignal) {
  ChildProcess child = start({.program = "/bin/true", .arguments = {}, .input = StdStream::pipe});
  std::optional<Pipe> input = child.take_input();
  // Waiting first makes sure that the reader has gone before the first byte is written.
  ASSERT_EQ(child.wait().value(), 0);
  // By default such a write raises SIGPIPE, which would end the test program; getting as far as
  // the checks below shows that it did not.
  auto written = write_all(*input, std::string(256 * 1024, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

// cat answers while it reads: writing the whole megabyte before reading would fill both pipes
// and block the child and us for good.
TEST(Pipes, WritesAndReadsAtOnceSoLargeExchangesCannotDeadlock) {
  ChildProcess child = start({.program = "/bin/cat",
                              .arguments = {},
                              .input = StdStream::pipe,
                              .output = StdStream::pipe});
  std::string request(1024 * 1024, '\0');
  // The letters repeat every 26 bytes, which divides no power of two, so a lost or swapped block
  // would show. Without one block of 4096 bytes, for example, the letters after the gap would be
  // off by 4096 % 26 = 14.
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>('a' + i % 26);
  std::optional<Pipe> output = child.take_output();
  // The input is handed over with the call, which has to close it after the last byte: cat does
  // not end before that, and the answer would have no end.
  auto answer = write_all_and_read_to_end(*child.take_input(), request, *output);
  ASSERT_TRUE(answer) << answer.error().message();
  // Compared as a plain condition, so a failure does not print two megabytes of text.
  EXPECT_TRUE(answer.value() == request);
  EXPECT_EQ(child.wait().value(), 0);
}

// The child takes one byte, answers and ends: the rest of the request cannot be delivered, which
// is an error (not a signal that ends us), and the child is still reaped normally.
TEST(Pipes, ExchangeWithAChildThatClosesItsInputEarlyIsAnError) {
  ChildProcess child = start({.program = "/bin/sh",
                              .arguments = {"-c", "head -c 1 >/dev/null; echo early"},
                              .input = StdStream::pipe,
                              .output = StdStream::pipe});
  std::optional<Pipe> output = child.take_output();
  // A megabyte is far more than the pipe's 64 KiB, so part of the request is still unsent when the
  // child ends. A short request could fit into the buffer and look delivered.
  auto answer =
      write_all_and_read_to_end(*child.take_input(), std::string(1024 * 1024, 'x'), *output);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), std::errc::broken_pipe);
  EXPECT_EQ(child.wait().value(), 0);
}

TEST(Pipes, ExchangeWithAnEmptyRequestClosesTheInputAtOnce) {
  ChildProcess child = start({.program = "/bin/sh",
                              .arguments = {"-c", "cat; echo done"},
                              .input = StdStream::pipe,
                              .output = StdStream::pipe});
  std::optional<Pipe> output = child.take_output();
  // Even with nothing to write the input must be closed, or cat would go on waiting and "done"
  // would never be printed.
  auto answer = write_all_and_read_to_end(*child.take_input(), "", *output);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value(), "done\n");
  EXPECT_EQ(child.wait().value(), 0);
}

// A read that must not hang on whoever else holds a child's output open.
struct LimitedReadCase {
  const char* name;
  const char* script;
  // Given the child; the limits of the read.
  std::function<ReadLimits(ChildProcess&)> limits;
  std::string expected_output;  // when the read succeeds
  std::optional<std::errc> expected_error;
};

void PrintTo(const LimitedReadCase& c, std::ostream* out) {
  *out << c.name;
}

class LimitedRead : public ::testing::TestWithParam<LimitedReadCase> {};

TEST_P(LimitedRead, EndsWithinItsLimitsWhileTheOutputIsStillHeld) {
  const LimitedReadCase& c = GetParam();
  ChildProcess child =
      start({.program = "/bin/sh", .arguments = {"-c", c.script}, .output = StdStream::pipe});
  // The child leads its own session and so its own process group, whose id equals the child's. The
  // negative id further down therefore reaches a sleep left behind by the shell as well.
  const auto group = static_cast<pid_t>(child.id());
  std::optional<Pipe> output = child.take_output();
  // The limits may refer to the child, so the handle has to stay in place until the read is over.
  testing::expect_limited_read(*output, c.limits(child), c.expected_error, c.expected_output);
  // The child runs in a session of its own, and whatever it started with it.
  ::kill(-group, SIGKILL);
  (void)child.wait();
}

// Sets no deadline: the read is to end because the child has, even if a helper still holds the
// pipe. The poll may reap the child, but the handle keeps the status, so a later wait still gets
// an answer. The limits hold a reference to the child and must not outlive it.
ReadLimits ended_when_child_ends(ChildProcess& child) {
  ReadLimits limits;
  limits.writer_ended = [&child] { return child.try_wait().value().has_value(); };
  return limits;
}

using testing::deadline_soon;
using testing::give_up_soon;

// The first and last rows run the same script, whose shell exits at once and leaves sleep holding
// the pipe. Told that the child has ended, the read returns the answer; given only a deadline, it
// fails with timed_out and "answer" is not handed back. In the middle rows exec turns the shell
// itself into sleep, so there it is the child that keeps running.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitedRead,
    ::testing::Values(LimitedReadCase{.name = "child_ended_helper_holds",
                                      .script = "sleep 60 & echo answer",
                                      .limits = ended_when_child_ends,
                                      .expected_output = "answer\n",
                                      .expected_error = std::nullopt},
                      LimitedReadCase{.name = "child_still_writing_past_deadline",
                                      .script = "echo partial; exec sleep 60",
                                      .limits = deadline_soon,
                                      .expected_output = "",
                                      .expected_error = std::errc::timed_out},
                      LimitedReadCase{.name = "given_up_while_child_runs",
                                      .script = "echo partial; exec sleep 60",
                                      .limits = give_up_soon,
                                      .expected_output = "",
                                      .expected_error = std::errc::operation_canceled},
                      LimitedReadCase{.name = "helper_holds_past_deadline",
                                      .script = "sleep 60 & echo answer",
                                      .limits = deadline_soon,
                                      .expected_output = "",
                                      .expected_error = std::errc::timed_out}),
    test_support::case_name);

TEST(Pipes, PipesAreMadeWithA64KiBBuffer) {
  ChildProcess child = start({.program = "/bin/true", .arguments = {}, .output = StdStream::pipe});
  std::optional<Pipe> output = child.take_output();
  // The size belongs to the pipe as a whole, so asking at the read end is enough.
  EXPECT_EQ(::fcntl(static_cast<int>(output->native()), F_GETPIPE_SZ), kPipeBufferBytes);
  EXPECT_EQ(child.wait().value(), 0);
}

}  // namespace
}  // namespace vellumar::tray::platform
