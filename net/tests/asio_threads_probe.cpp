// Asio's view of the thread primitives from a file that includes <pthread.h> first, as any file
// does that includes <mutex> or <thread> before Asio.
#include <pthread.h>

#include <boost/asio/detail/event.hpp>
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/static_mutex.hpp>
#include <boost/asio/detail/thread.hpp>
#include <boost/asio/detail/tss_ptr.hpp>

#include <string>
#include <typeinfo>
#include <vector>

std::vector<std::string> asio_thread_types_after_pthread_h() {
  namespace d = boost::asio::detail;
  return {typeid(d::thread).name(), typeid(d::mutex).name(), typeid(d::static_mutex).name(),
          typeid(d::event).name(), typeid(d::tss_ptr<int>).name()};
}
