/*
 * Turns a JSON status value into a DesktopStatus, and writes a TrayStatus out as JSON text.
 * Decoding has two stages: a members function maps an object or a positional list to pointers in
 * one fixed order, then typed decoders read each slot, and the first failure ends the decode with
 * an error. The pointers lead into the caller's JSON value, so it must stay alive and unchanged
 * until the slots are read. Encoding builds an ordered record through nested helpers, and further
 * functions stamp new records with the current time.
 */
#include "tray/desktop/status.hpp"

#include "tray/platform/clock.hpp"

#include <array>
#include <utility>

namespace vellumar::tray::desktop {

using core::Error;
using core::Result;

namespace {

using nlohmann::json;

Error invalid(std::string what) {
  return Error("invalid desktop status: " + std::move(what));
}

// Nothing is coerced: 1, "true" and null are all refused.
Result<bool> decode_bool(const json& value, const char* name) {
  if (!value.is_boolean()) return invalid(std::string(name) + " is not a boolean");
  return value.get<bool>();
}

Result<std::string> decode_text(const json& value, const char* name) {
  if (!value.is_string()) return invalid(std::string(name) + " is not a string");
  return value.get<std::string>();
}

// Only a number written as a plain non-negative integer in range: the parser keeps those, and
// only those, as unsigned integers (a fraction, an exponent or an overflow makes a float).
Result<std::uint64_t> decode_count(const json& value, const char* name) {
  if (!value.is_number_unsigned()) return invalid(std::string(name) + " is not a count");
  return value.get<std::uint64_t>();
}

// Two spellings are accepted, the bare name "onedrive" or an object with that name as its single
// key and null as its value, {"onedrive": null}. The match is exact, so "OneDrive" fails. The size
// check comes before begin() is read, which an empty object would not allow.
Result<Provider> decode_provider(const json& value) {
  const auto from_name = [](const std::string& name) -> std::optional<Provider> {
    if (name == "onedrive") return Provider::onedrive;
    if (name == "google_drive") return Provider::google_drive;
    return std::nullopt;
  };
  if (value.is_string()) {
    if (auto provider = from_name(value.get_ref<const std::string&>())) return *provider;
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    if (auto provider = from_name(value.begin().key())) return *provider;
  }
  return invalid("unknown provider");
}

// An empty list is valid, and order and duplicates are kept. One unknown element fails the whole
// list instead of being skipped.
Result<std::vector<Provider>> decode_providers(const json& value, const char* name) {
  if (!value.is_array()) return invalid(std::string(name) + " is not a list");
  std::vector<Provider> providers;
  providers.reserve(value.size());
  for (const json& element : value) {
    auto provider = decode_provider(element);
    if (!provider) return provider.error();
    providers.push_back(provider.value());
  }
  return providers;
}

// The order is also the layout of the list form, and decode_details picks members by index, so a
// name moved here must move there too.
constexpr std::array<const char*, 10> kDetailNames = {
    "vaults",         "proxies",       "remote_sessions", "providers", "syncing",
    "outbox_pending", "inbox_pending", "applied",         "rejected",  "dirty_vaults"};

// The ten members in declaration order, from either form.
Result<std::array<const json*, 10>> detail_members(const json& value) {
  std::array<const json*, 10> members{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Members with other names are ignored in the object form, while the list form must have
      // exactly ten elements.
      const auto found = value.find(kDetailNames[i]);
      if (found == value.end()) return invalid(std::string(kDetailNames[i]) + " is missing");
      members[i] = &*found;
    }
  } else if (value.is_array()) {
    if (value.size() != members.size()) return invalid("details need ten elements");
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = &value[i];
  } else {
    return invalid("details are neither an object nor a list");
  }
  return members;
}

Result<DesktopDetails> decode_details(const json& value) {
  auto members = detail_members(value);
  if (!members) return members.error();
  const auto& m = members.value();
  std::array<std::uint64_t, 8> counts{};
  // Slots 3 and 4 hold the provider lists and are skipped, so positions shift after the third
  // count: counts[3] comes from slot 5, outbox_pending, and counts[7] from slot 9, dirty_vaults.
  constexpr std::array<std::size_t, 8> kCountIndexes = {0, 1, 2, 5, 6, 7, 8, 9};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::size_t index = kCountIndexes[i];
    auto count = decode_count(*m[index], kDetailNames[index]);
    if (!count) return count.error();
    counts[i] = count.value();
  }
  auto providers = decode_providers(*m[3], kDetailNames[3]);
  if (!providers) return providers.error();
  auto syncing = decode_providers(*m[4], kDetailNames[4]);
  if (!syncing) return syncing.error();
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "counts are 64-bit on our targets");
  return DesktopDetails{
      .vaults = counts[0],
      .proxies = counts[1],
      .remote_sessions = counts[2],
      .providers = std::move(providers).value(),
      .syncing = std::move(syncing).value(),
      .outbox_pending = counts[3],
      .inbox_pending = counts[4],
      .applied = counts[5],
      .rejected = counts[6],
      .dirty_vaults = counts[7],
  };
}

