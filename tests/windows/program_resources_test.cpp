// What Windows reads from vellumar-tray.exe and vellumar-relay.exe before running them: the icon
// that Explorer and the Start menu show, the version information and the manifest that sets DPI
// awareness, code page, long paths and elevation.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumar {
namespace {

// One executable under test and what its resources must say. The version test compares description
// and file_name with the version strings; per_monitor_dpi decides whether the manifest must hold
// the DPI element or must lack it.
struct Program {
  const char* name;
  std::filesystem::path path;
  const wchar_t* description;
  const wchar_t* file_name;
  bool per_monitor_dpi;
};

const Program kPrograms[] = {
    {.name = "tray",
     .path = VELLUMAR_TRAY_PATH,
     .description = L"Vellumar desktop status tray",
     .file_name = L"vellumar-tray.exe",
     .per_monitor_dpi = true},
    {.name = "relay",
     .path = VELLUMAR_RELAY_PATH,
     .description = L"Memory-only encrypted packet relay. Terminate TLS at a reverse proxy.",
     .file_name = L"vellumar-relay.exe",
     .per_monitor_dpi = false},
};

// Asks for the size first, because the caller has to supply the buffer. Failure of either call
// ends as an empty vector, which the test asserts on before it queries the block.
std::vector<char> version_info(const std::filesystem::path& program) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  std::vector<char> data(size);
  if (size == 0 || !::GetFileVersionInfoW(program.c_str(), 0, size, data.data())) data.clear();
  return data;
}

