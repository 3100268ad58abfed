#include "tray/desktop/cli.hpp"
#include "tests/support/case_name.hpp"

#include "tests/standin/standin_home.hpp"
#include "tests/support/eventually.hpp"
#include "tray/platform/native_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

namespace vellumar::tray::desktop {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::kStandin;
using testing::process_gone;
using testing::read_lines;
using testing::StandinTest;
using testing::write_text;

// The system's own text for a program that is not there, in its own words on each system.
std::string missing_program_error(const std::filesystem::path& folder) {
  // Makes the same failing start as the code under test, with the same folder and file name as the
  // callers, so a message that names the path matches too. If the start succeeds, the marker text
  // makes the comparison fail.
  auto started = platform::start_hidden({.program = folder / "missing", .arguments = {}});
  return started ? "<started>" : started.error().message();
}

// StandinTest supplies the home and the log of calls; this class adds the means to script an
// answer and to make a call that is expected to succeed.
class CardRpc : public StandinTest {
 protected:
  CliPaths paths() const { return {.program = kStandin, .home = home(), .config = std::nullopt}; }

  // Makes the stand-in answer every card call with this output and exit status.
  void answer_with(const std::string& output, int exit_status = 0) const {
    write_text(home() / "card-rpc.json",
               json{{"stdout", output}, {"exit_status", exit_status}}.dump());
  }

  json call(const json& request) const {
    auto result = card_rpc(paths(), request);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    // The marker lets the test run on after the recorded failure without reading a value that is
    // not there.
    return result ? result.value() : json("<failed>");
  }
};

TEST_F(CardRpc, PassesTheSettingsPathFirstOnlyWhenThereIsOne) {
  // The test writes no such file; the path only has to turn up among the child's arguments.
  const std::filesystem::path config = home() / "config.toml";
  ASSERT_TRUE(card_rpc({.program = kStandin, .home = home(), .config = config},
                       json{{"op", "type_list"}, {"vault", "v"}}));
  ASSERT_TRUE(card_rpc(paths(), json{{"op", "type_list"}, {"vault", "v"}}));
  // The new variable hides the fixture's method of the same name even in its own initialiser,
  // hence the explicit this.
  const auto calls = this->calls();
  ASSERT_EQ(calls.size(), 2u);
  // Comparing whole lists pins the order as well: options first, the operation last.
  EXPECT_EQ(calls[0]["args"],
            json({"--config", config.string(), "--home", home().string(), "desktop-card-rpc"}));
  EXPECT_EQ(calls[1]["args"], json({"--home", home().string(), "desktop-card-rpc"}));
}

TEST_F(CardRpc, TheChildReceivesTheRequestCompactWithMembersSorted) {
  answer_with(R"({"result":null})");
  // The members are given unsorted and with spaces. nlohmann's json keeps object members sorted by
  // key, so "body" comes out before "fields" and "title".
  call(json::parse(R"({"vault": "v 1", "op": "put",
                       "content": {"title": "T", "fields": [{"name": "n", "id": "1"}], "body": "\n"}})"));
  // In a raw string \n is a backslash and an n, the JSON escape, so the request fills one line and
  // read_lines gives one entry.
  EXPECT_THAT(
      read_lines(home() / "card-requests.jsonl"),
      ElementsAre(R"({"content":{"body":"\n","fields":[{"id":"1","name":"n"}],"title":"T"},)"
                  R"("op":"put","vault":"v 1"})"));
}

struct AnswerCase {
  const char* name;
  std::string output;
  json result;
};

// GoogleTest finds this function through the argument's namespace and prints the case name instead
// of the struct's content.
void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

// The parameter comes from WithParamInterface because TestWithParam would add a second
// ::testing::Test base beside the one the fixture already has.
class CardRpcAnswers : public CardRpc, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CardRpcAnswers, TakesTheResultMemberOrNull) {
  answer_with(GetParam().output);
  EXPECT_EQ(call(json{{"op", "list"}, {"vault", "v"}}), GetParam().result);
}

