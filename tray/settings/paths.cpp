/*
 * Works out where the tray keeps its settings file and its data, and replaces a leading tilde.
 * Both data home lookups try their sources in order and return the first that has a value, so the
 * application folders are requested only as the last resort. A failed folder lookup aborts the
 * process, whereas a missing home folder during tilde expansion comes back to the caller as an
 * error.
 */
#include "tray/settings/paths.hpp"
#include "text/utf8.hpp"

#include "tray/platform/native_text.hpp"
#include "tray/platform/paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vellumar::tray::settings {
namespace {

// The application folders are a condition of running at all: without them the process stops.
[[noreturn]] void stop(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

platform::AppFolders app_folders_or_stop(const char* message) {
  auto folders = platform::app_folders();
  if (!folders) stop(message);
  return *std::move(folders);
}

}  // namespace

std::filesystem::path default_config_path() {
  return app_folders_or_stop("OS configuration directory").config / "config.toml";
}

std::filesystem::path resolve_home(const Settings& settings,
                                   const std::optional<std::filesystem::path>& home) {
  if (home) return *home;
  // A set variable counts even when it is empty.
  if (auto env = platform::environment_variable("VELLUMAR_HOME"))
    return std::filesystem::path(*env);
  // Taken as configured: a leading tilde is not expanded here.
  if (settings.storage_dir) return *settings.storage_dir;
  return app_folders_or_stop("OS configuration directory").data;
}

std::filesystem::path default_data_home(const std::optional<std::filesystem::path>& home) {
  if (home) return *home;
  return app_folders_or_stop("OS data directory").data;
}

core::Result<std::filesystem::path> expand_home(const std::filesystem::path& path) {
  const std::string text = platform::to_utf8_lossy(path.native());
  const bool tilde_only = text == "~";
  const bool tilde_separator =
      text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\');
  if (!tilde_only && !tilde_separator) return path;
  auto home = platform::home_folder();
  if (!home) return core::Error("Cannot resolve the user home directory");
  // The cut of two removes the separator along with the tilde, so "~/models" joins "models"; a
  // right side starting with a slash would replace the home folder.
  return *home / platform::path_from_utf8(tilde_only ? std::string_view()
                                                     : std::string_view(text).substr(2));
}

}  // namespace vellumar::tray::settings
