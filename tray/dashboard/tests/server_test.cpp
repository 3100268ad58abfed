#include "tray/dashboard/tests/dashboard_fixture.hpp"

#include "net/testing/raw_client.hpp"
#include "net/tests/recorder.hpp"
#include "tests/support/eventually.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "tray/platform/native_text.hpp"

#include <winsock2.h>

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vellumar::tray::dashboard {
namespace {

using nlohmann::json;

class Server : public DashboardTest {};

boost::system::error_code try_connect(const boost::asio::ip::tcp::endpoint& to) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(to, error);
  return error;
}

#if defined(_WIN32)
bool some_thread_named(const std::string& name) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (get_description == nullptr || snapshot == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (bool more = ::Thread32First(snapshot, &entry); more && !found;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
    const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(thread, &description))) {
      found = platform::to_utf8_lossy(description) == name;
      ::LocalFree(description);
    }
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
  return found;
}
#else
bool some_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = testing::read_text(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
  }
  return false;
}
#endif

TEST_F(Server, EachStartHasItsOwnPortAndToken) {
  // The fixture's dashboard asked for port 0 and got a real one (the URL form is checked too).
  EXPECT_NE(endpoint().port(), 0);
  auto second = start_dashboard(0, shared_);
  ASSERT_TRUE(second) << second.error().text();
  const LaunchUrl other = parse_launch_url(second.value().launch_url());
  EXPECT_NE(other.port, endpoint().port());
  EXPECT_NE(other.token, token());

  // Each answers its own token only, at the port it names.
  const boost::asio::ip::tcp::endpoint other_endpoint(boost::asio::ip::address_v4::loopback(),
                                                      other.port);
  ClientRequest request{
      "GET",
      "/api/status",
      {{"host", "127.0.0.1:" + std::to_string(other.port)}, {"authorization", authorization()}},
      {}};
  EXPECT_EQ(net::testing::Http1Client(other_endpoint).request(request).status, 401U);
  request.fields[1].value = "Bearer " + other.token;
  EXPECT_EQ(net::testing::Http1Client(other_endpoint).request(request).status, 200U);
}

TEST_F(Server, APortAlreadyTakenFailsWithTheSystemsError) {
  auto second = start_dashboard(endpoint().port(), shared_);
  ASSERT_FALSE(second);
  // The socket layer's own text, which is not the C library's on every system.
  const auto in_use = boost::asio::error::make_error_code(boost::asio::error::address_in_use);
  EXPECT_EQ(second.error().text(), in_use.message());
  // The first one is untouched.
  EXPECT_EQ(send(Protocol::http1, page_request("GET", "/api/status")).status, 200U);
}

TEST_F(Server, ListensOnTheLoopbackAddressOnly) {
  EXPECT_FALSE(try_connect(endpoint()));
  const boost::asio::ip::tcp::endpoint other_loopback(boost::asio::ip::make_address("127.0.0.2"),
                                                      endpoint().port());
  EXPECT_EQ(try_connect(other_loopback), boost::asio::error::connection_refused);
}

// These never reach the guard: the HTTP layer refuses them itself.
TEST_F(Server, MalformedRequestsGetTheSecurityHeadersToo) {
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;
  };
  const std::string head = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
  const Case cases[] = {
      {.name = "bad request line", .bytes = "GET\r\n\r\n", .status = 400},
      {.name = "header block too large",
       .bytes = head + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       .status = 431},
      {.name = "transfer coding other than chunked",
       .bytes = head + "Transfer-Encoding: identity\r\n\r\n",
       .status = 400},
      {.name = "transfer coding not decoded",
       .bytes = head + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       .status = 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::testing::Http1Client client(endpoint());
    client.send_raw(c.bytes);
    const ClientResponse response = client.read_response();
    EXPECT_EQ(response.status, c.status);
    expect_bare(response);
    expect_security_headers(response);
  }
}

// A local process that holds many connections, each a request head that never ends, does not
// lock the page out: past the cap the oldest give way, and the page and its data still answer.
TEST_F(Server, ThePageAnswersWhileManyConnectionsAreHeld) {
  constexpr std::size_t kHeld = 100;
  constexpr std::size_t kCap = 64;
  std::vector<std::unique_ptr<net::testing::RawClient>> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<net::testing::RawClient>(endpoint()));
    ASSERT_TRUE(held.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: "));
  }
  for (const Protocol protocol : {Protocol::http1, Protocol::http2}) {
    EXPECT_EQ(send(protocol, page_request("GET", "/")).status, 200U);
    EXPECT_EQ(send(protocol, page_request("GET", "/api/status")).status, 200U);
  }
  // The oldest gave way to the newer ones and to the page's.
  for (std::size_t i = 0; i < kHeld - kCap; ++i) {
    EXPECT_TRUE(held[i]->wait_closed(std::chrono::seconds(10))) << i;
  }
  EXPECT_FALSE(held.back()->wait_closed(std::chrono::milliseconds(200)));
}

TEST_F(Server, ServesFromTheNamedThreadUntilDropped) {
  net::testing::Http1Client idle(endpoint());
  EXPECT_EQ(idle.request(page_request("GET", "/api/status")).status, 200U);
  // Named before it serves, so by now.
  EXPECT_TRUE(some_thread_named("desktop-webui"));

  server_.reset();  // must not wait for the idle connection to end by itself
  // A joined thread can stay listed by the system for a moment.
  EXPECT_TRUE(test_support::eventually([] { return !some_thread_named("desktop-webui"); },
                                       std::chrono::seconds(10)));
  EXPECT_EQ(idle.read_until_closed(), "");
  EXPECT_EQ(try_connect(endpoint()), boost::asio::error::connection_refused);
}

TEST_F(Server, DroppingWaitsForACardCallThatIsRunning) {
  auto log = std::make_shared<net::tests::Recorder>();
  shared_->install_card_hook(
      [log, paths = desktop::CliPaths{.program = testing::kStandin,
                                      .home = home(),
                                      .config = std::nullopt}](const json& request) {
        auto result = desktop::card_rpc(paths, request);
        log->note("call returned");
        return result;
      });
  standin_answers(R"({"result": 1})", 0, /*hold=*/true);
  auto caller = std::async(std::launch::async, [this] {
    try {
      return send(Protocol::http1, card_request("{}")).status;
    } catch (const std::runtime_error&) {
      return 0U;  // the connection closed without an answer
    }
  });
  ASSERT_TRUE(wait_for_children(1));

  auto dropping = std::async(std::launch::async, [this, log] {
    server_.reset();
    log->note("dropped");
  });
  // Not released yet: a drop that did not wait would be noted first.
  EXPECT_EQ(dropping.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release(child_pid(0));
  dropping.get();
  caller.get();
  EXPECT_EQ(log->events(), (std::vector<std::string>{"call returned", "dropped"}));
}

}  // namespace
}  // namespace vellumar::tray::dashboard
