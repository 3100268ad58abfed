// The tray's life on POSIX systems: the defaults at start, the data home its children get, the
// stem rule, the browser at start, the way it ends on SIGTERM and what it does with few
// descriptors or a parent that ignores SIGCHLD.
#include "tray/app/tests/tray_main_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::tray::app {
namespace {

// Without options, variables or a settings file the defaults hold: the data home in the user's
// data folder, no --config for the children, and the browser opened at start. A settings file
// at the default place is passed on to every child.
TEST_F(TrayMainTest, StartsWithDefaultsAndPassesADefaultSettingsFileOn) {
  const fs::path default_data = user_ / ".local" / "share" / "vellumar";
  const fs::path default_config = user_ / ".config" / "vellumar" / "config.toml";
  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "settings file" : "no settings file");
    if (with_file) {
      fs::create_directories(default_config.parent_path());
      testing::write_text(default_config, "[desktop]\nopen_browser = false\n");
      fs::remove(browser_record());
    }
    ChildProcess& tray = start({});
    ASSERT_TRUE(eventually([&] { return fs::exists(default_data / "desktop-status.done"); }));
    const auto first = calls(default_data).back()["args"];
    if (with_file) {
      EXPECT_EQ(first, nlohmann::json({"--config", default_config.string(), "--home",
                                       fs::canonical(default_data).string(), "desktop-status"}));
    } else {
      EXPECT_EQ(first,
                nlohmann::json({"--home", fs::canonical(default_data).string(), "desktop-status"}));
    }
    const std::size_t opened = with_file ? 0u : 1u;
    EXPECT_TRUE(eventually([&] { return testing::read_lines(browser_record()).size() >= opened; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(testing::read_lines(browser_record()).size(), opened);
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
    EXPECT_EQ(err(), "");
    fs::remove(default_data / "desktop-status.done");
  }
}

TEST_F(TrayMainTest, ChildrenGetTheCanonicalDataHome) {
  fs::create_directories(home_.path() / "real");
  fs::create_directory_symlink(home_.path() / "real", home_.path() / "link");
  // Relative to the working directory, through a link, with a dot and a folder still to make.
  ChildProcess& tray = start({"--no-open", "--home", "link/./data"});
  const fs::path made = home_.path() / "real" / "data";
  ASSERT_TRUE(eventually([&] { return fs::exists(made / "desktop-status.done"); }));
  EXPECT_EQ(calls(made).front()["args"],
            nlohmann::json({"--home", fs::canonical(made).string(), "desktop-status"}));
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(10s), 0);
}

// Under any other name the tray is its own store program: it starts without one beside it (and
// the probes of itself fail).
TEST_F(TrayMainTest, AnotherStemRunsTheTrayItselfAsTheStoreProgram) {
  remove_cli();
  for (const char* stem : {"Vellumar-Tray", "vellumar-tray-2"}) {
    SCOPED_TRACE(stem);
    fs::remove(browser_record());
    tray_ = bin_ / stem;
    place(kTray, tray_);
    ChildProcess& tray = start({"--open", "--home", data_.string()});
    const auto url = launch_url();
    std::this_thread::sleep_for(3s);  // probes of itself have come and gone
    const auto status = dashboard_request(url, "GET", "/api/status");
    EXPECT_EQ(status.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(status.body)["connected"], false);
    EXPECT_TRUE(tray.running());
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
  }
}

TEST_F(TrayMainTest, BrowserOpensOnceWithOpenAndNeverWithNoOpen) {
  testing::write_text(user_ / "config.toml", "[desktop]\nopen_browser = false\n");
  {
    ChildProcess& tray =
        start({"--open", "--config", (user_ / "config.toml").string(), "--home", data_.string()},
              {{"VELLUMAR_OPEN_BROWSER", "false"}});
    const auto url = launch_url();
    EXPECT_TRUE(eventually([&] {
      return nlohmann::json::parse(dashboard_request(url, "GET", "/api/status").body)
          .at("connected");
    }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(testing::read_lines(browser_record()).size(), 1u);
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
  }
  fs::remove(browser_record());
  {
    testing::write_text(user_ / "config.toml", "[desktop]\nopen_browser = true\n");
    ChildProcess& tray =
        start({"--no-open", "--config", (user_ / "config.toml").string(), "--home", data_.string()},
              {{"VELLUMAR_OPEN_BROWSER", "true"}});
    // Two probes: the loop has long been running.
    ASSERT_TRUE(
        eventually([&] { return testing::read_lines(data_ / "desktop-status.done").size() >= 2; }));
    EXPECT_TRUE(testing::read_lines(browser_record()).empty());
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
  }
}

// A card call that is running when SIGTERM comes is waited for; the tray then ends with 0.
TEST_F(TrayMainTest, SigtermDuringACardCallWaitsForItsChild) {
  fake_cli(R"(desktop-status) echo '{"result":["1",true,true,null]}' ;;
desktop-card-rpc) cat > /dev/null; touch "$home/card-started"; sleep 2; touch "$home/card-done"; echo '{"result":1}' ;;)");
  ChildProcess& tray = start({"--open", "--home", data_.string()});
  const auto url = launch_url();
  std::thread browser([&url] {
    try {
      (void)dashboard_request(url, "POST", "/api/cards", R"({"op":"list"})");
    } catch (const std::exception&) {
      // The connection may close unanswered when the dashboard shuts down.
    }
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(data_ / "card-started"); }));
  tray.signal(SIGTERM);
  const auto status = tray.wait_exit(20s);
  const bool child_done = fs::exists(data_ / "card-done");
  browser.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(child_done) << "the tray ended before its card call";
}

// A probe that hangs is cut short: the tray ends with 0 within 3 seconds and the child is gone.
TEST_F(TrayMainTest, SigtermDuringALongProbeEndsQuicklyAndEndsTheProbe) {
  fake_cli(R"(desktop-status) echo $$ > "$home/probe-pid"; exec sleep 60 ;;)");
  ChildProcess& tray = start({"--no-open", "--home", data_.string()});
  ASSERT_TRUE(eventually([&] { return !testing::read_text(data_ / "probe-pid").empty(); }));
  const int probe = std::stoi(testing::read_text(data_ / "probe-pid"));
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(3s), 0);
  EXPECT_TRUE(eventually([probe] { return testing::process_gone(probe); }, 2s));
}

