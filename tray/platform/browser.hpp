#pragma once

#include "tray/platform/system_result.hpp"

#include <string_view>

namespace vellumar::tray::platform {

// Asks the user's browser to open `url` and returns without waiting for it. On POSIX systems the
// program named by $BROWSER, else xdg-open, is started with the URL as its one argument (never
// through a shell); an error means it could not be started.
SystemResult<void> open_in_browser(std::string_view url);

}  // namespace vellumar::tray::platform
