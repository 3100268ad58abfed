#pragma once

// What the store's program reports about its service, and the tray's own status record with the
// exact JSON text the status page reads.

#include "tray/core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::tray::desktop {

enum class Provider { onedrive, google_drive };

struct DesktopDetails {
  std::size_t vaults = 0;
  std::size_t proxies = 0;
  std::size_t remote_sessions = 0;
  std::vector<Provider> providers;
  std::vector<Provider> syncing;
  std::uint64_t outbox_pending = 0;
  std::uint64_t inbox_pending = 0;
  std::uint64_t applied = 0;
  std::uint64_t rejected = 0;
  std::uint64_t dirty_vaults = 0;

  friend bool operator==(const DesktopDetails&, const DesktopDetails&) = default;
};

struct DesktopStatus {
  std::string version;
  bool initialized = false;
  bool unlocked = false;
  std::optional<DesktopDetails> details;

  friend bool operator==(const DesktopStatus&, const DesktopStatus&) = default;
};

// The tray's own version, from the project version at build time.
inline constexpr std::string_view kAppVersion = VELLUMAR_TRAY_APP_VERSION;

// The system the tray was built for.
#if defined(_WIN32)
inline constexpr std::string_view kPlatformName = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatformName = "macos";
#else
inline constexpr std::string_view kPlatformName = "linux";
#endif

struct TrayStatus {
  bool connected = false;
  std::uint64_t checked_at = 0;
  std::string_view app_version = kAppVersion;
  std::string_view platform = kPlatformName;
  std::optional<DesktopStatus> service;

  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// Fails on anything but the object or positional form with strictly typed members; nothing
// partial is returned.
core::Result<DesktopStatus> decode_desktop_status(nlohmann::json value);

// Appends the compact JSON of the record, members in declaration order.
void encode_tray_status(const TrayStatus& status, std::string& out);

// Whole seconds since 1970 from 100-nanosecond ticks since 1601; 0 for a time before 1970.
std::uint64_t unix_seconds_from_file_time(std::uint64_t ticks);

// The current time by the rule above, read from the system's precise clock.
std::uint64_t checked_at_now();

// The record of a failed probe, and the one the tray starts with.
TrayStatus offline_tray_status();
TrayStatus connected_tray_status(DesktopStatus service);

}  // namespace vellumar::tray::desktop
