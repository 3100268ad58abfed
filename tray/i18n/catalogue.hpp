#pragma once

// Translation catalogues built into the program, and `tr`, which shows the tray's English texts
// in the interface language.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tray/core/error.hpp"
#include "tray/i18n/language.hpp"

namespace vellumar::tray::i18n {

// English source text to translation, looked up by exact match.
class Catalogue {
 public:
  // The translation of `text`, or `text` itself when the catalogue has no entry for it. The result
  // refers either into the catalogue or to the caller's `text`.
  std::string_view translate(std::string_view text) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  explicit Catalogue(Map entries) : entries_(std::move(entries)) {}
  friend core::Result<Catalogue> parse_catalogue(std::string_view text);

  Map entries_;
};

// Parses a catalogue text: one JSON object whose members are all strings. The error carries the
// parser's own description.
core::Result<Catalogue> parse_catalogue(std::string_view text);

// The catalogue text built into the program for `language`.
std::string_view embedded_catalogue(Language language);

// Parses a catalogue that was checked when the program was built. One that does not parse is a
// broken build: the process stops with "validated translation catalog" and the parser's error.
Catalogue validated_catalogue(std::string_view text);

// The built-in catalogue of `language`, parsed.
Catalogue load_catalogue(Language language);

// Translates `text` through the catalogue of the language that is current at the first call; the
// catalogue is loaded then, once per process, and a language set later has no effect. Returns
// `text` unchanged when there is no entry. Safe to call from several threads.
std::string_view tr(std::string_view text);

}  // namespace vellumar::tray::i18n
