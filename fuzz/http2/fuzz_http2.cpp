// libFuzzer target for cleartext HTTP/2 request bytes: each input follows the client preface on
// a fresh loopback connection to the real server serving the relay's routes, then the sending
// half is closed. Beyond "no crash, no sanitizer report, no hang" it checks that the server's
// first frame is its SETTINGS frame.
//
// Build and run (ten minutes, from the repository root):
//   cmake --preset fuzz && cmake --build --preset fuzz --target fuzz_http2 -j4
//   mkdir -p build/fuzz/corpus-http2
//   build/fuzz/fuzz/http2/fuzz_http2 -max_total_time=600 -max_len=8192 -timeout=20 \
//     -artifact_prefix=build/fuzz/ -dict=fuzz/http2/http2.dict \
//     build/fuzz/corpus-http2 fuzz/http2/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "fuzz/support/loopback_server.hpp"
#include "relay/relay_state.hpp"
#include "relay/routes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellumar;
  static auto* const server =
      new fuzz::LoopbackServer(relay::build_router(relay::new_relay_state()));
  std::string request = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  request.append(reinterpret_cast<const char*>(data), size);
  const std::string reply = server->exchange(request);

  // Frame header: 24-bit length, type, flags, stream id; SETTINGS is type 4 on stream 0.
  constexpr std::size_t frame_header = 9;
  if (reply.size() >= frame_header &&
      (reply[3] != '\x04' || reply.compare(5, 4, std::string_view("\0\0\0\0", 4)) != 0)) {
    std::cerr << "fuzz_http2: the server's first frame is not SETTINGS\n";
    std::abort();
  }
  return 0;
}
