#pragma once

// Reading, decoding and checking the settings file.

#include "tray/core/error.hpp"
#include "tray/settings/settings.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vellumar::tray::settings {

struct LoadedSettings {
  Settings settings;           // built-in defaults when no file was read
  std::filesystem::path path;  // the caller's path, made absolute
  bool from_file = false;      // false: the default file does not exist
};

// The largest settings file accepted, in bytes.
inline constexpr std::size_t kSettingsReadLimit = 65536;

// explicit_path: the user named the file (option or environment), so a missing file is an error.
core::Result<LoadedSettings> load_settings(const std::filesystem::path& path, bool explicit_path);

// A relay URL must be wss, or ws on a loopback host, with a host and without credentials.
core::Result<void> validate_relay_url(std::string_view text);

// Why a document was refused. For developers only: the loader never shows it.
struct SettingsDecodeError {
  std::string detail;
};

// Decodes a whole settings document strictly: exact keys, strict kinds, all or nothing.
core::Result<Settings, SettingsDecodeError> parse_settings_toml(std::string_view text);

}  // namespace vellumar::tray::settings