// version, initialized, unlocked and details (null when absent) from either form.
Result<std::array<const json*, 4>> status_members(const json& value) {
  // Static, because its address is handed back to the caller and must stay valid after the return.
  static const json kAbsent = nullptr;
  std::array<const json*, 4> members{};
  if (value.is_object()) {
    constexpr std::array<const char*, 3> kRequired = {"version", "initialized", "unlocked"};
    for (std::size_t i = 0; i < kRequired.size(); ++i) {
      const auto found = value.find(kRequired[i]);
      if (found == value.end()) return invalid(std::string(kRequired[i]) + " is missing");
      members[i] = &*found;
    }
    const auto details = value.find("details");
    // Details may be left out of an object, but a list must spell out null as its fourth element.
    // Either way slot 3 gets a real pointer.
    members[3] = details == value.end() ? &kAbsent : &*details;
  } else if (value.is_array()) {
    if (value.size() != members.size()) return invalid("status needs four elements");
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = &value[i];
  } else {
    return invalid("status is neither an object nor a list");
  }
  return members;
}

// Whatever is not onedrive is written as google_drive, so a new provider needs a case here as well
// as in decode_provider.
const char* provider_name(Provider provider) {
  return provider == Provider::onedrive ? "onedrive" : "google_drive";
}

// Members keep the order they are added in, which is the order the status page reads.
using ordered_json = nlohmann::ordered_json;

ordered_json providers_value(const std::vector<Provider>& providers) {
  // Starts as an array because a default value is null: without this, no providers would be
  // written as null instead of [].
  ordered_json list = ordered_json::array();
  for (const Provider provider : providers) list.push_back(provider_name(provider));
  return list;
}

ordered_json details_value(const std::optional<DesktopDetails>& details) {
  // The key stays in the record with a null value, so readers find the same members either way.
  if (!details) return nullptr;
  // Each inner pair starts with a string, which makes the library build an object from the braces
  // rather than a list.
  return {
      {"vaults", details->vaults},
      {"proxies", details->proxies},
      {"remote_sessions", details->remote_sessions},
      {"providers", providers_value(details->providers)},
      {"syncing", providers_value(details->syncing)},
      {"outbox_pending", details->outbox_pending},
      {"inbox_pending", details->inbox_pending},
      {"applied", details->applied},
      {"rejected", details->rejected},
      {"dirty_vaults", details->dirty_vaults},
  };
}

ordered_json service_value(const std::optional<DesktopStatus>& service) {
  if (!service) return nullptr;
  return {
      {"version", service->version},
      {"initialized", service->initialized},
      {"unlocked", service->unlocked},
      {"details", details_value(service->details)},
  };
}

}  // namespace

// The value is held by this call, so the member pointers stay good until the result is built from
// copies.
Result<DesktopStatus> decode_desktop_status(json value) {
  auto members = status_members(value);
  if (!members) return members.error();
  const auto& m = members.value();
  auto version = decode_text(*m[0], "version");
  if (!version) return version.error();
  auto initialized = decode_bool(*m[1], "initialized");
  if (!initialized) return initialized.error();
  auto unlocked = decode_bool(*m[2], "unlocked");
  if (!unlocked) return unlocked.error();
  std::optional<DesktopDetails> details;
  // Null means no details, but details that are present and malformed fail the whole status.
  if (!m[3]->is_null()) {
    auto decoded = decode_details(*m[3]);
    if (!decoded) return decoded.error();
    details = std::move(decoded).value();
  }
  return DesktopStatus{.version = std::move(version).value(),
                       .initialized = initialized.value(),
                       .unlocked = unlocked.value(),
                       .details = std::move(details)};
}

// Appends to out and leaves what is already there.
void encode_tray_status(const TrayStatus& status, std::string& out) {
  const ordered_json record = {
      {"connected", status.connected},
      {"checked_at", status.checked_at},
      {"app_version", status.app_version},
      {"platform", status.platform},
      {"service", service_value(status.service)},
  };
  // Compact, non-ASCII as its UTF-8 bytes. The texts are UTF-8 (the version came through the
  // JSON reader), so the replacement handler only keeps the writer from throwing.
  out += record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::uint64_t unix_seconds_from_file_time(std::uint64_t ticks) {
  constexpr std::uint64_t kTicksAt1970 = 116'444'736'000'000'000;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  // Earlier times give 0, since the unsigned subtraction would wrap to a huge number. Part seconds
  // are dropped: 25,000,000 ticks past the 1970 mark give 2.
  return ticks < kTicksAt1970 ? 0 : (ticks - kTicksAt1970) / kTicksPerSecond;
}

std::uint64_t checked_at_now() {
  return unix_seconds_from_file_time(platform::precise_file_time());
}

// Sets the time alone; the other fields keep the defaults of TrayStatus.
TrayStatus offline_tray_status() {
  TrayStatus status;
  status.checked_at = checked_at_now();
  return status;
}

TrayStatus connected_tray_status(DesktopStatus service) {
  TrayStatus status;
  status.connected = true;
  status.checked_at = checked_at_now();
  status.service = std::move(service);
  return status;
}

}  // namespace vellumar::tray::desktop
