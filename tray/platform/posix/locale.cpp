#include "tray/platform/locale.hpp"

namespace vellumar::platform {

std::string user_default_locale_name() {
  return {};
}

}  // namespace vellumar::platform
