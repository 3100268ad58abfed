// Paths reach the system in their extended-length form, so a data home deeper than 260
// characters is made, found and read like any other.
#include "tray/platform/win32/long_path.hpp"

#include "tests/support/temp_folder.hpp"
#include "tray/platform/canonical_path.hpp"
#include "tray/platform/directories.hpp"
#include "tray/platform/input_file.hpp"
#include "tray/platform/native_text.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vellumar::tray::platform {
namespace {

namespace fs = std::filesystem;

TEST(LongPath, IsAbsoluteNormalisedAndPrefixed) {
  struct Case {
    const wchar_t* given;
    const wchar_t* expected;
  };
  for (const Case& c : {
           Case{.given = L"C:\\a\\b", .expected = L"\\\\?\\C:\\a\\b"},
           Case{.given = L"C:/a/b", .expected = L"\\\\?\\C:\\a\\b"},
           Case{.given = L"C:\\a\\.\\x\\..\\b", .expected = L"\\\\?\\C:\\a\\b"},
           Case{.given = L"\\\\server\\share\\a", .expected = L"\\\\?\\UNC\\server\\share\\a"},
           Case{.given = L"\\\\?\\C:\\a\\..\\b", .expected = L"\\\\?\\C:\\a\\..\\b"},
           Case{.given = L"\\\\?\\UNC\\server\\share", .expected = L"\\\\?\\UNC\\server\\share"},
       }) {
    SCOPED_TRACE(path_to_utf8(c.given));
    EXPECT_EQ(long_path(c.given), c.expected);
  }
}

TEST(LongPath, RelativePathsStartAtTheCurrentFolder) {
  const test_support::TempFolder root("vellumar-long-path");
  const fs::path before = fs::current_path();
  fs::current_path(root.path());
  const std::wstring relative = long_path(L"home\\data");
  const std::wstring absolute = long_path(root.path() / L"home" / L"data");
  fs::current_path(before);
  EXPECT_EQ(relative, absolute);
  EXPECT_EQ(absolute.substr(0, 4), L"\\\\?\\");
}

// A folder under the temporary folder whose path holds more than 300 characters.
fs::path deep_folder(const fs::path& root) {
  fs::path folder = root;
  while (folder.native().size() <= 300) folder /= std::wstring(40, L'h') + L"\u00e9";
  return folder / L"data";
}

// The standard library's own long form, for writing the test's files.
fs::path prefixed(const fs::path& path) {
  return fs::path(L"\\\\?\\" + path.native());
}

// Wine's GetFinalPathNameByHandleW holds MAX_PATH units, whatever the caller's buffer.
bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A data home of more than 300 characters is created with its parents, found again when it
// exists, refused where a file stands, and the language file in it read.
TEST(LongPath, DataHomeBeyond300CharactersIsCreatedAndRead) {
  const test_support::TempFolder root("vellumar-long-home");
  const fs::path home = deep_folder(root.path());

  ASSERT_TRUE(platform::create_directories(home)) << path_to_utf8(home);
  EXPECT_TRUE(platform::create_directories(home)) << "an existing folder";
  EXPECT_TRUE(platform::create_directories(home.native() + L"\\")) << "with a trailing separator";

  std::ofstream(prefixed(home) / L"language.txt", std::ios::binary) << "de\n";
  auto file = InputFile::open(home / L"language.txt");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file.value().read(16).value(), "de\n");

  std::ofstream(prefixed(home) / L"a-file") << "not a folder";
  EXPECT_FALSE(platform::create_directories(home / L"a-file" / L"home"));
  EXPECT_FALSE(platform::create_directories(home / L"a-file"));
}

TEST(LongPath, DataHomeBeyond300CharactersHasItsCanonicalForm) {
  if (under_wine()) GTEST_SKIP() << "Wine cannot name a handle's path beyond 260 characters";
  const test_support::TempFolder root("vellumar-long-home");
  const fs::path home = deep_folder(root.path());
  ASSERT_TRUE(platform::create_directories(home));
  const auto canonical = canonical_path(home);
  ASSERT_TRUE(canonical) << canonical.error().message();
  EXPECT_GT(canonical.value().native().size(), 300u);
  EXPECT_EQ(canonical.value().native().substr(0, 4), L"\\\\?\\");
  std::ofstream(prefixed(home) / L"language.txt") << "fr";
  auto file = InputFile::open(canonical.value() / L"language.txt");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file.value().read(16).value(), "fr");
}

}  // namespace
}  // namespace vellumar::tray::platform
