/*
 * Translates interface texts through a JSON catalogue embedded per language. The first tr call
 * goes through load_catalogue, which finds the embedded text and parses it; parse_catalogue
 * reports bad JSON as an error, and validated_catalogue turns that error into an abort.
 */
#include "tray/i18n/catalogue.hpp"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tray/i18n/embedded_catalogues.hpp"

namespace vellumar::tray::i18n {

std::string_view Catalogue::translate(std::string_view text) const {
  // The map's hash and comparison are transparent, so the view is looked up without building a
  // std::string.
  const auto found = entries_.find(text);
  return found == entries_.end() ? text : std::string_view(found->second);
}

core::Result<Catalogue> parse_catalogue(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return core::Error(error.what());
  }
  if (!document.is_object()) return core::Error("a catalogue must be a JSON object");
  Catalogue::Map entries;
  entries.reserve(document.size());
  for (auto& [key, value] : document.items()) {
    // One bad value rejects the whole catalogue: {"Quit tray": 5} gives the error: the value of
    // "Quit tray" is not a string.
    if (!value.is_string()) return core::Error("the value of \"" + key + "\" is not a string");
    entries.emplace(key, value.get_ref<std::string&>());
  }
  return Catalogue(std::move(entries));
}

std::string_view embedded_catalogue(Language language) {
  const std::string name = std::string(language_code(language)) + ".json";
  const auto text = catalogues::find(name);
  if (!text) {
    // The build embeds one catalogue per language; a missing one is as broken as a bad one.
    std::fprintf(stderr, "validated translation catalog: %s is not embedded\n", name.c_str());
    std::abort();
  }
  return *text;
}

Catalogue validated_catalogue(std::string_view text) {
  auto parsed = parse_catalogue(text);
  if (!parsed) {
    std::fprintf(stderr, "validated translation catalog: %s\n", parsed.error().text().c_str());
    std::abort();
  }
  return std::move(parsed).value();
}

Catalogue load_catalogue(Language language) {
  return validated_catalogue(embedded_catalogue(language));
}

std::string_view tr(std::string_view text) {
  // A function-local static is the set-once guard: the first caller builds it, others wait.
  static const Catalogue catalogue = load_catalogue(current_language());
  // A view into the catalogue stays valid after the return, because the static is const and
  // outlives the call.
  return catalogue.translate(text);
}

}  // namespace vellumar::tray::i18n
