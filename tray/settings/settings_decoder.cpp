// Strict decoding of the settings document: every key must be known, every value of the exact
// kind and range, and the first fault refuses the whole document.

#include "tray/platform/native_text.hpp"
#include "tray/settings/loader.hpp"

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vellumar::tray {
namespace {

// Thrown inside the decoder only; parse_settings_toml turns it into its error value.
struct Refusal {
  std::string detail;
};

[[noreturn]] void refuse(std::string detail) {
  throw Refusal{std::move(detail)};
}

// The fields of one table, written either as a table or as an array of its values in
// declaration order. Values left off the end of the array form are absent; extra ones are
// ignored.
class Fields {
 public:
  Fields(const toml::node& node, std::span<const std::string_view> names, std::string_view what)
      : names_(names), what_(what) {
    if (const auto* table = node.as_table()) {
      for (const auto& [key, value] : *table) {
        if (index_of(key.str()) == names_.size())
          refuse("unknown key '" + std::string(key.str()) + "' in " + std::string(what_));
      }
      table_ = table;
    } else if (const auto* array = node.as_array()) {
      array_ = array;
    } else {
      refuse(std::string(what_) + " must be a table");
    }
  }

  bool is_array_form() const { return array_ != nullptr; }
  std::size_t array_size() const { return array_ ? array_->size() : 0; }

  // The value of the field, or nullptr when it is absent.
  const toml::node* get(std::string_view name) const {
    if (table_ != nullptr) return table_->get(name);
    const std::size_t index = index_of(name);
    return index < array_->size() ? array_->get(index) : nullptr;
  }

  const toml::node& required(std::string_view name) const {
    const toml::node* value = get(name);
    if (value == nullptr)
      refuse("missing key '" + std::string(name) + "' in " + std::string(what_));
    return *value;
  }

 private:
  std::size_t index_of(std::string_view name) const {
    std::size_t index = 0;
    while (index < names_.size() && names_[index] != name) ++index;
    return index;
  }

  std::span<const std::string_view> names_;
  std::string_view what_;
  const toml::table* table_ = nullptr;
  const toml::array* array_ = nullptr;
};

std::string read_string(const toml::node& node, std::string_view name) {
  if (const auto* value = node.as_string()) return value->get();
  refuse(std::string(name) + " must be a string");
}

bool read_bool(const toml::node& node, std::string_view name) {
  if (const auto* value = node.as_boolean()) return value->get();
  refuse(std::string(name) + " must be a boolean");
}

std::int64_t read_integer(const toml::node& node, std::string_view name, std::int64_t max) {
  const auto* value = node.as_integer();
  if (value == nullptr) refuse(std::string(name) + " must be an integer");
  const std::int64_t number = value->get();
  if (number < 0 || number > max) refuse(std::string(name) + " is out of range");
  return number;
}

std::uint64_t read_u64(const toml::node& node, std::string_view name) {
  return static_cast<std::uint64_t>(
      read_integer(node, name, std::numeric_limits<std::int64_t>::max()));
}

std::uint16_t read_port(const toml::node& node, std::string_view name) {
  return static_cast<std::uint16_t>(read_integer(node, name, 65535));
}

// An enumeration: the value's name as a string, or a table of exactly that one name whose value
// is an empty table or an empty array.
template <class Enum, std::size_t N>
Enum read_enum(const toml::node& node, std::string_view name,
               const std::array<std::pair<std::string_view, Enum>, N>& values) {
  std::string_view text;
  if (const auto* string = node.as_string()) {
    text = string->get();
  } else if (const auto* table = node.as_table(); table != nullptr && table->size() == 1) {
    // The iterator owns the pair it yields, so it must outlive both references.
    const auto first = table->begin();
    const toml::key& key = first->first;
    const toml::node& inner = first->second;
    const auto* inner_table = inner.as_table();
    const auto* inner_array = inner.as_array();
    const bool unit = (inner_table != nullptr && inner_table->empty()) ||
                      (inner_array != nullptr && inner_array->empty());
    if (!unit) refuse(std::string(name) + " variant must not carry a value");
    text = key.str();
  } else {
    refuse(std::string(name) + " must be a string or a one-key table");
  }
  for (const auto& [value_name, value] : values) {
    if (value_name == text) return value;
  }
  refuse("unknown " + std::string(name) + " '" + std::string(text) + "'");
}

template <class T, class Read>
std::optional<T> optional_field(const Fields& fields, std::string_view name, Read read) {
  const toml::node* value = fields.get(name);
  if (value == nullptr) return std::nullopt;
  return read(*value, name);
}

template <class T, class Read>
void default_field(const Fields& fields, std::string_view name, T& target, Read read) {
  if (const toml::node* value = fields.get(name)) target = read(*value, name);
}

constexpr std::array<std::string_view, 2> kDesktopKeys = {"port", "open_browser"};

DesktopSettings decode_desktop(const toml::node& node) {
  const Fields fields(node, kDesktopKeys, "desktop");
  DesktopSettings desktop;
  default_field(fields, "port", desktop.port, read_port);
  default_field(fields, "open_browser", desktop.open_browser, read_bool);
  return desktop;
}

constexpr std::array<std::string_view, 4> kCenterKeys = {"id", "url", "public_key", "mode"};
constexpr std::array<std::pair<std::string_view, CenterMode>, 2> kCenterModes = {{
    {"ticket", CenterMode::ticket},
    {"saas", CenterMode::saas},
}};

CenterMode read_center_mode(const toml::node& node, std::string_view name) {
  return read_enum(node, name, kCenterModes);
}

CenterConfig decode_center(const toml::node& node) {
  const Fields fields(node, kCenterKeys, "center");
  CenterConfig center;
  center.id = read_string(fields.required("id"), "id");
  center.url = read_string(fields.required("url"), "url");
  center.public_key = read_string(fields.required("public_key"), "public_key");
  default_field(fields, "mode", center.mode, read_center_mode);
  return center;
}

std::vector<CenterConfig> decode_centers(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) refuse("centers must be an array");
  std::vector<CenterConfig> centers;
  centers.reserve(array->size());
  for (const toml::node& item : *array) centers.push_back(decode_center(item));
  return centers;
}

constexpr std::array<std::string_view, 5> kEndpointKeys = {"url", "protocol", "model", "dimensions",
                                                           "api_key_env"};
constexpr std::array<std::pair<std::string_view, Protocol>, 2> kProtocols = {{
    {"gemini", Protocol::gemini},
    {"compatible", Protocol::compatible},
}};

Protocol read_protocol(const toml::node& node, std::string_view name) {
  return read_enum(node, name, kProtocols);
}

Endpoint decode_endpoint(const toml::node& node, std::string_view name) {
  const Fields fields(node, kEndpointKeys, name);
  // In the array form the two optional values have no default of their own: all five are due.
  if (fields.is_array_form() && fields.array_size() < kEndpointKeys.size())
    refuse(std::string(name) + " array needs all five values");
  Endpoint endpoint;
  endpoint.url = read_string(fields.required("url"), "url");
  default_field(fields, "protocol", endpoint.protocol, read_protocol);
  default_field(fields, "model", endpoint.model, read_string);
  endpoint.dimensions = optional_field<std::uint64_t>(fields, "dimensions", read_u64);
  endpoint.api_key_env = optional_field<std::string>(fields, "api_key_env", read_string);
  return endpoint;
}

constexpr std::array<std::string_view, 7> kHttpKeys = {"proxy_url",
                                                       "use_env_proxy",
                                                       "retries",
                                                       "backoff_ms",
                                                       "timeout_seconds",
                                                       "connect_timeout_seconds",
                                                       "download_timeout_seconds"};

HttpConfig decode_http(const toml::node& node) {
  const Fields fields(node, kHttpKeys, "http");
  HttpConfig http;
  http.proxy_url = optional_field<std::string>(fields, "proxy_url", read_string);
  default_field(fields, "use_env_proxy", http.use_env_proxy, read_bool);
  default_field(fields, "retries", http.retries, read_u64);
  default_field(fields, "backoff_ms", http.backoff_ms, read_u64);
  default_field(fields, "timeout_seconds", http.timeout_seconds, read_u64);
  default_field(fields, "connect_timeout_seconds", http.connect_timeout_seconds, read_u64);
  default_field(fields, "download_timeout_seconds", http.download_timeout_seconds, read_u64);
  return http;
}

constexpr std::array<std::string_view, 8> kRagKeys = {
    "local_model_dir", "local_threads", "max_tokens", "model_download_base_url",
    "embedding",       "generation",    "rerank",     "http"};

std::filesystem::path read_path(const toml::node& node, std::string_view name) {
  return platform::path_from_utf8(read_string(node, name));
}

Config decode_rag(const toml::node& node) {
  const Fields fields(node, kRagKeys, "rag");
  Config rag;
  rag.local_model_dir = optional_field<std::filesystem::path>(fields, "local_model_dir", read_path);
  default_field(fields, "local_threads", rag.local_threads, read_u64);
  default_field(fields, "max_tokens", rag.max_tokens, read_u64);
  rag.model_download_base_url =
      optional_field<std::string>(fields, "model_download_base_url", read_string);
  rag.embedding = optional_field<Endpoint>(fields, "embedding", decode_endpoint);
  rag.generation = optional_field<Endpoint>(fields, "generation", decode_endpoint);
  rag.rerank = optional_field<Endpoint>(fields, "rerank", decode_endpoint);
  if (const toml::node* http = fields.get("http")) rag.http = decode_http(*http);
  return rag;
}

constexpr std::array<std::string_view, 5> kSettingsKeys = {"storage_dir", "relay_url", "desktop",
                                                           "centers", "rag"};

Settings decode_settings(const toml::table& root) {
  const Fields fields(root, kSettingsKeys, "settings");
  Settings settings;
  settings.storage_dir = optional_field<std::filesystem::path>(fields, "storage_dir", read_path);
  settings.relay_url = optional_field<std::string>(fields, "relay_url", read_string);
  if (const toml::node* desktop = fields.get("desktop"))
    settings.desktop = decode_desktop(*desktop);
  if (const toml::node* centers = fields.get("centers"))
    settings.centers = decode_centers(*centers);
  if (const toml::node* rag = fields.get("rag")) settings.rag = decode_rag(*rag);
  return settings;
}

}  // namespace

Result<Settings, SettingsDecodeError> parse_settings_toml(std::string_view text) {
  try {
    const toml::table root = toml::parse(text);
    return decode_settings(root);
  } catch (const toml::parse_error& error) {
    return SettingsDecodeError{std::string(error.description())};
  } catch (const Refusal& refusal) {
    return SettingsDecodeError{refusal.detail};
  }
}

}  // namespace vellumar::tray
