#include "tray/platform/random.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vellumar::tray::platform {

void random_bytes(std::span<std::byte> out) {
  while (!out.empty()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      // Tokens made from anything weaker could be guessed; better not to run at all.
      std::fputs("system random generator failed\n", stderr);
      std::abort();
    }
    out = out.subspan(chunk);
  }
}

}  // namespace vellumar::tray::platform
