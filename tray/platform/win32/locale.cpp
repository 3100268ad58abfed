#include "tray/platform/locale.hpp"

#include "tray/platform/native_text.hpp"

#include <windows.h>

#include <array>

namespace vellumar::tray::platform {

std::string user_default_locale_name() {
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
  const int length = ::GetUserDefaultLocaleName(name.data(), static_cast<int>(name.size()));
  // The length counts the terminating zero: below 2 there is no name.
  if (length < 2) return {};
  return to_utf8_lossy(NativeString(name.data(), static_cast<std::size_t>(length - 1)));
}

}  // namespace vellumar::tray::platform
