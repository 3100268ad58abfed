#include "tray/settings/loader.hpp"
#include "text/utf8.hpp"

#include "tray/platform/input_file.hpp"
#include "tray/settings/paths.hpp"
#include "tray/settings/validators.hpp"
#include "tray/url/url.hpp"

#include <boost/outcome/try.hpp>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vellumar::tray::settings {

using core::Error;
using core::Result;
using core::success;

namespace {

constexpr const char* kInvalidConfiguration =
    "Invalid configuration; check TOML syntax, field names and types";

Error io_error(const std::error_code& error) {
  return Error(error.message());
}

// Absolute and lexically normal ("." and ".." resolved, doubled and trailing separators
// dropped), without consulting the disk.
Result<std::filesystem::path> make_absolute(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return Error(error.message());
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

// The file's first bytes, at most one more than the limit, so an over-long file is seen without
// reading it whole; none when the default file does not exist. The file is closed before
// returning.
Result<std::optional<std::string>> read_limited(const std::filesystem::path& path,
                                                bool explicit_path) {
  auto file = platform::InputFile::open(path);
  if (!file) {
    if (platform::is_not_found(file.error()) && !explicit_path) {
      return std::optional<std::string>();
    }
    return Error("Could not read configuration file", io_error(file.error()));
  }
  auto bytes = file.value().read(kSettingsReadLimit + 1);
  if (!bytes) return Error("Configuration must be UTF-8 text", io_error(bytes.error()));
  return std::optional<std::string>(std::move(bytes).value());
}

// A configured folder: "~" expanded, then a relative value taken from the settings file's folder.
Result<std::filesystem::path> resolve_configured_dir(const std::filesystem::path& value,
                                                     const std::filesystem::path& settings_path) {
  BOOST_OUTCOME_TRY(std::filesystem::path path, expand_home(value));
  if (!path.is_absolute()) {
    if (!settings_path.has_relative_path()) return Error("Configuration has no parent directory");
    // A value with a drive of its own replaces the folder, even one on the folder's drive
    // ("C:data" is relative to that drive's current folder); one that begins with a separator
    // keeps only the folder's drive. Only Windows paths have drives.
    if (!path.has_root_name()) path = settings_path.parent_path() / path;
  }
  return make_absolute(path);
}

}  // namespace

Result<void> validate_relay_url(std::string_view text) {
  const url::ParseResult parsed = url::parse(text);
  if (!parsed) return Error("Invalid relay URL", Error(std::string(url::describe(parsed.error()))));
  const url::Url& relay = parsed.value();
  // An empty host ("foo://") names no machine: it counts as none, like an absent one.
  const std::string host = relay.hostname();
  if (host.empty()) return Error("Relay URL requires a host");
  const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  if (relay.scheme() != "wss" && !(relay.scheme() == "ws" && loopback))
    return Error("Relay requires wss (ws is permitted only on loopback)");
  if (!relay.username().empty() || !relay.password().empty())
    return Error("Relay URL must not contain credentials");
  return success();
}

Result<LoadedSettings> load_settings(const std::filesystem::path& path, bool explicit_path) {
  BOOST_OUTCOME_TRY(std::filesystem::path absolute, make_absolute(path));
  LoadedSettings loaded{Settings{}, std::move(absolute), false};

  BOOST_OUTCOME_TRY(const std::optional<std::string> read,
                    read_limited(loaded.path, explicit_path));
  if (!read) return loaded;
  const std::string& bytes = *read;

  // The encoding is checked before the size: a character cut at the limit is an encoding fault.
  if (!text::is_valid_utf8(bytes))
    return Error("Configuration must be UTF-8 text", Error("stream did not contain valid UTF-8"));
  if (bytes.size() > kSettingsReadLimit) return Error("Configuration exceeds 64 KiB");

  auto decoded = parse_settings_toml(bytes);
  if (!decoded) return Error(kInvalidConfiguration);
  Settings settings = std::move(decoded).value();

  if (settings.storage_dir) {
    if (settings.storage_dir->empty()) return Error("storage_dir must not be empty");
    BOOST_OUTCOME_TRY(settings.storage_dir,
                      resolve_configured_dir(*settings.storage_dir, loaded.path));
  }
  if (settings.relay_url) {
    BOOST_OUTCOME_TRY(validate_relay_url(*settings.relay_url));
  }
  if (auto rag = validate_rag(settings.rag); !rag) return Error(std::move(rag).error());
  if (auto centers = validate_centers(settings.centers); !centers)
    return Error("Invalid centers configuration: " + centers.error().display());
  if (settings.rag.local_model_dir) {
    BOOST_OUTCOME_TRY(settings.rag.local_model_dir,
                      resolve_configured_dir(*settings.rag.local_model_dir, loaded.path));
  }

  loaded.settings = std::move(settings);
  loaded.from_file = true;
  return loaded;
}

}  // namespace vellumar::tray::settings
