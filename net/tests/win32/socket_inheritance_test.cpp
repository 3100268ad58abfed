// No socket of a server reaches a child process the program starts with inherited handles.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "net/testing/server_thread.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;

// Every socket of this process that holds a port (a listener or a connection) and whose handle a
// child would inherit. Handle values are multiples of 4; the first 64 Ki of them hold every
// handle a test makes. (Asio keeps one more socket open for the next connection to arrive in,
// inheritable as Asio makes it; it holds no port until then.)
std::vector<std::uintptr_t> inheritable_sockets() {
  std::vector<std::uintptr_t> found;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    sockaddr_storage address{};
    int length = sizeof address;
    if (::getsockname(static_cast<SOCKET>(value), reinterpret_cast<sockaddr*>(&address), &length) !=
            0 ||
        reinterpret_cast<const sockaddr_in*>(&address)->sin_port == 0) {
      continue;
    }
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) &&
        (flags & HANDLE_FLAG_INHERIT) != 0) {
      found.push_back(value);
    }
  }
  return found;
}

// A client of our own that no child inherits, so that only the server's sockets can be found.
class PlainClient {
 public:
  explicit PlainClient(unsigned short port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket_), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    connected_ =
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;
  ~PlainClient() { ::closesocket(socket_); }

  // The start of the answer to one request on the open connection.
  std::string get_health() {
    const std::string request = "GET /health HTTP/1.1\r\nHost: test\r\n\r\n";
    if (!connected_ ||
        ::send(socket_, request.data(), static_cast<int>(request.size()), 0) == SOCKET_ERROR) {
      return {};
    }
    char answer[512];
    const int got = ::recv(socket_, answer, sizeof answer, 0);
    return got > 0 ? std::string(answer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  SOCKET socket_;
  bool connected_ = false;
};

TEST(SocketInheritance, ListenerAndAcceptedConnectionsStayWithUs) {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  testing::ServerThread server(router, 1);
  PlainClient client(server.endpoint().port());
  // The answer came on the accepted connection, which stays open for the next request.
  ASSERT_EQ(client.get_health().rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(inheritable_sockets(), std::vector<std::uintptr_t>{});
}

}  // namespace
}  // namespace vellumar::net::tests
