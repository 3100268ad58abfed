// The basic URL parser of the WHATWG URL Standard, for absolute input without a base URL and
// without state override. It runs on UTF-8 bytes: every delimiter is ASCII and every byte of a
// multi-byte character lies above 0x7E, so the states see the same characters as the Standard.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/ascii.hpp"
#include "text/port.hpp"
#include "text/utf8.hpp"
#include "tray/url/host.hpp"
#include "tray/url/percent_encoding.hpp"
#include "tray/url/special_scheme.hpp"
#include "tray/url/url.hpp"

namespace vellumar::tray::url {

using text::ascii_iequals;
using text::is_ascii_alpha;
using text::is_ascii_alphanumeric;
using text::is_ascii_digit;
using text::to_ascii_lower;

namespace {

constexpr char kEof = '\0';  // stands for the end of input only where `at_end()` says so

bool is_c0_control_or_space(char c) noexcept {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool is_ascii_tab_or_newline(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\r';
}

std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (!is_ascii_tab_or_newline(c)) out += c;
  }
  return out;
}

// Accepts "C|" as well as "C:". path() rewrites the first form to the second, which is the one
// shorten_path looks for.
bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// Segments are compared after percent-encoding. That leaves '%' alone, so a dot written as "%2e"
// or "%2E" is still recognizable here.
bool is_single_dot_segment(std::string_view s) noexcept {
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) noexcept {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

namespace detail {

// Single use: run() moves the Url out, and the flags and the buffer are not reset for another
// input.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  ParseResult run();

 private:
  bool at_end() const noexcept { return pointer_ >= input_.size(); }
  // A NUL byte in the input gives the same value as the end, so code that must tell them apart
  // asks at_end() first.
  char c() const noexcept { return at_end() ? kEof : input_[pointer_]; }
  // Whether the text after the current character starts with `next`.
  bool remaining_starts_with(char next) const noexcept {
    return pointer_ + 1 < input_.size() && input_[pointer_ + 1] == next;
  }
  bool special() const noexcept { return is_special_scheme(url_.scheme_); }
  // '/' always, '\' too for special URLs.
  bool is_slash() const noexcept { return !at_end() && (c() == '/' || (special() && c() == '\\')); }
  // EOF, '/', '?', '#', or '\' in a special URL: where an authority component ends.
  bool ends_authority() const noexcept {
    return at_end() || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\');
  }
  // Moves the pointer one step back; the loop's increment brings it back to the same place.
  void step_back() noexcept { --pointer_; }

  std::optional<ParseError> scheme_start();
  std::optional<ParseError> scheme();
  std::optional<ParseError> authority();
  std::optional<ParseError> host();
  std::optional<ParseError> port();
  std::optional<ParseError> file_host();
  void path();
  void shorten_path();

  std::string input_;
  // Never steps back before the start: the states that step back run after "scheme:".
  std::size_t pointer_ = 0;
  State state_ = State::scheme_start;
  // Text collected by the current state. States empty it before they hand over, except file_host,
  // which leaves a drive letter in it for path().
  std::string buffer_;
  bool at_sign_seen_ = false;
  // While set, ':' belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

// Each round handles one character, or the end of input, in the current state. A state that wants
// its successor to see the same character calls step_back() before the increment.
ParseResult Parser::run() {
  for (;; ++pointer_) {
    std::optional<ParseError> error;
    switch (state_) {
      case State::scheme_start:
        error = scheme_start();
        break;
      case State::scheme:
        error = scheme();
        break;
      case State::special_authority_slashes:
        // Skips the second slash here and the first by the loop's increment. Missing slashes are
        // tolerated: the next state goes on from the current character.
        if (c() == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          step_back();
        }
        state_ = State::special_authority_ignore_slashes;
        break;
      case State::special_authority_ignore_slashes:
        if (at_end() || (c() != '/' && c() != '\\')) {
          state_ = State::authority;
          step_back();
        }
        break;
      case State::path_or_authority:
        // The first '/' after the scheme is already consumed. A second one starts an authority;
        // otherwise this character belongs to the path.
        if (c() == '/' && !at_end()) {
          state_ = State::authority;
        } else {
          state_ = State::path;
          step_back();
        }
        break;
      case State::authority:
        error = authority();
        break;
      case State::host:
        error = host();
        break;
      case State::port:
        error = port();
        break;
      case State::file:
        url_.scheme_ = "file";
        // A file URL has a host from the start, so the branches that go straight to the path leave
        // it present but empty.
        url_.host_ = Host{HostKind::empty, {}};
        if (!at_end() && (c() == '/' || c() == '\\')) {
          state_ = State::file_slash;
        } else {
          state_ = State::path;
          step_back();
        }
        break;
      case State::file_slash:
        if (!at_end() && (c() == '/' || c() == '\\')) {
          state_ = State::file_host;
        } else {
          state_ = State::path;
          step_back();
        }
        break;
      case State::file_host:
        error = file_host();
        break;
      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (at_end() || (c() != '/' && c() != '\\')) step_back();
        } else if (!at_end() && c() == '?') {
          // An engaged but empty string marks a '?' with nothing after it, as distinct from no
          // query. The query state dereferences it, so it has to be set before the switch.
          url_.query_ = std::string();
          state_ = State::query;
        } else if (!at_end() && c() == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else if (!at_end()) {
          state_ = State::path;
          if (c() != '/') step_back();
        }
        break;
      case State::path:
        path();
        break;
      case State::opaque_path:
        if (at_end()) break;
        if (c() == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c() == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else {
          append_percent_encoded(*url_.opaque_path_, c(), EncodeSet::c0_control);
        }
        break;
      case State::query:
        // The query is gathered raw and encoded in one go when it ends. The set depends on the
        // scheme: special URLs also escape the apostrophe.
        if (at_end() || c() == '#') {
          append_percent_encoded(*url_.query_, buffer_,
                                 special() ? EncodeSet::special_query : EncodeSet::query);
          buffer_.clear();
          if (!at_end()) {
            url_.fragment_ = std::string();
            state_ = State::fragment;
          }
        } else {
          buffer_ += c();
        }
        break;
      case State::fragment:
        if (!at_end()) append_percent_encoded(*url_.fragment_, c(), EncodeSet::fragment);
        break;
    }
    if (error) return *error;
    if (pointer_ >= input_.size()) break;
  }
  return std::move(url_);
}

std::optional<ParseError> Parser::scheme_start() {
  if (at_end() || !is_ascii_alpha(c())) return ParseError::missing_scheme;  // no base URL
  buffer_ += to_ascii_lower(c());
  state_ = State::scheme;
  return std::nullopt;
}

std::optional<ParseError> Parser::scheme() {
  if (!at_end() && (is_ascii_alphanumeric(c()) || c() == '+' || c() == '-' || c() == '.')) {
    buffer_ += to_ascii_lower(c());
    return std::nullopt;
  }
  if (at_end() || c() != ':') return ParseError::missing_scheme;  // no base URL
  url_.scheme_ = std::move(buffer_);
  buffer_.clear();
  // "file" has to be tested first, because it is a special scheme as well but needs its own
  // states.
  if (url_.scheme_ == "file") {
    state_ = State::file;
  } else if (special()) {
    state_ = State::special_authority_slashes;
  } else if (remaining_starts_with('/')) {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    url_.opaque_path_ = std::string();
    state_ = State::opaque_path;
  }
  return std::nullopt;
}

std::optional<ParseError> Parser::authority() {
  if (!at_end() && c() == '@') {
    // An earlier '@' turned out to be part of the credentials. In "a@b@h" the second '@' finds "b"
    // in the buffer and makes it "%40b", so the user name becomes "a%40b" and the host "h".
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (const char byte : buffer_) {
      // Only the first ':' separates user name and password; later ones are escaped into the
      // password. The flag outlives this call, so text before a further '@' goes on in the same
      // field.
      if (byte == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, byte,
                             EncodeSet::userinfo);
    }
    buffer_.clear();
    return std::nullopt;
  }
  if (ends_authority()) {
    if (at_sign_seen_ && buffer_.empty()) return ParseError::missing_host;
    pointer_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = State::host;
    return std::nullopt;
  }
  buffer_ += c();
  return std::nullopt;
}

std::optional<ParseError> Parser::host() {
  if (!at_end() && c() == ':' && !inside_brackets_) {
    if (buffer_.empty()) return ParseError::missing_host;
    HostResult parsed = parse_host(buffer_, special());
    if (!parsed) return parsed.error();
    url_.host_ = std::move(parsed).value();
    buffer_.clear();
    state_ = State::port;
    return std::nullopt;
  }
  if (ends_authority()) {
    // The delimiter is left for path_start, which needs to see whether it is a slash, '?' or '#'.
    step_back();
    if (special() && buffer_.empty()) return ParseError::missing_host;
    HostResult parsed = parse_host(buffer_, special());
    if (!parsed) return parsed.error();
    url_.host_ = std::move(parsed).value();
    buffer_.clear();
    state_ = State::path_start;
    return std::nullopt;
  }
  if (c() == '[') inside_brackets_ = true;
  if (c() == ']') inside_brackets_ = false;
  buffer_ += c();
  return std::nullopt;
}

std::optional<ParseError> Parser::port() {
  if (!at_end() && is_ascii_digit(c())) {
    buffer_ += c();
    return std::nullopt;
  }
  if (!ends_authority()) return ParseError::invalid_port;
  if (!buffer_.empty()) {
    const std::optional<std::uint16_t> number = text::parse_port(buffer_);
    if (!number) return ParseError::port_out_of_range;  // the buffer holds digits only
    if (default_port(url_.scheme_) == *number) {
      url_.port_.reset();
    } else {
      url_.port_ = *number;
    }
    buffer_.clear();
  }
  state_ = State::path_start;
  step_back();
  return std::nullopt;
}

std::optional<ParseError> Parser::file_host() {
  if (at_end() || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
    step_back();
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter starts the path; the buffer carries it there.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host_ = Host{HostKind::empty, {}};
      state_ = State::path_start;
    } else {
      HostResult parsed = parse_host(buffer_, true);
      if (!parsed) return parsed.error();
      Host parsed_host = std::move(parsed).value();
      // Compared after parsing, so "LOCALHOST" and percent-encoded spellings end up as the empty
      // host too.
      if (parsed_host.serialized == "localhost") parsed_host = Host{HostKind::empty, {}};
      url_.host_ = std::move(parsed_host);
      buffer_.clear();
      state_ = State::path_start;
    }
    return std::nullopt;
  }
  buffer_ += c();
  return std::nullopt;
}

// Adds encoded bytes to the buffer until a delimiter or the end of input closes the segment.
// Opening slashes are consumed before this state sees them, so each call that closes a segment
// handles the text before the current character.
void Parser::path() {
  const bool ends_segment = is_slash() || at_end() || c() == '?' || c() == '#';
  if (!ends_segment) {
    append_percent_encoded(buffer_, c(), EncodeSet::path);
    return;
  }
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    // Dots at the very end leave an empty last segment, as a trailing slash would: "/a/b/.." gives
    // "a" and "". If a slash follows, the next segment supplies the ending itself.
    if (!is_slash()) url_.segments_.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!is_slash()) url_.segments_.emplace_back();
  } else {
    // Only the first segment of a file URL can be a drive. '|' is not in the path encode set, so
    // "C|" arrives here still two bytes long and becomes "C:".
    if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.segments_.push_back(buffer_);
  }
  buffer_.clear();
  if (!at_end() && c() == '?') {
    url_.query_ = std::string();
    state_ = State::query;
  } else if (!at_end() && c() == '#') {
    url_.fragment_ = std::string();
    state_ = State::fragment;
  }
}

void Parser::shorten_path() {
  if (url_.scheme_ == "file" && url_.segments_.size() == 1 &&
      is_normalized_windows_drive_letter(url_.segments_.front())) {
    return;
  }
  if (!url_.segments_.empty()) url_.segments_.pop_back();
}

}  // namespace detail

// Validity is checked on the whole input before anything is removed. Preprocessing drops only
// ASCII bytes, so the text that reaches the parser is valid UTF-8 as well.
ParseResult parse(std::string_view input) {
  if (!text::is_valid_utf8(input)) return ParseError::invalid_utf8;
  return detail::Parser(preprocess(input)).run();
}

}  // namespace vellumar::tray::url