// Valid JSON that is not an object, or an object without "result", still succeeds and gives null.
// For example [{"result":5}] is an array, so the 5 inside it is not looked at. A caller therefore
// cannot tell a missing member from an explicit null.
INSTANTIATE_TEST_SUITE_P(
    Outputs, CardRpcAnswers,
    ::testing::Values(
        AnswerCase{.name = "number", .output = R"({"result":5})", .result = 5},
        AnswerCase{.name = "object_with_whitespace_around",
                   .output = " \n{\"result\":{\"b\":1,\"a\":[]}}\n ",
                   .result = json{{"a", json::array()}, {"b", 1}}},
        AnswerCase{
            .name = "result_null", .output = R"({"result":null,"other":1})", .result = nullptr},
        AnswerCase{.name = "array", .output = R"([{"result":5}])", .result = nullptr},
        AnswerCase{.name = "member_missing", .output = R"({"other":5})", .result = nullptr},
        AnswerCase{.name = "empty_object", .output = "{}", .result = nullptr},
        AnswerCase{.name = "text", .output = R"("result")", .result = nullptr}),
    test_support::case_name);

// Carries an exit status, unlike AnswerCase, since a call can fail by the status as well as by the
// text.
struct FailureCase {
  const char* name;
  std::string output;
  int exit_status;
  const char* error;  // empty: any text (the JSON reader's own)
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class CardRpcFailures : public CardRpc, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CardRpcFailures, FailsWithTheReason) {
  answer_with(GetParam().output, GetParam().exit_status);
  auto result = card_rpc(paths(), json{{"op", "list"}, {"vault", "v"}});
  ASSERT_FALSE(result);
  if (*GetParam().error != '\0') {
    EXPECT_EQ(result.error().text(), GetParam().error);
  }
}

// The exit status outranks the output: status 3 fails although {"result":5} alone would give 5.
// With status 0 the output must be exactly one JSON value. nlohmann's parser skips a byte order
// mark by itself, so refusing one takes a check of its own. The nested case has 600 arrays inside
// one object, 601 levels in all.
INSTANTIATE_TEST_SUITE_P(
    Outputs, CardRpcFailures,
    ::testing::Values(
        FailureCase{.name = "exit_status_3_with_a_valid_answer",
                    .output = R"({"result":5})",
                    .exit_status = 3,
                    .error = "Card operation denied or unavailable"},
        FailureCase{.name = "not_json", .output = "denied", .exit_status = 0, .error = ""},
        FailureCase{.name = "two_json_values",
                    .output = R"({"result":1} {"result":2})",
                    .exit_status = 0,
                    .error = ""},
        FailureCase{.name = "no_output", .output = "", .exit_status = 0, .error = ""},
        FailureCase{.name = "byte_order_mark",
                    .output = "\xEF\xBB\xBF{\"result\":5}",
                    .exit_status = 0,
                    .error = ""},
        // Too deep to be written again without risk to the writer's stack.
        FailureCase{.name = "nested_too_deep",
                    .output = "{\"result\":" + std::string(600, '[') + std::string(600, ']') + "}",
                    .exit_status = 0,
                    .error = ""}),
    test_support::case_name);

TEST_F(CardRpc, AProgramThatCannotStartIsASystemError) {
  // No child ever reads this request, so an empty object will do. The system's message is the
  // error text itself here, while start_daemon puts a sentence of its own above it.
  auto result = card_rpc({.program = home() / "missing", .home = home(), .config = std::nullopt},
                         json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), missing_program_error(home()));
}

// The stand-in writes its whole answer before it reads the request; with both larger than a pipe
// buffer, writing the request first and reading afterwards would wait on each other for ever.
TEST_F(CardRpc, ALargeRequestAndALargeAnswerDoNotBlockEachOther) {
  // 512 KiB in each direction, well above the 64 KiB a Linux pipe holds by default.
  const std::string big(512 * 1024, 'x');
  write_text(
      home() / "card-rpc.json",
      json{{"stdout", json{{"result", big}}.dump()}, {"answer_before_reading", true}}.dump());
  EXPECT_EQ(call(json{{"op", "put"}, {"vault", "v"}, {"content", big}}), big);
  // Checks the request's side too: a call that stopped writing once the answer was in could return
  // the right result for a request cut short.
  EXPECT_EQ(read_lines(home() / "card-requests.jsonl").at(0),
            R"({"content":")" + big + R"(","op":"put","vault":"v"})");
}

