/*
 * Lifts the process's soft limit on open descriptors to its hard limit.
 */
#include "tray/platform/descriptor_limit.hpp"

#include <sys/resource.h>

namespace vellumar::tray::platform {

void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // An unprivileged process may go this far, but no higher.
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vellumar::tray::platform
