// The notices file the build writes beside each program: every third-party part linked into the
// programs, each under its own heading with its own licence text.
#include "tests/standin/standin_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vellumar {
namespace {

using tray::testing::read_text;

const std::string kRule(64, '=');

// The text under a part's heading, up to the next heading.
std::string section(const std::string& notices, const std::string& name) {
  const std::string heading = kRule + "\n" + name + "\n" + kRule + "\n";
  const std::size_t start = notices.find(heading);
  if (start == std::string::npos) return {};
  const std::size_t body = start + heading.size();
  const std::size_t next = notices.find("\n" + kRule + "\n", body);
  return notices.substr(body, next == std::string::npos ? std::string::npos : next - body);
}

TEST(ThirdPartyNotices, EachPartLinkedInIsListedWithItsLicence) {
  const std::filesystem::path tray_dir = std::filesystem::path(VELLUMAR_TRAY_PATH).parent_path();
  const std::filesystem::path relay_dir = std::filesystem::path(VELLUMAR_RELAY_PATH).parent_path();
  const std::string notices = read_text(tray_dir / "THIRD-PARTY-NOTICES.txt");
  ASSERT_FALSE(notices.empty()) << "no notices beside vellumar-tray.exe";
  EXPECT_EQ(read_text(relay_dir / "THIRD-PARTY-NOTICES.txt"), notices)
      << "the relay ships the same notices";

  struct Part {
    const char* name;
    const char* licence;  // a line only that part's licence text holds
  };
  for (const Part& part : {
           Part{.name = "nghttp2", .licence = "Upstream-Name: nghttp2"},
           Part{.name = "ICU", .licence = "Copyright: Copyright \xC2\xA9 1991-2022 Unicode, Inc."},
           Part{.name = "mingw-w64 (winpthreads)",
           .licence = "Files: mingw-w64-libraries/winpthreads/*"},
           Part{.name = "CLI11", .licence = "Upstream-Name: CLI11"},
           Part{.name = "nlohmann/json", .licence = "Upstream-Name: nlohmann-json"},
           Part{.name = "toml++", .licence = "Upstream-Name: toml++"},
           Part{.name = "Boost", .licence = "Boost Software License - Version 1.0"},
       }) {
    SCOPED_TRACE(part.name);
    const std::string text = section(notices, part.name);
    ASSERT_FALSE(text.empty()) << "no heading";
    EXPECT_NE(text.find(part.licence), std::string::npos);
    EXPECT_NE(text.find("License:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vellumar
