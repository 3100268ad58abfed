// libFuzzer target for HTTP/1.1 request bytes: each input is sent on a fresh loopback connection
// to the real server serving the relay's routes (health, the socket routes, the webhook), then
// the sending half is closed. Beyond "no crash, no sanitizer report, no hang" it checks that
// whatever the server answers is HTTP/1.x.
//
// Build and run (ten minutes, from the repository root):
//   cmake --preset fuzz && cmake --build --preset fuzz --target fuzz_http1 -j4
//   mkdir -p build/fuzz/corpus-http1
//   build/fuzz/fuzz/http1/fuzz_http1 -max_total_time=600 -max_len=8192 -timeout=20 \
//     -artifact_prefix=build/fuzz/ -dict=fuzz/http1/http1.dict \
//     build/fuzz/corpus-http1 fuzz/http1/corpus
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
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string reply = server->exchange(input);

  // A connection that opens with the HTTP/2 preface is answered in HTTP/2.
  if (input.starts_with("PRI")) return 0;
  // An HTTP/1.0 request may be answered in HTTP/1.0.
  constexpr std::string_view status_line = "HTTP/1.";
  const std::string_view head = std::string_view(reply).substr(0, status_line.size());
  if (!reply.empty() && !status_line.starts_with(head)) {
    std::cerr << "fuzz_http1: the answer is not HTTP/1.x: " << reply.substr(0, 64) << '\n';
    std::abort();
  }
  return 0;
}
