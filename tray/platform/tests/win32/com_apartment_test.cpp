#include "tray/platform/win32/com_apartment.hpp"
#include "tests/support/case_name.hpp"

#include <objbase.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace vellumar::tray::platform::win32 {
namespace {

// The calling thread's apartment, or none.
std::optional<APTTYPE> apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(::CoGetApartmentType(&type, &qualifier))) return std::nullopt;
  // The first single-threaded apartment of the process is the main one; alike for our purpose.
  return type == APTTYPE_MAINSTA ? APTTYPE_STA : type;
}

// The shell call gets a single-threaded apartment unless the thread is in the multithreaded one
// already, and the thread is left as it was found: an apartment left behind would make a later
// entry into the multithreaded one fail, and one taken away would break its owner.
struct ApartmentCase {
  const char* name;
  std::optional<DWORD> entered_before;  // the thread's own CoInitializeEx
  APTTYPE during;
};

class Apartment : public ::testing::TestWithParam<ApartmentCase> {};

TEST_P(Apartment, IsSingleThreadedForTheCallAndAsFoundAfterIt) {
  const ApartmentCase& c = GetParam();
  std::optional<APTTYPE> before;
  std::optional<APTTYPE> during;
  std::optional<APTTYPE> after;
  std::optional<APTTYPE> after_own_exit;
  // A thread of its own, in no apartment yet.
  std::thread([&] {
    if (c.entered_before) {
      ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, *c.entered_before)));
    }
    before = apartment();
    {
      const SingleThreadedApartment call;
      during = apartment();
    }
    after = apartment();
    if (c.entered_before) ::CoUninitialize();
    after_own_exit = apartment();
  }).join();
  EXPECT_EQ(during, c.during);
  EXPECT_EQ(after, before);
  EXPECT_EQ(after_own_exit, std::nullopt) << "an entry was not balanced";
}

INSTANTIATE_TEST_SUITE_P(ThreadStates, Apartment,
                         ::testing::Values(ApartmentCase{.name = "NoneYet",
                                                         .entered_before = std::nullopt,
                                                         .during = APTTYPE_STA},
                                           ApartmentCase{.name = "SingleThreaded",
                                                         .entered_before = COINIT_APARTMENTTHREADED,
                                                         .during = APTTYPE_STA},
                                           ApartmentCase{.name = "Multithreaded",
                                                         .entered_before = COINIT_MULTITHREADED,
                                                         .during = APTTYPE_MTA}),
                         test_support::case_name);

}  // namespace
}  // namespace vellumar::tray::platform::win32
