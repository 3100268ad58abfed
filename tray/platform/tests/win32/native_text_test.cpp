// UTF-16 text of the system and UTF-8 above the layer.

#include "tray/platform/native_text.hpp"
#include "tests/support/case_name.hpp"

#include "tray/platform/locale.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumar::tray::platform {
namespace {

// One UTF-16 input with the result expected from each converter. For valid text both give the same
// bytes; they part only at an unpaired surrogate, which the strict one refuses and the lossy one
// replaces.
struct TextCase {
  const char* name;
  std::wstring native;
  std::optional<std::string> strict;  // nothing when it is not valid Unicode
  // An unpaired surrogate becomes U+FFFD, the bytes EF BF BD, and its neighbours stay.
  std::string lossy;
};

class Utf16Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf16Text, BecomesUtf8OrIsRefused) {
  EXPECT_EQ(to_utf8(GetParam().native), GetParam().strict);
  EXPECT_EQ(to_utf8_lossy(GetParam().native), GetParam().lossy);
}

// The surrogate pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which takes
// the four UTF-8 bytes F0 9F 98 80. A converter that took each unit by itself would fail that row.
// In the lone high case the z also ends the hex escape, since it is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Text,
    ::testing::Values(TextCase{.name = "empty", .native = L"", .strict = "", .lossy = ""},
                      TextCase{
                          .name = "ascii", .native = L"de-DE", .strict = "de-DE", .lossy = "de-DE"},
                      TextCase{.name = "bmp",
                               .native = L"\u65E5\u672C",
                               .strict = "\xE6\x97\xA5\xE6\x9C\xAC",
                               .lossy = "\xE6\x97\xA5\xE6\x9C\xAC"},
                      TextCase{.name = "surrogate_pair",
                               .native = L"\xD83D\xDE00",
                               .strict = "\xF0\x9F\x98\x80",
                               .lossy = "\xF0\x9F\x98\x80"},
                      TextCase{.name = "lone_high_surrogate",
                               .native = L"a\xD800z",
                               .strict = std::nullopt,
                               .lossy = "a\xEF\xBF\xBDz"},
                      TextCase{.name = "lone_low_surrogate",
                               .native = std::wstring(L"\xDC00", 1),
                               .strict = std::nullopt,
                               .lossy = "\xEF\xBF\xBD"}),
    test_support::case_name);

// Windows can hold a variable whose value is empty; it is set, unlike a missing one.
TEST(EnvironmentVariable, TellsAnEmptyValueFromAMissingOne) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VELLUMAR_TEST_EMPTY", L""));
  // A value of 300 units checks that a long one comes back whole, not cut to a shorter buffer.
  ASSERT_TRUE(
      ::SetEnvironmentVariableW(L"VELLUMAR_TEST_LONG", std::wstring(300, L'\u00E9').c_str()));
  ::SetEnvironmentVariableW(L"VELLUMAR_TEST_MISSING", nullptr);
  // NativeString() makes the expected side a present but empty value, so a result of nullopt fails
  // here.
  EXPECT_EQ(environment_variable("VELLUMAR_TEST_EMPTY"), NativeString());
  EXPECT_EQ(environment_variable("VELLUMAR_TEST_LONG"), std::wstring(300, L'\u00E9'));
  // Setting a variable to null deletes it, so this one is missing even if the test process
  // inherited it.
  EXPECT_EQ(environment_variable("VELLUMAR_TEST_MISSING"), std::nullopt);
  ::SetEnvironmentVariableW(L"VELLUMAR_TEST_EMPTY", nullptr);
  ::SetEnvironmentVariableW(L"VELLUMAR_TEST_LONG", nullptr);
}

// The wide command line, not argv: gtest's own arguments are the ones given here.
TEST(ProcessArguments, ComeFromTheWideCommandLineWithoutTheProgram) {
  // These are decoys: the arguments returned must not come from this array.
  const char* argv[] = {"ignored", "also ignored"};
  const auto arguments = process_arguments(2, argv);
  int count = 0;
  ::LocalFree(::CommandLineToArgvW(::GetCommandLineW(), &count));
  // The system's count includes the program name, hence one less.
  EXPECT_EQ(arguments.size(), static_cast<std::size_t>(count - 1));
  for (const NativeString& argument : arguments) EXPECT_NE(argument, L"ignored");
}

TEST(UserDefaultLocaleName, IsTheSystemsNameOfTheUsersLocale) {
  wchar_t expected[LOCALE_NAME_MAX_LENGTH] = {};
  // The count returned includes the terminating null and is 0 on failure, so more than 1 means a
  // name that is not empty.
  ASSERT_GT(
      ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SNAME, expected, LOCALE_NAME_MAX_LENGTH),
      1);
  EXPECT_EQ(user_default_locale_name(), to_utf8(expected));
}

}  // namespace
}  // namespace vellumar::tray::platform
