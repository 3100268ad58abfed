// The baseline of the relay benchmark: a plain TCP forwarder on loopback. A client opens with
// a 46-byte line, "<43-byte room> <slot>\n"; the forwarder answers one byte "A" and from then on
// copies every byte it reads from the client to the other client of the same room. One thread
// per connection with blocking calls: the simplest thing that moves bytes, as a floor for what
// the relay costs. A second client for a taken place is closed at once.
//
//   relay-bench-forwarder PORT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  ~Connection() { close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd;
};

std::mutex rooms_mutex;
std::map<std::string, std::array<std::shared_ptr<Connection>, 2>> rooms;

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool receive_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void serve(const std::shared_ptr<Connection>& self) {
  std::array<char, 46> line{};
  if (!receive_exactly(self->fd, line.data(), line.size()) || line[43] != ' ' || line[45] != '\n')
    return;
  const std::string room(line.data(), 43);
  const std::size_t slot = line[44] == 'a' ? 0 : 1;
  {
    const std::lock_guard lock(rooms_mutex);
    auto& places = rooms[room];
    if (places[slot]) return;
    places[slot] = self;
  }
  if (send_all(self->fd, "A", 1)) {
    std::vector<char> buffer(256 * 1024);
    std::shared_ptr<Connection> peer;
    for (;;) {
      const ssize_t got = recv(self->fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      // Clients send only once both are there; a late peer is waited for, not lost.
      while (!peer) {
        {
          const std::lock_guard lock(rooms_mutex);
          peer = rooms[room][1 - slot];
        }
        if (!peer) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!send_all(peer->fd, buffer.data(), static_cast<std::size_t>(got))) peer.reset();
    }
  }
  // The peer's thread may still hold this connection: end it now, not at the last release.
  shutdown(self->fd, SHUT_RDWR);
  const std::lock_guard lock(rooms_mutex);
  auto found = rooms.find(room);
  if (found != rooms.end() && found->second[slot] == self) {
    found->second[slot].reset();
    if (!found->second[0] && !found->second[1]) rooms.erase(found);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: relay-bench-forwarder PORT\n");
    return 2;
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::perror("relay-bench-forwarder");
    return 1;
  }
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // as the relay's HTTP layer does
    std::thread([connection = std::make_shared<Connection>(fd)] { serve(connection); }).detach();
  }
}
