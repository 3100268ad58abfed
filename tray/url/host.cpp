/*
 * Turns the host text of a URL into a Host with its kind and serialized form. parse_host picks the
 * branch: brackets mean IPv6, a non-special scheme means an opaque host, and anything else is
 * percent-decoded, converted to ASCII and checked for forbidden characters. Only then does
 * ends_in_a_number decide between IPv4 and a domain. Addresses are parsed to integers and written
 * back, so different spellings of one address serialize alike.
 */
#include "tray/url/host.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "tray/url/domain_to_ascii.hpp"
#include "tray/url/percent_encoding.hpp"

namespace vellumar::tray::url {

using text::hex_value;
using text::is_ascii_digit;
using text::is_ascii_hex_digit;

namespace {

// '%' is not in this list, so an opaque host may keep its percent escapes; the domain variant
// below adds it.
bool is_forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' found here is a literal one, as from "%25".
bool is_forbidden_domain_code_point(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// The result holds at least one part, so callers may use back() at once. "" gives one empty part,
// and "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The Standard's IPv4 number parser. Values above 2^32 are clamped: they fail either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x1F" is read as hex and "017" as octal. A lone "0" is too short for either prefix and stays
  // decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" or "0X" gets here, and it counts as zero.
  if (input.empty()) return 0;
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Clamping at each digit keeps the next step, at most 2^33 * 16 + 15, well inside 64 bits
    // however long the input is. The clamped value still exceeds every limit that parse_ipv4
    // tests.
    value = value * radix + digit;
    if (value > kClamp) value = kClamp;
  }
  return value;
}

// Neither decodes nor lower-cases: it only escapes control and non-ASCII bytes. Empty input
// succeeds and gives the kind `empty`.
HostResult parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(c)) return ParseError::forbidden_host_code_point;
  }
  Host host{HostKind::opaque, {}};
  append_percent_encoded(host.serialized, input, EncodeSet::c0_control);
  if (host.serialized.empty()) host.kind = HostKind::empty;
  return host;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    // Digits alone decide, even where the number parser would fail: "09" is not valid octal, yet
    // it must count as a number so that the host becomes an IPv4 error and not a domain.
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, with one trailing dot allowed. An empty part elsewhere, as in "1..2",
// fails in parse_ipv4_number.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t leading = numbers.size() - 1;
  // The last part fills all bytes that the leading parts leave over. For "192.168.257" there are
  // two leading parts, so it has 16 bits and must be below 65536; the address is 192.168.1.1.
  const unsigned last_bits = static_cast<unsigned>(8 * (4 - leading));
  if (numbers.back() >= (std::uint64_t{1} << last_bits)) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Fills the pieces from left to right and notes in `compress` the index just after "::". Once the
// input ends, the pieces after that index move to the right end. Without "::" exactly eight pieces
// are required.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };

  if (at(pointer) == ':' && pointer < n) {
    if (at(pointer + 1) != ':' || pointer + 1 >= n) return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (pointer < n) {
    // Also guards the array writes below: past this line piece_index is at most 7.
    if (piece_index == 8) return std::nullopt;
    if (input[pointer] == ':') {
      // A second "::" would leave the number of zero pieces ambiguous.
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && pointer < n && is_ascii_hex_digit(input[pointer])) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (pointer < n && input[pointer] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex above, so go back and read them again as decimal. The address
      // needs two pieces, hence the limit of 6.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (pointer < n) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          // Each number after the first needs a dot before it, and anything after the fourth
          // number fails.
          if (input[pointer] == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (pointer >= n || !is_ascii_digit(input[pointer])) return std::nullopt;
        while (pointer < n && is_ascii_digit(input[pointer])) {
          const auto number = static_cast<unsigned>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers share one piece, high byte first: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
        // The index moves on after the second and the fourth.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (pointer < n && input[pointer] == ':') {
      ++pointer;
      // A single trailing colon, as in "1:", is an error, while "1::" passes because its second
      // colon is handled at the top of the loop.
      if (pointer >= n) return std::nullopt;
    } else if (pointer < n) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2", `compress` is 2 and piece_index 3, so one swap exchanges address[7] and
    // address[2]. The pieces between are still zero from the initialization.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFFu);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
  // the first of two equally long runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // After an earlier piece one colon is already written, so one more completes "::". At the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const std::uint16_t piece = address[i];
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xFu;
      // Skips leading zeros but writes the last digit in any case, so piece 0 becomes "0" and
      // 0x00A0 becomes "a0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += text::kHexDigitsLower[digit];
    }
    if (i != 7) out += ':';
  }
  return out;
}

HostResult parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return ParseError::invalid_ipv6;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return ParseError::invalid_ipv6;
    return Host{HostKind::ipv6, '[' + serialize_ipv6(*address) + ']'};
  }
  if (!special) return parse_opaque_host(input);

  const std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ParseError::invalid_domain;
  // Must follow the decoding and the ASCII conversion, since either can bring in a delimiter:
  // "a%2Fb" holds a '/' only once it is decoded.
  for (const char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return ParseError::forbidden_domain_code_point;
  }
  // There is no fallback to a domain: "foo.1" ends in a number, fails as IPv4 and is rejected.
  if (ends_in_a_number(*ascii)) {
    const std::optional<std::uint32_t> address = parse_ipv4(*ascii);
    if (!address) return ParseError::invalid_ipv4;
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, *ascii};
}

}  // namespace vellumar::tray::url
