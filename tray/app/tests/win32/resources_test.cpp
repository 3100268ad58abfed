// What Windows reads from vellumar-tray.exe before running it: the version information that
// Explorer shows and the manifest that sets DPI awareness, code page and elevation.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vellumar::tray {
namespace {

const std::filesystem::path kTray = VELLUMAR_TRAY_PATH;

// An empty vector stands for failure at either step, no version resource or an unsuccessful read,
// so a caller must check empty() before querying the data.
std::vector<char> version_info() {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(kTray.c_str(), &ignored);
  std::vector<char> data(size);
  if (size == 0 || !::GetFileVersionInfoW(kTray.c_str(), 0, size, data.data())) data.clear();
  return data;
}

// The key picks the string table for language 0409 (US English) and code page 04B0 (1200,
// Unicode). The value found points into data, so it is copied out here. A missing or empty string
// gives an empty result, which then fails the comparison in the test.
std::wstring version_text(std::vector<char>& data, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return {};
  // The length counts the terminator.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(TrayResources, VersionInformationNamesTheProgramAndItsVersion) {
  std::vector<char> data = version_info();
  ASSERT_FALSE(data.empty()) << "no version information";
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each half packs two 16-bit numbers, high word first: (0, 1) here and (7, 0) below, so the four
  // together read 0.1.7.0.
  EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 1u);
  EXPECT_EQ(fixed->dwFileVersionLS, (7u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(version_text(data, L"FileDescription"), L"Vellumar desktop status tray");
  EXPECT_EQ(version_text(data, L"ProductName"), L"Vellumar");
  EXPECT_EQ(version_text(data, L"FileVersion"), L"0.1.7");
  EXPECT_EQ(version_text(data, L"ProductVersion"), L"0.1.7");
  EXPECT_EQ(version_text(data, L"OriginalFilename"), L"vellumar-tray.exe");
}

TEST(TrayResources, ManifestAsksForPerMonitorDpiUtf8AndNoElevation) {
  // Mapped as data, the program is not run and its entry point is not called; its resources can
  // still be read.
  const HMODULE module = ::LoadLibraryExW(
      kTray.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // Resource type 24 is RT_MANIFEST, and ID 1 is the one Windows uses when it creates a process
  // from the file.
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const HGLOBAL loaded = ::LoadResource(module, found);
  // The pointer leads into the mapped module, so the text must be copied before FreeLibrary.
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(module, found));
  ::FreeLibrary(module);
  // Plain substring search: spacing and attribute order must match exactly.
  for (const char* part :
       {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2</dpiAwareness>",
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
        "UTF-8</activeCodePage>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", "version=\"0.1.7.0\""}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace vellumar::tray
