#pragma once

#include <string>

namespace vellumar::tray::dashboard {

// A fresh access token: 32 bytes from the system's cryptographic generator as 64 lower-case
// hexadecimal digits. Keep it in memory only.
std::string make_access_token();

}  // namespace vellumar::tray::dashboard
