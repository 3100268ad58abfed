#include "json/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace vellumar::json_text {
namespace {

using nlohmann::json;

// One character of a string as the library escapes it (only \" \\ \b \f \n \r \t and \u00XX for
// the other control characters), from `at`, which moves past it; -1 at the closing quote.
int next_unescaped(const char*& at) {
  const char c = *at++;
  if (c == '"') return -1;
  if (c != '\\') return static_cast<unsigned char>(c);
  switch (*at++) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u': {
      int value = 0;
      std::from_chars(at, at + 4, value, 16);
      at += 4;
      return value;
    }
    default:  // '"' or '\\'
      return static_cast<unsigned char>(at[-1]);
  }
}

// Compares two written member names (each from its opening quote) by the bytes they stand for,
// as the library orders object members.
int compare_names(const char* a, const char* b) {
  ++a;
  ++b;
  for (;;) {
    const int x = next_unescaped(a);
    const int y = next_unescaped(b);
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

// Writes the compact form while the text is read. Arrays and scalars go straight to the output;
// an object's members too, and only an object whose names do not come in ascending order is
// put in order at its end, in place. Reordering in place an object that holds a reordered one
// would move the inner bytes once per level (30 MB inside 511 such objects took 3.8 s), so such
// an object is only noted, and finish() writes the output once more in order. Offsets are
// 32-bit to keep the bookkeeping small.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out)
      : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ') {}

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return scalar(json(value)); }
  bool string(std::string& value) { return scalar(json(std::move(value))); }
  bool binary(json::binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& name) {
    if (!fits()) return false;
    Frame& frame = frames_.back();
    if (frame.count++ > 0) {
      members_.back().end = offset();
      out_ += ',';
    }
    const std::uint32_t start = offset();
    write(json(std::move(name)));
    out_ += ':';
    if (frame.count > 1 && frame.sorted) {
      frame.sorted = compare_names(&out_[members_.back().start], &out_[start]) < 0;
    }
    members_.push_back({start, 0});
    return true;
  }
  bool end_object() {
    if (!fits()) return false;
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.count > 0) members_.back().end = offset();
    if (!frame.sorted && !frame.holds_reordered) {
      put_in_order(frame);
    } else if (!frame.sorted) {
      note_out_of_order(frame);
    }
    members_.resize(frame.first_member);
    close(!frame.sorted || frame.holds_reordered);
    out_ += '}';
    return true;
  }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() {
    const bool holds_reordered = frames_.back().holds_reordered;
    frames_.pop_back();
    close(holds_reordered);
    out_ += ']';
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // Writes the output once more with the noted objects in order, if there are any.
  void finish() {
    if (noted_.empty()) return;
    std::sort(noted_.begin(), noted_.end(),
              [](const Noted& a, const Noted& b) { return a.brace < b.brace; });
    std::string ordered;
    ordered.reserve(out_.size());
    write_range(ordered, 0, offset());
    out_.swap(ordered);
  }

 private:
  struct Frame {
    bool object;
    bool sorted;
    bool holds_reordered;  // an object inside was out of order
    std::size_t count;
    std::size_t first_member;  // in members_
  };
  struct Member {
    std::uint32_t start;  // at the name's opening quote
    std::uint32_t end;    // past the value
  };
  // An object left out of order in the output; its members, in order, are in noted_members_.
  struct Noted {
    std::uint32_t brace;  // its opening brace
    std::uint32_t end;    // past its last member
    std::size_t first_member;
    std::size_t count;
  };

  bool fits() const { return out_.size() < std::numeric_limits<std::uint32_t>::max() / 2; }
  std::uint32_t offset() const { return static_cast<std::uint32_t>(out_.size()); }

  // An object's comma comes before the member's name instead.
  void before_value() {
    if (frames_.empty() || frames_.back().object) return;
    if (frames_.back().count++ > 0) out_ += ',';
  }
  bool scalar(const json& value) {
    before_value();
    write(value);
    return true;
  }
  bool open(bool object) {
    before_value();
    frames_.push_back({object, true, false, 0, members_.size()});
    out_ += object ? '{' : '[';
    return true;
  }
  void write(const json& value) { serializer_.dump(value, false, false, 0); }
  void close(bool reordered) {
    if (reordered && !frames_.empty()) frames_.back().holds_reordered = true;
  }

  // Name order, and of repeated names the one written first first.
  void sort_members(std::vector<Member>::iterator first, std::vector<Member>::iterator last) {
    std::sort(first, last, [this](const Member& a, const Member& b) {
      const int order = compare_names(&out_[a.start], &out_[b.start]);
      return order != 0 ? order < 0 : a.start < b.start;
    });
  }
  // Of members with the same name the last stays, as when the value is built.
  bool replaced(std::vector<Member>::const_iterator member,
                std::vector<Member>::const_iterator last) const {
    const auto next = member + 1;
    return next != last && compare_names(&out_[member->start], &out_[next->start]) == 0;
  }

  void put_in_order(const Frame& frame) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.first_member);
    const auto last = members_.end();
    const std::uint32_t region = first->start;
    sort_members(first, last);
    std::string ordered;
    ordered.reserve(out_.size() - region);
    for (auto member = first; member != last; ++member) {
      if (replaced(member, last)) continue;
      if (!ordered.empty()) ordered += ',';
      ordered.append(out_, member->start, member->end - member->start);
    }
    out_.resize(region);
    out_ += ordered;
  }

  void note_out_of_order(const Frame& frame) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.first_member);
    noted_.push_back({first->start - 1, members_.back().end, noted_members_.size(),
                      members_.size() - frame.first_member});
    sort_members(first, members_.end());
    noted_members_.insert(noted_members_.end(), first, members_.end());
  }

  // Copies out_[begin, end) to `to`, each noted object in it in order.
  void write_range(std::string& to, std::uint32_t begin, std::uint32_t end) const {
    while (begin < end) {
      const auto inner =
          std::lower_bound(noted_.begin(), noted_.end(), begin,
                           [](const Noted& noted, std::uint32_t at) { return noted.brace < at; });
      if (inner == noted_.end() || inner->brace >= end) {
        to.append(out_, begin, end - begin);
        return;
      }
      to.append(out_, begin, inner->brace + 1 - begin);
      const auto first = noted_members_.begin() + static_cast<std::ptrdiff_t>(inner->first_member);
      const auto last = first + static_cast<std::ptrdiff_t>(inner->count);
      bool separate = false;
      for (auto member = first; member != last; ++member) {
        if (replaced(member, last)) continue;
        if (separate) to += ',';
        separate = true;
        write_range(to, member->start, member->end);
      }
      begin = inner->end;
    }
  }

  std::string& out_;
  nlohmann::detail::serializer<json> serializer_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;  // of the objects still open, innermost last
  std::vector<Noted> noted_;
  std::vector<Member> noted_members_;
};

}  // namespace

json parse_json_text(std::string_view text) {
  json parsed;
  nlohmann::detail::json_sax_dom_parser<json> builder(parsed, /*allow_exceptions_=*/false);
  if (!read_json_text(text, builder)) return json(json::value_t::discarded);
  return parsed;
}

std::optional<std::string> compact_json_text(std::string_view text) {
  std::string out;
  // The compact form is rarely longer than the text; growing by doubling would hold both.
  out.reserve(text.size());
  CompactWriter writer(out);
  if (!read_json_text(text, writer)) return std::nullopt;
  writer.finish();
  return out;
}

}  // namespace vellumar::json_text
