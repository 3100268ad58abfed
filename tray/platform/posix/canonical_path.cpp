/*
 * Resolves a path with realpath, which fails if any part of it does not exist.
 */
#include "tray/platform/canonical_path.hpp"

#include <stdlib.h>

#include <memory>

namespace vellumar::tray::platform {

SystemResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, so free must release it.
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr),
                                                          &::free);
  if (!resolved) return last_system_error();
  return std::filesystem::path(resolved.get());
}

}  // namespace vellumar::tray::platform