// Looks the name up in the string table for language 0409 (US English) and code page 04B0 (1200,
// Unicode); a table under another language is not found and gives an empty string. The value found
// points into `data`, so it is copied out. For "0.1.7" the length is 6 and five characters are
// kept; refusing length 0 keeps the subtraction from wrapping round.
std::wstring version_text(std::vector<char>& data, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return {};
  // The length counts the terminator.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

// The program's file loaded for its resources only.
class Resources {
 public:
  // Maps the file as data, so none of its code runs. A failed load leaves module_ null, and
  // loaded() must be checked before find(): FindResourceW takes a null module to mean the running
  // test program itself.
  explicit Resources(const std::filesystem::path& program)
      : module_(::LoadLibraryExW(program.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  // A failed ASSERT returns from the test at once, so the module is released here rather than at
  // the end of the test.
  ~Resources() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  bool loaded() const { return module_ != nullptr; }

  // The bytes of one resource, empty when there is none.
  std::string find(const wchar_t* type, const wchar_t* name) const {
    // FindResourceW takes the name before the type, the reverse of this method's order.
    const HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    const HGLOBAL loaded = ::LoadResource(module_, found);
    // The bytes lie in the mapped module, so they are copied to outlive it, with an explicit size
    // because binary resources contain zero bytes.
    return std::string(static_cast<const char*>(::LockResource(loaded)),
                       ::SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

// An icon group as stored in a program (GRPICONDIR): a header, then one 14-byte entry per picture.
struct GroupEntry {
  unsigned size;  // 0 in the file stands for 256
  unsigned bits;
  // The number of the RT_ICON resource that holds this entry's picture.
  std::uint16_t id;
};

// Reads the group by byte offset: type at 2 (1 means icon), count at 4, entries from 6. The second
// entry starts at 20, so its bit depth is at 26 and its picture number at 32.
std::vector<GroupEntry> group_entries(const std::string& group) {
  // Little-endian: bytes 20 00 (hex) give 32. The casts stop a byte of 0x80 or more from being
  // sign-extended where char is signed.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(group[at]) |
                                      static_cast<unsigned char>(group[at + 1]) << 8);
  };
  std::vector<GroupEntry> entries;
  // The size test must come first, since the header reads reach byte 5.
  if (group.size() < 6 || u16(2) != 1) return entries;
  // The count is not enough on its own: a group of 34 bytes yields two entries (6 + 2 * 14) even
  // when its header claims three.
  for (std::size_t i = 0; i < u16(4) && 6 + (i + 1) * 14 <= group.size(); ++i) {
    const std::size_t at = 6 + i * 14;
    const unsigned width = static_cast<unsigned char>(group[at]);
    entries.push_back({.size = width == 0 ? 256 : width, .bits = u16(at + 6), .id = u16(at + 12)});
  }
  return entries;
}

TEST(ProgramResources, VersionInformationNamesTheProgramAndItsVersion) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    std::vector<char> data = version_info(program.path);
    ASSERT_FALSE(data.empty()) << "no version information";
    void* value = nullptr;
    UINT length = 0;
    // The root block is the fixed, binary part of the version information; `value` points into
    // `data`, which must stay alive while `fixed` is used.
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, (7u << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    EXPECT_EQ(version_text(data, L"FileDescription"), program.description);
    EXPECT_EQ(version_text(data, L"ProductName"), L"Vellumar");
    EXPECT_EQ(version_text(data, L"FileVersion"), L"0.1.7");
    EXPECT_EQ(version_text(data, L"ProductVersion"), L"0.1.7");
    EXPECT_EQ(version_text(data, L"OriginalFilename"), program.file_name);
  }
}

TEST(ProgramResources, ManifestAsksForUtf8LongPathsWindows10AndNoElevation) {
  // Kept apart from the parts below because it must be present in one program and absent from the
  // other.
  const std::string dpi =
      "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
      "PerMonitorV2</dpiAwareness>";
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const Resources resources(program.path);
    ASSERT_TRUE(resources.loaded());
    // Type 24 is RT_MANIFEST, and number 1 is the manifest Windows applies when it starts a
    // program. The parts are matched as exact text, so a change of attribute order or spacing
    // fails too.
    const std::string manifest = resources.find(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    for (const char* part :
         {"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
          "UTF-8</activeCodePage>",
          "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
          "true</longPathAware>",
          "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", "version=\"0.1.7.0\""}) {
      EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
    // Only the tray draws windows and icons of its own.
    EXPECT_EQ(manifest.find(dpi) != std::string::npos, program.per_monitor_dpi);
  }
}

// Explorer, the Start menu and the notification-area settings pick the picture of the size they
// draw from the first icon group; each picture must load as an icon of that size.
TEST(ProgramResources, IconGroupHoldsEveryShellSize) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const Resources resources(program.path);
    ASSERT_TRUE(resources.loaded());
    const std::vector<GroupEntry> entries =
        group_entries(resources.find(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1)));  // RT_GROUP_ICON
    // Collected in stored order, so the final comparison also catches a missing, extra, repeated
    // or reordered size, and a group that could not be read.
    std::vector<unsigned> sizes;
    for (const GroupEntry& entry : entries) {
      SCOPED_TRACE(entry.size);
      sizes.push_back(entry.size);
      EXPECT_EQ(entry.bits, 32u);
      std::string picture =
          resources.find(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(entry.id));  // RT_ICON
      ASSERT_FALSE(picture.empty()) << "no picture " << entry.id;
      const int size = static_cast<int>(entry.size);
      // TRUE asks for an icon rather than a cursor, and 0x00030000 is the icon format version the
      // call expects.
      const HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<PBYTE>(picture.data()),
                                                    static_cast<DWORD>(picture.size()), TRUE,
                                                    0x00030000, size, size, LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr);
      ICONINFO info{};
      // GetIconInfo makes two new bitmaps that belong to the caller, so both are deleted along
      // with the icon.
      ASSERT_TRUE(::GetIconInfo(icon, &info));
      BITMAP colour{};
      ASSERT_NE(::GetObjectW(info.hbmColor, sizeof colour, &colour), 0);
      EXPECT_EQ(colour.bmWidth, size);
      EXPECT_EQ(colour.bmHeight, size);
      ::DeleteObject(info.hbmColor);
      ::DeleteObject(info.hbmMask);
      ::DestroyIcon(icon);
    }
    EXPECT_EQ(sizes, (std::vector<unsigned>{16, 20, 24, 32, 48, 256}));
  }
}

}  // namespace
}  // namespace vellumar
