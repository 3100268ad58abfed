#pragma once

// The user's default locale, as the operating system names it.

#include <string>

namespace vellumar::tray::platform {

// The user's default locale name, such as "ja-JP", or the empty text when the system has none to
// give. On POSIX systems it is always empty: the LC_* and LANG variables already carry the locale.
std::string user_default_locale_name();

}  // namespace vellumar::tray::platform
