#include "tray/platform/canonical_path.hpp"

#include "tests/support/temp_folder.hpp"
#include "tray/platform/native_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vellumar::tray::platform {
namespace {

namespace fs = std::filesystem;

// The final path keeps the extended-length prefix and names the folder however it was reached.
TEST(CanonicalPath, IsTheFinalPathWithTheExtendedLengthPrefix) {
  const test_support::TempFolder root("vellumar-canonical-\xC3\xA9t\xC3\xA9");
  fs::create_directories(root.path() / "real" / "home");
  const auto direct = canonical_path(root.path() / "real" / "home");
  ASSERT_TRUE(direct) << direct.error().message();
  const std::wstring& text = direct.value().native();
  EXPECT_EQ(text.substr(0, 4), L"\\\\?\\") << path_to_utf8(direct.value());
  // The standard library reads no extended-length paths, so the folder is compared by name.
  EXPECT_EQ(fs::path(text.substr(4)), (root.path() / "real" / "home").lexically_normal());
  EXPECT_NE(path_to_utf8(direct.value()).find("vellumar-canonical-\xC3\xA9t\xC3\xA9"),
            std::string::npos);

  EXPECT_EQ(canonical_path(root.path() / "real" / ".." / "real" / "home" / ".").value(),
            direct.value());
  const fs::path before = fs::current_path();
  fs::current_path(root.path() / "real");
  EXPECT_EQ(canonical_path("home").value(), direct.value());
  fs::current_path(before);
}

TEST(CanonicalPath, AMissingPathIsAnError) {
  const test_support::TempFolder root("vellumar-canonical");
  EXPECT_FALSE(canonical_path(root.path() / "missing"));
}

}  // namespace
}  // namespace vellumar::tray::platform
