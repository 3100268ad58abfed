/*
 * Names the calling thread; Linux refuses names over 15 bytes, which is ignored here.
 */
#include "tray/platform/thread_name.hpp"

#include <pthread.h>

namespace vellumar::tray::platform {

void name_current_thread(const std::string& name) {
  (void)::pthread_setname_np(::pthread_self(), name.c_str());
}

}  // namespace vellumar::tray::platform
