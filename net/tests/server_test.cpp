/*
 * Checks that a server which has run out of file descriptors waits without burning CPU and accepts
 * again once some are free. The whole scenario runs in a forked child, so the lowered limit never
 * touches the test process, and the child's exit status carries the result back. Elsewhere than on
 * POSIX systems nothing is compiled.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/server_thread.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// Passed on as exit statuses, so they must fit in 0 to 255 and agree with the numbers in the
// test's failure message.
enum Outcome : int { served = 0, no_setup = 10, spun = 11, not_served = 12, listener_gone = 13 };

// User plus system time of the whole process, so work done on the server's thread counts too.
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
  // Only the soft limit changes. A low one lets the loop below run out quickly.
  limit.rlim_cur = 256;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return no_setup;
  std::vector<int> filler;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  if (filler.empty()) return no_setup;
  // One descriptor for the client; the server has none left for accepting it. A bare socket,
  // since nothing may throw while descriptors are out (the sanitizers need some to report).
  close(filler.back());
  filler.pop_back();
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.endpoint().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string_view request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  // Connecting succeeds without an accept: the kernel completes the handshake in the listen
  // backlog and buffers the request.
  if (client < 0 ||
      connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      send(client, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    return no_setup;
  }

  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(600ms);
  // This thread sleeps meanwhile, so a busy accept loop would use close to 0.6 s; half of that is
  // the threshold.
  if (cpu_seconds() - cpu_before > 0.3) return spun;

  for (const int fd : filler) close(fd);
  std::string answer;
  pollfd readable{client, POLLIN, 0};
  // Twelve bytes are the length of "HTTP/1.1 200". Each wait is limited to ten seconds.
  while (answer.size() < 12 && poll(&readable, 1, 10000) == 1) {
    std::array<char, 64> chunk{};
    const ssize_t n = recv(client, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    answer.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(client);
  if (answer.substr(0, 12) != "HTTP/1.1 200") return not_served;
  // A new connection shows that accepting goes on beyond the one that was waiting.
  if (testing::Http1Client(server.endpoint()).get("/health").status != 200) return listener_gone;
  return served;
}

TEST(Listener, OutOfDescriptorsWaitsWithoutSpinningAndServesAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own checks open pipes; with no descriptor left they report false faults.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  // The server is started after the fork, since threads are not carried over into a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit keeps the child from running the remaining tests or flushing output buffers copied from
  // the parent.
  if (child == 0) _exit(serve_through_descriptor_exhaustion());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status is meaningful only if the child was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), served)
      << "10 no set-up, 11 spun, 12 not served once descriptors were back, 13 listener gone";
}

}  // namespace
}  // namespace vellumar::net::tests

#endif
