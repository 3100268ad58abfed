/*
 * Checks that different spellings of a folder's path give one resolved path, and that a path to
 * nothing gives no value.
 */
#include "tray/platform/canonical_path.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vellumar::tray::platform {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalPath, ResolvesLinksDotsAndRelativePaths) {
  std::string pattern = (fs::temp_directory_path() / "vellumar-canonical-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "real" / "home");
  fs::create_directory_symlink(root / "real", root / "link");
  // The temporary folder may itself lie behind a link, so the expected path is resolved too.
  const fs::path real = fs::weakly_canonical(root / "real" / "home");

  EXPECT_EQ(canonical_path(root / "link" / "home").value(), real);
  EXPECT_EQ(canonical_path(root / "link" / ".." / "real" / "home" / ".").value(), real);
  // The working folder is process-wide and is put back before the tree is deleted.
  const fs::path before = fs::current_path();
  fs::current_path(root / "link");
  EXPECT_EQ(canonical_path("home").value(), real);
  fs::current_path(before);
  EXPECT_FALSE(canonical_path(root / "missing"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vellumar::tray::platform