// Every dashboard connection is a descriptor: a soft limit far below the hard one is raised,
// so connections past it are still answered.
TEST_F(TrayMainTest, ALowSoftDescriptorLimitIsRaisedForConnections) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  constexpr std::size_t kConnections = 64;
  if (own.rlim_max < 4 * kConnections) GTEST_SKIP() << "hard descriptor limit too low";
  descriptor_limit_ = test_support::DescriptorLimit{.soft = 32, .hard = own.rlim_max};
  ChildProcess& tray = start({"--open", "--home", data_.string()});
  const auto url = launch_url();
  // All kept open (keep-alive) at once.
  std::vector<std::unique_ptr<net::testing::Http1Client>> clients;
  std::size_t answered = 0;
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<net::testing::Http1Client>(
        boost::asio::ip::tcp::endpoint{boost::asio::ip::address_v4::loopback(), url.port}, 5s));
    try {
      const auto response =
          clients.back()->request({"GET",
                                   "/api/status",
                                   {{"host", url.host()}, {"authorization", "Bearer " + url.token}},
                                   {}});
      if (response.status == 200) ++answered;
    } catch (const std::exception&) {
      break;  // not accepted in time; the rest would wait behind it
    }
  }
  EXPECT_EQ(answered, kConnections);
  clients.clear();
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(10s), 0);
}

// Out of descriptors for the dashboard's event loop: one start-up error line, no crash. The
// limit leaves the standard streams and little else.
TEST_F(TrayMainTest, ARuntimeThatCannotBeBuiltIsAStartUpError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
  descriptor_limit_ = test_support::DescriptorLimit{.soft = 6, .hard = 6};
  EXPECT_EQ(run({"--no-open", "--home", data_.string()}), 1);
  EXPECT_EQ(err(), "Vellumar tray: Too many open files\n");
}

// A parent that ignores SIGCHLD hands that on; the tray must still read its probes' exits.
TEST_F(TrayMainTest, ProbesWorkWhenTheParentIgnoresSigchld) {
  ChildProcess& tray = start({"--open", "--home", data_.string()}, {}, /*ignore_sigchld=*/true);
  const auto url = launch_url();
  EXPECT_TRUE(eventually([&] {
    return nlohmann::json::parse(dashboard_request(url, "GET", "/api/status").body).at("connected");
  }));
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(10s), 0);
}

}  // namespace
}  // namespace vellumar::tray::app
