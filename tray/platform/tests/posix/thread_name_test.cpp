/*
 * Names a thread and reads the name back from the system, on a short-lived thread so that the test
 * runner's own keeps its name.
 */
#include "tray/platform/thread_name.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

namespace vellumar::tray::platform {
namespace {

std::string current_thread_name() {
  std::array<char, 64> name{};
  if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) != 0) return "<error>";
  return name.data();
}

TEST(NameCurrentThread, TheSystemReportsTheName) {
  std::string seen;
  std::thread([&seen] {
    // Thirteen characters, within the fifteen that Linux keeps for a thread.
    name_current_thread("desktop-webui");
    seen = current_thread_name();
  }).join();
  EXPECT_EQ(seen, "desktop-webui");
}

}  // namespace
}  // namespace vellumar::tray::platform
