// Parsing of absolute URLs by the WHATWG URL Standard (basic URL parser, no base URL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellumar::tray::url {

enum class HostKind : std::uint8_t {
  domain,  // a domain after UTS #46 processing, lower case ASCII
  ipv4,    // serialised in dotted decimal
  ipv6,    // serialised compressed, inside square brackets
  opaque,  // host of a non-special scheme, percent-encoded as written
  empty,   // present but empty, as in "file:///x" or "foo://"
};

struct Host {
  HostKind kind = HostKind::empty;
  // The host as the Standard serialises it: "example.com", "127.0.0.1", "[::1]", "".
  std::string serialized;

  friend bool operator==(const Host&, const Host&) = default;
};

namespace detail {
class Parser;
}

class Url {
 public:
  // Components, as the Standard's URL record holds them.
  const std::string& scheme() const noexcept { return scheme_; }  // lower case, without ':'
  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  // Absent (no authority, e.g. "mailto:x") differs from present but empty ("file:///x").
  const std::optional<Host>& host_component() const noexcept { return host_; }
  bool has_host() const noexcept { return host_.has_value(); }
  // Absent when none was written or when it equals the scheme's default port.
  std::optional<std::uint16_t> port_number() const noexcept { return port_; }
  // The path's segments; empty for an opaque path.
  const std::vector<std::string>& path_segments() const noexcept { return segments_; }
  // Without the leading '?' or '#'; a present but empty query or fragment is "".
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }
  bool is_special() const noexcept;

  // The serialisation ("href").
  std::string href() const;

  // The getters of the Standard's URL class, same names and same results.
  std::string protocol() const;  // scheme followed by ':'
  std::string hostname() const;  // serialised host, "" when absent
  std::string host() const;      // hostname, then ':' and the port when there is one
  std::string port() const;      // decimal port, "" when absent
  std::string pathname() const;
  std::string search() const;  // "" when the query is absent or empty, else '?' + query
  std::string hash() const;    // "" when the fragment is absent or empty, else '#' + fragment

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class detail::Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Why a text is not an absolute URL.
enum class ParseError : std::uint8_t {
  invalid_utf8,                 // the input bytes are not UTF-8
  missing_scheme,               // no "scheme:" at the start (relative URLs need a base)
  missing_host,                 // a special URL with an empty host
  forbidden_host_code_point,    // a host holds a character that no host may hold
  invalid_domain,               // UTS #46 processing refused the domain
  forbidden_domain_code_point,  // the processed domain holds a character no domain may hold
  invalid_ipv4,                 // the host ends in a number but is no IPv4 address
  invalid_ipv6,                 // the bracketed host is no IPv6 address
  invalid_port,                 // the port holds something other than digits
  port_out_of_range,            // the port is above 65535
};

// A short English description of the error, e.g. "invalid port".
std::string_view describe(ParseError error) noexcept;

// What a parser gives back: the value, or the kind of error that refused the input.
template <class T>
class Parsed {
 public:
  Parsed(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Parsed(ParseError error) : value_(error) {}    // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return std::holds_alternative<T>(value_); }
  explicit operator bool() const noexcept { return ok(); }
  // Only when ok().
  const T& value() const& { return std::get<T>(value_); }
  T&& value() && { return std::get<T>(std::move(value_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  // Only when !ok().
  ParseError error() const { return std::get<ParseError>(value_); }

 private:
  std::variant<T, ParseError> value_;
};

using ParseResult = Parsed<Url>;

// Parses `input` (UTF-8) as an absolute URL. Leading and trailing C0 controls and spaces are
// trimmed, tabs and line breaks anywhere are dropped, as the Standard does.
ParseResult parse(std::string_view input);

}  // namespace vellumar::tray::url
