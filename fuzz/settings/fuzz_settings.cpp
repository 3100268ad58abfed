// Fuzz target for settings decoding: the strict TOML decoder, then the content checks the
// loader runs on a decoded document. Nothing may crash or trip a sanitizer, and decoding must be
// deterministic.
//
// Build and run (ten minutes, from the repository root):
//   cmake --preset fuzz -B build/settings-fuzz
//   cmake --build build/settings-fuzz --target fuzz_settings -j4
//   mkdir -p build/settings-fuzz/corpus
//   build/settings-fuzz/fuzz/settings/fuzz_settings -max_total_time=600 -max_len=4096 -timeout=10 \
//     -artifact_prefix=build/settings-fuzz/ -dict=fuzz/settings/settings.dict \
//     build/settings-fuzz/corpus fuzz/settings/corpus

#include "tray/settings/loader.hpp"
#include "tray/settings/validators.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellumar::tray;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto first = settings::parse_settings_toml(text);
  const auto second = settings::parse_settings_toml(text);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) return 0;
  const settings::Settings& settings = first.value();
  if (!(settings == second.value())) std::abort();

  if (settings.relay_url) (void)settings::validate_relay_url(*settings.relay_url);
  (void)settings::validate_rag(settings.rag);
  (void)settings::validate_centers(settings.centers);
  return 0;
}
