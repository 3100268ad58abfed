#include "tray/platform/signals.hpp"

#include "tray/platform/process.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace vellumar::tray::platform {
namespace {

// A parent that ignores SIGCHLD hands the setting down; the system then reaps children on its
// own and their exit statuses are lost.
TEST(RestoreDefaultChildSignal, ExitStatusesCanBeReadAgainAfterAnIgnoredSigchld) {
  ASSERT_NE(::signal(SIGCHLD, SIG_IGN), SIG_ERR);
  {
    ChildProcess lost = start_hidden({.program = "/bin/sh", .arguments = {"-c", "exit 3"}}).value();
    EXPECT_FALSE(lost.wait()) << "with SIGCHLD ignored the exit status cannot be had";
  }
  restore_default_child_signal();
  ChildProcess child = start_hidden({.program = "/bin/sh", .arguments = {"-c", "exit 3"}}).value();
  auto status = child.wait();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status.value(), 3);
}

}  // namespace
}  // namespace vellumar::tray::platform
