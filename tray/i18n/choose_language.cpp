#include "tray/i18n/choose_language.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/utf8.hpp"
#include "tray/i18n/option_value.hpp"
#include "tray/platform/input_file.hpp"
#include "tray/platform/locale.hpp"
#include "tray/settings/loader.hpp"
#include "tray/settings/paths.hpp"

namespace vellumar::tray::i18n {
namespace {

constexpr std::size_t kLanguageFileLimit = 16;

// `text` without leading and trailing characters of the Unicode White_Space property. `text` must
// be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = -1;  // the first character that is not white space
  std::int32_t end = 0;     // just after the last one
  for (std::int32_t next = 0; next < length;) {
    const std::int32_t at = next;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (begin < 0) begin = at;
    end = next;
  }
  if (begin < 0) return {};
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::string> unicode_value(const std::optional<NativeString>& value) {
  if (!value) return std::nullopt;
  return platform::to_utf8(*value);
}

// A variable's value when it is set, valid Unicode and not empty.
std::optional<std::string> nonempty_variable(const LanguageSources& sources, const char* name) {
  auto value = unicode_value(sources.environment(name));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The folder that may hold the language file. Loads the settings only to learn storage_dir; a
// settings file that fails to load is no reason to give up on the file.
std::filesystem::path storage_directory(const LanguageSources& sources) {
  std::optional<std::filesystem::path> home;
  if (auto value = find_option_value(sources.arguments, "--home")) {
    home = std::filesystem::path(*value);
  } else if (auto variable = sources.environment("VELLUMAR_HOME")) {
    home = std::filesystem::path(*variable);
  }

  std::filesystem::path config;
  bool explicit_path = true;
  if (auto value = find_option_value(sources.arguments, "--config")) {
    config = *value;
  } else if (auto variable = sources.environment("VELLUMAR_CONFIG")) {
    config = *variable;
  } else {
    config = settings::default_config_path();
    explicit_path = false;
  }

  auto loaded = settings::load_settings(config, explicit_path);
  if (!loaded) return settings::default_data_home(home);
  return settings::resolve_home(loaded.value().settings, home);
}

}  // namespace

std::optional<std::string> read_language_file(const std::filesystem::path& storage_dir) {
  // Through the platform layer, which hands Windows the long form of a deep data home.
  auto file = platform::InputFile::open(storage_dir / "language.txt");
  if (!file) return std::nullopt;
  const auto read = file.value().read(kLanguageFileLimit);
  if (!read) return std::nullopt;
  const std::string_view bytes = read.value();
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view code = trim_unicode_white_space(bytes);
  for (const Language language : kLanguages) {
    if (code == language_code(language)) return std::string(code);
  }
  return std::nullopt;
}

Language pick_language(const LanguageSources& sources) {
  const auto option = unicode_value(find_option_value(sources.arguments, "--lang"));
  const auto variable = nonempty_variable(sources, "VELLUMAR_LANG");
  const auto file_code = read_language_file(storage_directory(sources));
  const std::string locale = sources.default_locale();

  for (const std::optional<std::string>* candidate : {&option, &variable, &file_code}) {
    if (*candidate) return normalise_language(**candidate);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = nonempty_variable(sources, name)) return normalise_language(*value);
  }
  return normalise_language(locale);
}

void choose_language(std::span<const NativeString> arguments) {
  const LanguageSources sources{
      .arguments = {arguments.begin(), arguments.end()},
      .environment = platform::environment_variable,
      .default_locale = platform::user_default_locale_name,
  };
  set_language(pick_language(sources));
}

}  // namespace vellumar::tray::i18n
