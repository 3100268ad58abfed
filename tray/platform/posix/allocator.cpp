#include "tray/platform/allocator.hpp"

// Any C library header tells whether the C library is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellumar::tray::platform {

void give_large_blocks_back_when_freed() {
#if defined(__GLIBC__)
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace vellumar::tray::platform
