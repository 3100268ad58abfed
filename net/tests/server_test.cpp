#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/raw_client.hpp"
#include "net/testing/server_thread.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

enum Outcome : int { served = 0, no_setup = 10, spun = 11, not_served = 12, listener_gone = 13 };

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs in a child process, whose descriptor limit it lowers and then uses up.
int serve_through_descriptor_exhaustion() {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  testing::ServerThread server(router, 1);
  if (testing::Http1Client(server.endpoint()).get("/health").status != 200) return no_setup;

  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return no_setup;
  std::vector<int> filler;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  if (filler.empty()) return no_setup;
  // Just enough descriptors for the client; the server has none left for accepting it.
  std::optional<testing::RawClient> client;
  while (!client && !filler.empty()) {
    close(filler.back());
    filler.pop_back();
    try {
      client.emplace(server.endpoint());
    } catch (const std::exception&) {
    }
  }
  if (!client || !client->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) return no_setup;

  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(600ms);
  if (cpu_seconds() - cpu_before > 0.3) return spun;

  for (const int fd : filler) close(fd);
  if (client->read(12, 10s).substr(0, 12) != "HTTP/1.1 200") return not_served;
  if (testing::Http1Client(server.endpoint()).get("/health").status != 200) return listener_gone;
  return served;
}

TEST(Listener, OutOfDescriptorsWaitsWithoutSpinningAndServesAgain) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(serve_through_descriptor_exhaustion());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), served)
      << "10 no set-up, 11 spun, 12 not served once descriptors were back, 13 listener gone";
}

}  // namespace
}  // namespace vellumar::net::tests

#endif
