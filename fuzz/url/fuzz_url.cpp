// libFuzzer target for the URL parser. Beyond "no crash, no sanitizer report" it checks that
// a serialisation is printable ASCII and that parsing it again gives the same URL.
//
// Build and run (ten minutes, seeded from the differential inputs, with the URL dictionary):
//   cmake --preset fuzz -B build/url-fuzz && cmake --build build/url-fuzz --target fuzz_url -j4
//   mkdir -p build/url-fuzz/corpus && node fuzz/url/seed_corpus.mjs \
//     tray/url/tests/differential_inputs.txt build/url-fuzz/corpus
//   build/url-fuzz/fuzz/url/fuzz_url -dict=fuzz/url/url.dict -max_len=512 \
//     -max_total_time=600 build/url-fuzz/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tray/url/url.hpp"

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view input, std::string_view detail) {
  std::cerr << "fuzz_url: " << what << "\n  input:  " << input << "\n  detail: " << detail << '\n';
  std::abort();
}

bool is_printable_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const vellumar::tray::url::ParseResult first = vellumar::tray::url::parse(input);
  if (!first) return 0;

  const std::string href = first->href();
  if (!is_printable_ascii(href)) fail("href is not printable ASCII", input, href);

  const vellumar::tray::url::ParseResult second = vellumar::tray::url::parse(href);
  if (!second) fail("href does not parse again", input, href);
  if (second->href() != href) fail("href changes when parsed again", input, second->href());
  if (!(*second == *first)) fail("components change when href is parsed again", input, href);
  return 0;
}