// A store program whose helper keeps the output open: the call ends with the program, not with
// the helper, and the dashboard's stop, which waits for the call, is not held up either.
TEST_F(CardRpc, AHelperHoldingTheOutputDoesNotHoldTheCall) {
  // The helper holds the output for 60 seconds, so the limit of 10 seconds below tells the two
  // behaviours apart: a call that waited for the end of the output would take about a minute.
  write_text(home() / "card-rpc.json",
             json{{"stdout", R"({"result":7})"}, {"holder_ms", 60'000}}.dump());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call(json::object()), 7);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const std::vector<std::string> holders = read_lines(home() / "holders.txt");
  ASSERT_EQ(holders.size(), 1u);
  // Shows that the case really arose; with the helper already gone, a quick return would prove
  // nothing.
  EXPECT_FALSE(process_gone(std::stoi(holders[0]))) << "the helper ended too soon";
  testing::end_process(std::stoi(holders[0]));
}

TEST_F(CardRpc, RunsTheSixCardOperationsAgainstTheStandin) {
  const json types = call({{"op", "type_list"}, {"vault", "v"}});
  ASSERT_TRUE(types.is_array());
  EXPECT_EQ(types[0]["id"], "note");

  const json field = {{"id", "f1"}, {"name", "Site"}, {"kind", "url"}, {"value", "https://x"}};
  // nlohmann reads a braced list as an object only when each item is a pair led by a string. The
  // outer list is therefore an object, while {field} becomes an array of one field.
  const json created = call({{"op", "card_create"},
                             {"vault", "v"},
                             {"title", "First"},
                             {"body", "notes"},
                             {"card_type", "note"},
                             {"fields", {field}}});
  const json id = created["id"];
  // Fatal, because the steps that follow address the card by this id.
  ASSERT_TRUE(id.is_string());

  const json listed = call({{"op", "list"}, {"vault", "v"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["title"], "First");
  EXPECT_EQ(listed[0]["kind"], "card");

  // Editing means reading the card, changing one member and sending the whole card back as
  // "content".
  json card = call({{"op", "read"}, {"vault", "v"}, {"asset", id}});
  EXPECT_EQ(card["fields"], json::array({field}));
  card["title"] = "Renamed";
  call({{"op", "put"}, {"vault", "v"}, {"asset", id}, {"content", card}});
  EXPECT_EQ(call({{"op", "read"}, {"vault", "v"}, {"asset", id}})["title"], "Renamed");

  // The check below looks at the last entry, so it relies on a new type being listed after the
  // existing ones.
  call({{"op", "type_create"}, {"vault", "v"}, {"name", "Site"}, {"fields", {field}}});
  EXPECT_EQ(call({{"op", "type_list"}, {"vault", "v"}}).back()["name"], "Site");

  // Goes to card_rpc directly because a failure is wanted here, and call would record it as a test
  // failure.
  EXPECT_FALSE(card_rpc(paths(), json{{"op", "read"}, {"vault", "v"}, {"asset", "none"}}));
}

// Four card calls run at once on the dashboard's pool, each with its own child.
TEST_F(CardRpc, ConcurrentCallsEachGetTheirOwnAnswer) {
  std::vector<std::future<core::Result<json>>> calls;
  for (int i = 0; i < 4; ++i) {
    // The async policy forces a thread for each call; the default one may put the work off until
    // get, which would run the calls one after another. The index is captured by value because the
    // loop changes it.
    calls.push_back(std::async(std::launch::async, [this, i] {
      return card_rpc(paths(), json{{"op", "card_create"},
                                    {"vault", "v"},
                                    {"title", "card " + std::to_string(i)},
                                    {"body", nullptr},
                                    {"card_type", "note"},
                                    {"fields", json::array()}});
    }));
  }
  for (auto& pending : calls) {
    auto result = pending.get();
    ASSERT_TRUE(result) << result.error().text();
  }
  // All four cards are there, so no child lost another's write to the shared home.
  EXPECT_EQ(call({{"op", "list"}, {"vault", "v"}}).size(), 4u);
}

// A card child whose caller gave up (a write failed, the browser went away) may be in the middle
// of writing the store: letting go of it must leave it to finish, and it must not stay a zombie.
TEST_F(CardRpc, ACardChildLetGoWhileRunningFinishesItsWorkAndIsReaped) {
  // Started by hand, since card_rpc would not return while the child still waits for its request.
  platform::Command command = cli_command(kStandin, home(), std::nullopt, "desktop-card-rpc");
  command.input = platform::StdStream::pipe;
  command.output = platform::StdStream::pipe;
  auto started = platform::start_hidden(command);
  ASSERT_TRUE(started);
  // Taken out before the child object is given up. While this end stays open and unwritten the
  // child has no request to act on, so it is still running when it is let go.
  std::optional<platform::Pipe> input = started.value().take_input();
  const platform::ProcessId pid = started.value().id();
  { platform::ChildProcess let_go = std::move(started).value(); }

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(process_gone(pid)) << "letting go ended the child";
  const json request = {{"op", "card_create"}, {"vault", "v"},        {"title", "kept"},
                        {"body", nullptr},     {"card_type", "note"}, {"fields", json::array()}};
  ASSERT_TRUE(platform::write_all(*input, request.dump()));
  // Gives the child its end of input; a reader that reads to the end would otherwise wait on.
  input->close();

  // Nothing in the test waits for the child, so it can only vanish if letting go also arranged for
  // its exit status to be collected.
  EXPECT_TRUE(
      test_support::eventually([pid] { return process_gone(pid); }, std::chrono::seconds(20)))
      << "the child was left a zombie";
  const auto listed = call({{"op", "list"}, {"vault", "v"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], "kept");
}

class Daemon : public StandinTest {};

TEST_F(Daemon, StartsTheDaemonWithTheArgumentsAndLeavesItRunning) {
  const std::filesystem::path config = home() / "config.toml";
  auto daemon = start_daemon({.program = kStandin, .home = home(), .config = config});
  ASSERT_TRUE(daemon) << daemon.error().text();
  platform::ChildProcess child = std::move(daemon).value();
  // None of the daemon's streams is a pipe to the tray; a pipe that nobody reads would fill up and
  // block the daemon.
  EXPECT_FALSE(child.take_input() || child.take_output() || child.take_error());

  // The stand-in records its arguments as it starts.
  test_support::eventually([this] { return !calls().empty(); }, std::chrono::seconds(20));
  // The outcome of the wait above is not looked at, so a timeout shows here as a size of 0.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0]["args"],
            json({"--config", config.string(), "--home", home().string(), "daemon"}));
  // In the data home, not in the folder the tray was started in, which it would keep in use.
  EXPECT_TRUE(std::filesystem::equivalent(
      platform::path_from_utf8(calls()[0]["cwd"].get<std::string>()), home()))
      << calls()[0]["cwd"];
  EXPECT_FALSE(child.try_wait().value().has_value());

  // The reaper only waits: the daemon ends from outside, and then the reaper returns.
  const platform::ProcessId pid = child.id();
  // The thread takes over the child, which is why the id was copied first and child is not used
  // again.
  std::thread reaper(reap_child, std::move(child));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(process_gone(pid));
  // This has to come before the join: the reaper returns only after the daemon has ended, so the
  // other order would wait for ever.
  testing::end_process(pid);
  reaper.join();
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(Daemon, AStartFailureSaysSoWithTheSystemErrorBeneath) {
  auto daemon =
      start_daemon({.program = home() / "missing", .home = home(), .config = std::nullopt});
  ASSERT_FALSE(daemon);
  // The chain runs from the outermost message to its cause.
  EXPECT_THAT(daemon.error().chain(),
              ElementsAre("Could not start Vellumar daemon", missing_program_error(home())));
}

class ProbeChildGuard : public StandinTest {
 protected:
  platform::ChildProcess start_daemon_child() const {
    // The daemon runs until something ends it, so its end can be put down to the guard.
    auto child = platform::start_hidden(cli_command(kStandin, home(), std::nullopt, "daemon"));
    EXPECT_TRUE(child);
    return std::move(child).value();
  }
};

TEST_F(ProbeChildGuard, ReleasingAGuardThatHoldsTheChildEndsIt) {
  platform::ProcessId pid = -1;
  {
    ProbeChild guard(start_daemon_child());
    pid = guard.child().id();
  }
  // Checked once without polling, so the guard must have ended and collected the child before its
  // destructor returned.
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ProbeChildGuard, TakingTheChildOutDisarmsTheGuard) {
  // Declared outside the block so that the child outlives the guard.
  std::optional<platform::ChildProcess> child;
  {
    ProbeChild guard(start_daemon_child());
    child = guard.take();
  }
  EXPECT_FALSE(child->try_wait().value().has_value());
  // Ended by hand now that the guard no longer does it; the status below confirms that this call
  // ended it.
  ASSERT_TRUE(child->terminate());
  EXPECT_EQ(child->wait().value(), testing::kTerminatedStatus);
}

TEST(CliCommand, DiscardsInputAndErrorAndLeavesOutputToTheCaller) {
  // Nothing is started, so these paths need not exist.
  const platform::Command command = cli_command("/opt/v/vellumar", "/h", std::nullopt, "daemon");
  EXPECT_EQ(command.program, "/opt/v/vellumar");
  EXPECT_THAT(command.arguments, ElementsAreArray({"--home", "/h", "daemon"}));
  EXPECT_EQ(command.input, platform::StdStream::null_device);
  EXPECT_EQ(command.error, platform::StdStream::null_device);
}

}  // namespace
}  // namespace vellumar::tray::desktop
