#include "tray/desktop/status_worker.hpp"
#include "tests/support/case_name.hpp"

#include "tests/standin/standin_home.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

namespace vellumar::tray::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::kStandin;
using testing::write_text;

class StatusWorker : public testing::StandinTest {
 protected:
  void start(StatusWorkerTimings timings = {}, std::optional<fs::path> config = std::nullopt,
             fs::path program = kStandin) {
    // checked_at 0 marks the record as not yet replaced by the worker.
    shared_->publish(TrayStatus{});
    // std::jthread passes its own stop token as the loop's first argument, ahead of the state.
    // That token is how a stop request reaches the worker.
    thread_.emplace(status_worker_loop, state(timings, std::move(config), std::move(program)));
  }

  StatusWorkerState state(StatusWorkerTimings timings = {},
                          std::optional<fs::path> config = std::nullopt,
                          fs::path program = kStandin) const {
    return StatusWorkerState{
        .paths = {.program = std::move(program), .home = home(), .config = std::move(config)},
        .shared = shared_,
        .timings = timings};
  }

  // The stand-in's "desktop-status" answer.
  void answer_with(const json& fixture) const {
    write_text(home() / "desktop-status.json", fixture.dump());
  }

  // Polls the published record until it satisfies done; the test fails after a generous while.
  TrayStatus wait_for(const std::function<bool(const TrayStatus&)>& done) {
    // Keeps the snapshot that satisfied the condition, so the caller examines that very record and
    // not a later one. On a timeout the test is marked as failed, but the last snapshot is still
    // returned.
    TrayStatus status;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          status = shared_->status_snapshot();
          return done(status);
        },
        seconds(30), milliseconds(5)))
        << "no such record was published";
    return status;
  }

  TrayStatus first_record() {
    // Depends on start() having published a record with time 0; without that, an older record
    // could pass for the first.
    return wait_for([](const TrayStatus& status) { return status.checked_at != 0; });
  }

  void wait_for_calls(std::size_t count) const {
    test_support::eventually([&] { return calls().size() >= count; }, seconds(30), milliseconds(5));
    ASSERT_GE(calls().size(), count);
  }

  // How long stopping the worker takes.
  std::chrono::steady_clock::duration stop() {
    // Tests compare this time with a much longer pause or deadline to show that the worker did not
    // sit it out.
    const auto started = std::chrono::steady_clock::now();
    stop_status_worker(thread_);
    return std::chrono::steady_clock::now() - started;
  }

  bool answered() const { return fs::exists(home() / "desktop-status.done"); }

  void TearDown() override {
    // Runs before the base class cleans up, so no probe is under way by then. It also runs when a
    // test has already stopped the worker or never started one.
    stop_status_worker(thread_);
    StandinTest::TearDown();
  }

  std::shared_ptr<DesktopShared> shared_ = std::make_shared<DesktopShared>();
  std::optional<std::jthread> thread_;
};

// The decoded form of the answer below. The answer has no details member, which decodes to none.
const DesktopStatus kLocked{
    .version = "probe-1", .initialized = true, .unlocked = false, .details = std::nullopt};
const std::string kLockedAnswer =
    R"({"result":{"version":"probe-1","initialized":true,"unlocked":false}})";

struct ProbeCase {
  const char* name;
  json fixture;
  bool connected;
};

void PrintTo(const ProbeCase& c, std::ostream* out) {
  *out << c.name;
}

class StatusWorkerProbes : public StatusWorker, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(StatusWorkerProbes, PublishesOneRecordPerProbe) {
  answer_with(GetParam().fixture);
  start();
  const TrayStatus status = first_record();
  EXPECT_EQ(status.connected, GetParam().connected);
  // A failed probe must carry no service at all, even where the program printed a valid one, as in
  // the exit status case.
  if (GetParam().connected) {
    EXPECT_EQ(status.service, kLocked);
  } else {
    EXPECT_FALSE(status.service);
  }
  EXPECT_EQ(status.app_version, "0.1.7");
}

// An answer just under the three-second limit, counted from the child's own start. Under Wine,
// starting a program takes up to half a second of that limit before the child's clock runs.
#if defined(_WIN32)
constexpr int kJustUnderTheLimitMs = 2400;
#else
constexpr int kJustUnderTheLimitMs = 2900;
#endif

// A probe counts as connected only if the program exits with 0 in time and its output is JSON
// whose "result" decodes as a status. A valid answer with exit status 3 fails, and so does a
// "result" that is null or lacks members. nlohmann's parser skips a leading byte order mark by
// itself, so refusing one takes a separate check.
INSTANTIATE_TEST_SUITE_P(
    Answers, StatusWorkerProbes,
    ::testing::Values(
        ProbeCase{
            .name = "answer_at_once", .fixture = {{"stdout", kLockedAnswer}}, .connected = true},
        ProbeCase{.name = "positional_answer",
                  .fixture = {{"stdout", R"({"result":["probe-1",true,false,null]})"}},
                  .connected = true},
        ProbeCase{.name = "answer_just_under_the_limit",
                  .fixture = {{"stdout", kLockedAnswer}, {"delay_ms", kJustUnderTheLimitMs}},
                  .connected = true},
        ProbeCase{.name = "exit_status_3",
                  .fixture = {{"stdout", kLockedAnswer}, {"exit_status", 3}},
                  .connected = false},
        ProbeCase{.name = "result_null",
                  .fixture = {{"stdout", R"({"result":null})"}},
                  .connected = false},
        ProbeCase{.name = "result_missing",
                  .fixture = {{"stdout", R"({"status":{}})"}},
                  .connected = false},
        ProbeCase{.name = "result_not_a_status",
                  .fixture = {{"stdout", R"({"result":{"version":"1"}})"}},
                  .connected = false},
        ProbeCase{
            .name = "not_json", .fixture = {{"stdout", "Vault unlocked"}}, .connected = false},
        ProbeCase{.name = "byte_order_mark",
                  .fixture = {{"stdout", "\xEF\xBB\xBF" + kLockedAnswer}},
                  .connected = false},
        ProbeCase{.name = "no_output", .fixture = {{"stdout", ""}}, .connected = false}),
    test_support::case_name);

