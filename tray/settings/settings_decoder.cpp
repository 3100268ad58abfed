// Strict decoding of the settings document: every key must be known, every value of the exact
// kind and range, and the first fault refuses the whole document.

#include "tray/platform/native_text.hpp"
#include "tray/settings/loader.hpp"

#include <toml++/toml.h>
#include <boost/outcome/try.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vellumar::tray::settings {
namespace {

// Each step returns its value or the first fault it meets; the caller passes the fault up as is.
template <class T>
using Decoded = core::Result<T, SettingsDecodeError>;

// Yields the bare error object; a Decoded return type converts it implicitly to a failed result,
// so one helper serves readers of different value types.
SettingsDecodeError refusal(std::string detail) {
  return SettingsDecodeError{std::move(detail)};
}

// The fields of one table, written either as a table or as an array of its values in
// declaration order. Values left off the end of the array form are absent; extra ones are
// ignored.
class Fields {
 public:
  // Checks the shape and the key names before a caller reads a value, so in a table holding both
  // an unknown key and a mistyped value the unknown key is reported. The result keeps pointers
  // into the node and views of the names, so both must outlive it.
  static Decoded<Fields> of(const toml::node& node, std::span<const std::string_view> names,
                            std::string_view what) {
    Fields fields(names, what);
    if (const auto* table = node.as_table()) {
      for (const auto& [key, value] : *table) {
        // An index equal to the number of names is how index_of says that the name is not listed.
        if (fields.index_of(key.str()) == names.size())
          return refusal("unknown key '" + std::string(key.str()) + "' in " + std::string(what));
      }
      fields.table_ = table;
    } else if (const auto* array = node.as_array()) {
      fields.array_ = array;
    } else {
      return refusal(std::string(what) + " must be a table");
    }
    // From here on exactly one of table_ and array_ is set, which get relies on when it
    // dereferences array_ without a test.
    return fields;
  }

  bool is_array_form() const { return array_ != nullptr; }
  std::size_t array_size() const { return array_ ? array_->size() : 0; }

  // The value of the field, or nullptr when it is absent.
  const toml::node* get(std::string_view name) const {
    if (table_ != nullptr) return table_->get(name);
    const std::size_t index = index_of(name);
    // A field's place in the name list is its place in the array. For desktop written as [8080],
    // port has index 0 and is found; open_browser has index 1, which is not below the size 1, so
    // it counts as absent.
    return index < array_->size() ? array_->get(index) : nullptr;
  }

  // Success carries a non-null pointer, so required_field can dereference it unchecked.
  Decoded<const toml::node*> required(std::string_view name) const {
    const toml::node* value = get(name);
    if (value == nullptr)
      return refusal("missing key '" + std::string(name) + "' in " + std::string(what_));
    return value;
  }

