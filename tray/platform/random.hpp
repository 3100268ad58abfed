#pragma once

#include <cstddef>
#include <span>

namespace vellumar::tray::platform {

// Fills `out` from the system's cryptographic generator. There is no fallback: when the
// generator fails, the process stops with a fixed message.
void random_bytes(std::span<std::byte> out);

}  // namespace vellumar::tray::platform