TEST_F(StatusWorker, AProbeStillRunningAfterThreeSecondsIsEndedAndFails) {
  // The answer would come 100 ms after the default limit of three seconds, so the worker has to
  // end the child first.
  answer_with({{"stdout", kLockedAnswer}, {"delay_ms", 3100}});
  start();
  const TrayStatus status = first_record();
  EXPECT_FALSE(status.connected);
  EXPECT_FALSE(status.service);
  // The child was ended and reaped before the record was published.
  ASSERT_EQ(calls().size(), 1u);
  // A child that was ended but not yet waited for would still have its process entry, so this
  // covers the reaping too.
  EXPECT_TRUE(testing::process_gone(calls()[0]["pid"].get<int>()));
  EXPECT_FALSE(answered());
}

// A store program whose helper keeps its output open long after it answered: the answer is
// what the program wrote, and neither the probe nor the stop waits for the helper.
TEST_F(StatusWorker, AHelperHoldingTheOutputHoldsUpNeitherTheProbeNorTheStop) {
  answer_with({{"stdout", kLockedAnswer}, {"holder_ms", 60'000}});
  // The long pause leaves room for a single probe, so one helper is started and the stop falls
  // into the pause.
  start({.pause = std::chrono::minutes(10)});
  const auto started = std::chrono::steady_clock::now();
  const TrayStatus status = first_record();
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.service, kLocked);
  EXPECT_LT(stop(), seconds(5));
  const std::vector<std::string> holders = testing::read_lines(home() / "holders.txt");
  ASSERT_EQ(holders.size(), 1u);
  // A helper that had already gone would make the time checks above prove nothing. It outlives the
  // worker, so the test has to end it itself.
  EXPECT_FALSE(testing::process_gone(std::stoi(holders[0]))) << "the helper ended too soon";
  testing::end_process(std::stoi(holders[0]));
}

TEST_F(StatusWorker, ProbesWithTheSettingsPathFirstAndAgainAfterEachPause) {
  const fs::path config = home() / "config.toml";
  // The short pause brings three probes quickly. Each must have the same arguments, with --config
  // ahead of --home.
  start({.pause = milliseconds(20)}, config);
  wait_for_calls(3);
  for (const json& call : calls()) {
    EXPECT_EQ(call["args"],
              json({"--config", config.string(), "--home", home().string(), "desktop-status"}));
  }
}

TEST_F(StatusWorker, SuccessiveFailedProbesDifferOnlyInTheirTime) {
  start({}, std::nullopt, home() / "missing");
  const TrayStatus first = first_record();
  // The time has whole seconds, so several probes can share one stamp. Waiting for a different
  // stamp may skip some records, which does no harm because failed ones are expected to be alike.
  TrayStatus second = wait_for(
      [&first](const TrayStatus& status) { return status.checked_at != first.checked_at; });
  EXPECT_FALSE(first.connected);
  EXPECT_GT(second.checked_at, first.checked_at);
  // With the time made equal, one comparison covers the remaining fields.
  second.checked_at = first.checked_at;
  EXPECT_EQ(second, first);
}

TEST_F(StatusWorker, AStopDuringThePauseEndsTheThreadAtOnceAndKeepsTheLastResult) {
  answer_with({{"stdout", kLockedAnswer}});
  start({.pause = std::chrono::minutes(10)});
  ASSERT_TRUE(first_record().connected);
  // Far less than the pause: the wait was cut short.
  EXPECT_LT(stop(), seconds(5));
  // One call shows that the stop did not set off a last probe on the way out.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(shared_->status_snapshot().connected);
}

TEST_F(StatusWorker, AStopDuringAProbeEndsTheChildAndPublishesAFailedProbe) {
  answer_with({{"stdout", kLockedAnswer}, {"delay_ms", 600'000}});
  // Deadline and answer are both ten minutes away, so within the five seconds allowed below only
  // the stop can end the probe.
  start({.probe_deadline = std::chrono::minutes(10)});
  // Makes sure that the child is running, so the stop lands in the probe and not before it.
  wait_for_calls(1);
  // Far less than the probe deadline: the poll saw the stop.
  EXPECT_LT(stop(), seconds(5));
  const TrayStatus status = shared_->status_snapshot();
  EXPECT_NE(status.checked_at, 0u);
  EXPECT_FALSE(status.connected);
  EXPECT_FALSE(answered());
}

TEST_F(StatusWorker, AStopBeforeTheFirstProbeStartsNone) {
  shared_->publish(TrayStatus{});
  std::stop_source stopped;
  stopped.request_stop();
  // Called directly on the test's thread: the token is already stopped, so the loop has to return
  // by itself. The time still being 0 afterwards shows that no record was published.
  status_worker_loop(stopped.get_token(), state());
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(shared_->status_snapshot().checked_at, 0u);
}

}  // namespace
}  // namespace vellumar::tray::desktop