 private:
  Fields(std::span<const std::string_view> names, std::string_view what)
      : names_(names), what_(what) {}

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

Decoded<std::string> read_string(const toml::node& node, std::string_view name) {
  // as_string gives nullptr for other kinds, so a number or boolean is refused, not converted.
  if (const auto* value = node.as_string()) return value->get();
  return refusal(std::string(name) + " must be a string");
}

Decoded<bool> read_bool(const toml::node& node, std::string_view name) {
  if (const auto* value = node.as_boolean()) return value->get();
  return refusal(std::string(name) + " must be a boolean");
}

// Accepts 0 to max inclusive. Refusing negatives here is what makes the unsigned casts in read_u64
// and read_port lossless.
Decoded<std::int64_t> read_integer(const toml::node& node, std::string_view name,
                                   std::int64_t max) {
  // A float such as 4.0 is a different node kind and is refused.
  const auto* value = node.as_integer();
  if (value == nullptr) return refusal(std::string(name) + " must be an integer");
  const std::int64_t number = value->get();
  if (number < 0 || number > max) return refusal(std::string(name) + " is out of range");
  return number;
}

Decoded<std::uint64_t> read_u64(const toml::node& node, std::string_view name) {
  // TOML integers arrive as signed 64-bit values, so this limit adds no upper bound of its own:
  // just negative numbers fail the range check, and the upper half of the unsigned range cannot be
  // reached.
  BOOST_OUTCOME_TRY(const std::int64_t number,
                    read_integer(node, name, std::numeric_limits<std::int64_t>::max()));
  return static_cast<std::uint64_t>(number);
}

Decoded<std::uint16_t> read_port(const toml::node& node, std::string_view name) {
  // Zero passes and keeps its meaning of a free port; 65535 passes too, and 65536 is refused
  // before the cast could wrap it to 0.
  BOOST_OUTCOME_TRY(const std::int64_t number, read_integer(node, name, 65535));
  return static_cast<std::uint16_t>(number);
}

// An enumeration: the value's name as a string, or a table of exactly that one name whose value
// is an empty table or an empty array.
template <class Enum, std::size_t N>
Decoded<Enum> read_enum(const toml::node& node, std::string_view name,
                        const std::array<std::pair<std::string_view, Enum>, N>& values) {
  // A view into the parsed document, not a copy; the string or key it points at belongs to the
  // node and so outlives the search below.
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
    // { saas = {} } and { saas = [] } mean the same as "saas", while { saas = 1 } is refused even
    // though the name is known.
    if (!unit) return refusal(std::string(name) + " variant must not carry a value");
    text = key.str();
  } else {
    return refusal(std::string(name) + " must be a string or a one-key table");
  }
  // The comparison is exact and case-sensitive: "Ticket" falls through to the refusal.
  for (const auto& [value_name, value] : values) {
    if (value_name == text) return value;
  }
  return refusal("unknown " + std::string(name) + " '" + std::string(text) + "'");
}

// A field that is due: its value read with `read`.
template <class Read>
auto required_field(const Fields& fields, std::string_view name, Read read)
    -> decltype(read(std::declval<const toml::node&>(), name)) {
  // A missing key ends here with the fault from required, so the reader runs just on a node that
  // exists.
  BOOST_OUTCOME_TRY(const toml::node* value, fields.required(name));
  return read(*value, name);
}

template <class T, class Read>
Decoded<std::optional<T>> optional_field(const Fields& fields, std::string_view name, Read read) {
  const toml::node* value = fields.get(name);
  // Absence is a success holding an empty optional, kept apart from the failure that a present but
  // faulty value gives.
  if (value == nullptr) return std::optional<T>();
  BOOST_OUTCOME_TRY(T read_value, read(*value, name));
  return std::optional<T>(std::move(read_value));
}

// Leaves `target` at its default when the field is absent.
template <class T, class Read>
Decoded<void> default_field(const Fields& fields, std::string_view name, T& target, Read read) {
  if (const toml::node* value = fields.get(name)) {
    // On a fault the macro returns before assigning, so target is still unchanged.
    BOOST_OUTCOME_TRY(target, read(*value, name));
  }
  return core::success();
}

// Serves both as the list of allowed keys and as the positions of the array form, so reordering it
// would change what existing array documents mean. The same holds for the other key lists below.
constexpr std::array<std::string_view, 2> kDesktopKeys = {"port", "open_browser"};

// desktop = [8080, false] and a table with port = 8080 and open_browser = false decode to equal
// values; an empty table or array leaves both defaults.
Decoded<DesktopSettings> decode_desktop(const toml::node& node) {
  BOOST_OUTCOME_TRY(const Fields fields, Fields::of(node, kDesktopKeys, "desktop"));
  DesktopSettings desktop;
  BOOST_OUTCOME_TRY(default_field(fields, "port", desktop.port, read_port));
  BOOST_OUTCOME_TRY(default_field(fields, "open_browser", desktop.open_browser, read_bool));
  return desktop;
}

// With mode last, a center written as a three-value array is complete and gets the ticket mode;
// one with two values fails on public_key.
constexpr std::array<std::string_view, 4> kCenterKeys = {"id", "url", "public_key", "mode"};
constexpr std::array<std::pair<std::string_view, CenterMode>, 2> kCenterModes = {{
    {"ticket", CenterMode::ticket},
    {"saas", CenterMode::saas},
}};

Decoded<CenterMode> read_center_mode(const toml::node& node, std::string_view name) {
  return read_enum(node, name, kCenterModes);
}

// Checks presence and kind but not content: an empty id or a malformed url decodes here and is
// left for validate_center to refuse.
Decoded<CenterConfig> decode_center(const toml::node& node) {
  BOOST_OUTCOME_TRY(const Fields fields, Fields::of(node, kCenterKeys, "center"));
  CenterConfig center;
  BOOST_OUTCOME_TRY(center.id, required_field(fields, "id", read_string));
  BOOST_OUTCOME_TRY(center.url, required_field(fields, "url", read_string));
  BOOST_OUTCOME_TRY(center.public_key, required_field(fields, "public_key", read_string));
  BOOST_OUTCOME_TRY(default_field(fields, "mode", center.mode, read_center_mode));
  return center;
}

Decoded<std::vector<CenterConfig>> decode_centers(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return refusal("centers must be an array");
  std::vector<CenterConfig> centers;
  centers.reserve(array->size());
  // The first faulty entry refuses the whole list; the fault text names the field or key but not
  // the position of the entry.
  for (const toml::node& item : *array) {
    BOOST_OUTCOME_TRY(CenterConfig center, decode_center(item));
    centers.push_back(std::move(center));
  }
  return centers;
}

constexpr std::array<std::string_view, 5> kEndpointKeys = {"url", "protocol", "model", "dimensions",
                                                           "api_key_env"};
constexpr std::array<std::pair<std::string_view, Protocol>, 2> kProtocols = {{
    {"gemini", Protocol::gemini},
    {"compatible", Protocol::compatible},
}};

Decoded<Protocol> read_protocol(const toml::node& node, std::string_view name) {
  return read_enum(node, name, kProtocols);
}

// The name is the field the endpoint was found under, such as "rerank", and ends up in the
// messages about its shape. Taking a node and a name makes the function usable as a reader for
// optional_field.
Decoded<Endpoint> decode_endpoint(const toml::node& node, std::string_view name) {
  BOOST_OUTCOME_TRY(const Fields fields, Fields::of(node, kEndpointKeys, name));
  // In the array form the two optional values have no default of their own: all five are due.
  if (fields.is_array_form() && fields.array_size() < kEndpointKeys.size())
    return refusal(std::string(name) + " array needs all five values");
  Endpoint endpoint;
  // In the table form url alone is mandatory: without the others the result has the default
  // protocol, an empty model and two empty optionals.
  BOOST_OUTCOME_TRY(endpoint.url, required_field(fields, "url", read_string));
  BOOST_OUTCOME_TRY(default_field(fields, "protocol", endpoint.protocol, read_protocol));
  BOOST_OUTCOME_TRY(default_field(fields, "model", endpoint.model, read_string));
  BOOST_OUTCOME_TRY(endpoint.dimensions,
                    optional_field<std::uint64_t>(fields, "dimensions", read_u64));
  BOOST_OUTCOME_TRY(endpoint.api_key_env,
                    optional_field<std::string>(fields, "api_key_env", read_string));
  return endpoint;
}

// proxy_url comes first, so an array with any value in it sets a proxy; leaving the proxy unset
// while changing retries takes the table form.
constexpr std::array<std::string_view, 7> kHttpKeys = {"proxy_url",
                                                       "use_env_proxy",
                                                       "retries",
                                                       "backoff_ms",
                                                       "timeout_seconds",
                                                       "connect_timeout_seconds",
                                                       "download_timeout_seconds"};

Decoded<HttpConfig> decode_http(const toml::node& node) {
  BOOST_OUTCOME_TRY(const Fields fields, Fields::of(node, kHttpKeys, "http"));
  HttpConfig http;
  BOOST_OUTCOME_TRY(http.proxy_url, optional_field<std::string>(fields, "proxy_url", read_string));
  BOOST_OUTCOME_TRY(default_field(fields, "use_env_proxy", http.use_env_proxy, read_bool));
  BOOST_OUTCOME_TRY(default_field(fields, "retries", http.retries, read_u64));
  BOOST_OUTCOME_TRY(default_field(fields, "backoff_ms", http.backoff_ms, read_u64));
  BOOST_OUTCOME_TRY(default_field(fields, "timeout_seconds", http.timeout_seconds, read_u64));
  BOOST_OUTCOME_TRY(
      default_field(fields, "connect_timeout_seconds", http.connect_timeout_seconds, read_u64));
  BOOST_OUTCOME_TRY(
      default_field(fields, "download_timeout_seconds", http.download_timeout_seconds, read_u64));
  return http;
}

constexpr std::array<std::string_view, 8> kRagKeys = {
    "local_model_dir", "local_threads", "max_tokens", "model_download_base_url",
    "embedding",       "generation",    "rerank",     "http"};

// The text is read as UTF-8 and turned into a native path; a leading tilde is not expanded in this
// step.
Decoded<std::filesystem::path> read_path(const toml::node& node, std::string_view name) {
  BOOST_OUTCOME_TRY(const std::string text, read_string(node, name));
  return platform::path_from_utf8(text);
}

Decoded<Config> decode_rag(const toml::node& node) {
  BOOST_OUTCOME_TRY(const Fields fields, Fields::of(node, kRagKeys, "rag"));
  Config rag;
  BOOST_OUTCOME_TRY(rag.local_model_dir,
                    optional_field<std::filesystem::path>(fields, "local_model_dir", read_path));
  BOOST_OUTCOME_TRY(default_field(fields, "local_threads", rag.local_threads, read_u64));
  BOOST_OUTCOME_TRY(default_field(fields, "max_tokens", rag.max_tokens, read_u64));
  BOOST_OUTCOME_TRY(rag.model_download_base_url,
                    optional_field<std::string>(fields, "model_download_base_url", read_string));
  BOOST_OUTCOME_TRY(rag.embedding, optional_field<Endpoint>(fields, "embedding", decode_endpoint));
  BOOST_OUTCOME_TRY(rag.generation,
                    optional_field<Endpoint>(fields, "generation", decode_endpoint));
  BOOST_OUTCOME_TRY(rag.rerank, optional_field<Endpoint>(fields, "rerank", decode_endpoint));
  // http is a plain member, not an optional, and decode_http takes no field name, so it is called
  // directly instead of through optional_field. Without the key, rag.http keeps its defaults.
  if (const toml::node* http = fields.get("http")) {
    BOOST_OUTCOME_TRY(rag.http, decode_http(*http));
  }
  return rag;
}

constexpr std::array<std::string_view, 5> kSettingsKeys = {"storage_dir", "relay_url", "desktop",
                                                           "centers", "rag"};

// The root is a table, so the array form that Fields allows cannot occur at this level. In an
// empty document each lookup finds its key absent, and the result is a default Settings.
Decoded<Settings> decode_settings(const toml::table& root) {
  BOOST_OUTCOME_TRY(const Fields fields, Fields::of(root, kSettingsKeys, "settings"));
  Settings settings;
  BOOST_OUTCOME_TRY(settings.storage_dir,
                    optional_field<std::filesystem::path>(fields, "storage_dir", read_path));
  BOOST_OUTCOME_TRY(settings.relay_url,
                    optional_field<std::string>(fields, "relay_url", read_string));
  if (const toml::node* desktop = fields.get("desktop")) {
    BOOST_OUTCOME_TRY(settings.desktop, decode_desktop(*desktop));
  }
  // Rules across entries are not applied here: two centers with the same id, or two saas ones,
  // decode without a fault.
  if (const toml::node* centers = fields.get("centers")) {
    BOOST_OUTCOME_TRY(settings.centers, decode_centers(*centers));
  }
  if (const toml::node* rag = fields.get("rag")) {
    BOOST_OUTCOME_TRY(settings.rag, decode_rag(*rag));
  }
  return settings;
}

}  // namespace

core::Result<Settings, SettingsDecodeError> parse_settings_toml(std::string_view text) {
  // toml++ reports a syntax error only by throwing; it is caught here, at the library's edge.
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    // Keeps the description but not the source position that the exception also carries.
    return refusal(std::string(error.description()));
  }
  // root is destroyed on return, so the readers copy strings and paths into Settings rather than
  // keep views of the document.
  return decode_settings(root);
}

}  // namespace vellumar::tray::settings
