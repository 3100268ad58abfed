/*
 * Always gives an empty locale name, without asking the system.
 */
#include "tray/platform/locale.hpp"

namespace vellumar::tray::platform {

std::string user_default_locale_name() {
  return {};
}

}  // namespace vellumar::tray::platform
