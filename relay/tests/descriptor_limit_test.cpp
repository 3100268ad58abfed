#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "relay/descriptor_limit.hpp"

namespace vellumar::relay {
namespace {

// Lowers the soft limit in a child process (the test's own limit stays), raises it, and tells
// by its exit status whether it reached the hard limit.
TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit low = before;
    low.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    raise_descriptor_limit();
    rlimit after{};
    getrlimit(RLIMIT_NOFILE, &after);
    _exit(after.rlim_cur == before.rlim_max ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not raised, 2: could not lower it";
}

}  // namespace
}  // namespace vellumar::relay

#endif
