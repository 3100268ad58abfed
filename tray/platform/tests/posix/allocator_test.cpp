#include "tray/platform/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumar::tray::platform {
namespace {

// Whether a block of 1.5 MiB, asked for after a 2 MiB block was freed, has a mapping of its own
// (and so goes back to the system when freed). Run in a child: the setting is for the process.
bool large_block_mapped_after_a_free(bool with_setting) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (with_setting) give_large_blocks_back_when_freed();
    // Nothing left at the top of the heap that a block could be cut from.
    (void)malloc_trim(0);
    // Volatile, so the compiler keeps each allocation.
    void* volatile first = std::malloc(2 << 20);
    std::free(first);
    const std::size_t mapped_before = mallinfo2().hblkhd;
    void* volatile second = std::malloc(3 << 19);
    const bool mapped = mallinfo2().hblkhd >= mapped_before + (3 << 19);
    std::free(second);
    ::_exit(mapped ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return WEXITSTATUS(status) == 0;
}

// By default glibc raises its threshold to the size of the freed block, and later blocks of that
// size stay in the heap for good; with the setting they are mapped every time.
TEST(Allocator, LargeBlocksKeepTheirOwnMappingAfterOthersWereFreed) {
  EXPECT_FALSE(large_block_mapped_after_a_free(false)) << "glibc no longer raises its threshold";
  EXPECT_TRUE(large_block_mapped_after_a_free(true));
}

}  // namespace
}  // namespace vellumar::tray::platform

#endif
