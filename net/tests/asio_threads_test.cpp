// Asio comes first here, before any header that could bring in <pthread.h>.
#include <boost/asio/detail/event.hpp>
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/static_mutex.hpp>
#include <boost/asio/detail/thread.hpp>
#include <boost/asio/detail/tss_ptr.hpp>

// Then the rest.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

std::vector<std::string> asio_thread_types_after_pthread_h();

namespace {

// Asio picks its thread, mutex and event types from the macros it sees. If files disagree, the
// linker keeps one file's copy of each inline function, and an io_context may start a thread of
// one kind and join it as the other: the thread outlives its io_context and writes freed memory.
TEST(AsioThreads, EveryFileGetsTheSameThreadPrimitives) {
  namespace d = boost::asio::detail;
  const std::vector<std::string> here{typeid(d::thread).name(), typeid(d::mutex).name(),
                                      typeid(d::static_mutex).name(), typeid(d::event).name(),
                                      typeid(d::tss_ptr<int>).name()};
  EXPECT_EQ(here, asio_thread_types_after_pthread_h());
}

}  // namespace
