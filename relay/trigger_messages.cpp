#include "relay/trigger_messages.hpp"

#include <nlohmann/json.hpp>

#include "json/json_text.hpp"
#include "text/utf8.hpp"

namespace vellumar::relay {
namespace {

using nlohmann::json;

std::string conflict_body(std::string_view message) {
  return json{{"error", {{"code", "CONFLICT"}, {"message", message}}}, {"ok", false}}.dump();
}

// What the readers below share: how deep the reading is, and stopping at an error.
class NestingReader {
 public:
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 protected:
  int depth_ = 0;
};

// Takes the top-level object's "hook" and "id" members as they are read. Of repeated names the
// last counts, as when the value is built.
class HookIdReader : public NestingReader {
 public:
  std::optional<std::string> hook_id() const {
    if (!object_) return std::nullopt;
    const Member& chosen = hook_.present ? hook_ : id_;
    if (!chosen.text || chosen.text->empty()) return std::nullopt;
    return chosen.text;
  }

  bool null() { return take(std::nullopt); }
  bool boolean(bool) { return take(std::nullopt); }
  bool number_integer(json::number_integer_t) { return take(std::nullopt); }
  bool number_unsigned(json::number_unsigned_t) { return take(std::nullopt); }
  bool number_float(json::number_float_t, const std::string&) { return take(std::nullopt); }
  bool string(std::string& value) { return take(std::move(value)); }
  bool binary(json::binary_t&) { return take(std::nullopt); }
  bool start_object(std::size_t) {
    if (depth_++ == 0) object_ = true;
    return take(std::nullopt);
  }
  bool key(std::string& name) {
    if (depth_ == 1) pending_ = name == "hook" ? &hook_ : name == "id" ? &id_ : nullptr;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    return take(std::nullopt);
  }

 private:
  struct Member {
    bool present = false;
    std::optional<std::string> text;  // only when the value is a string
  };

  // The value of the top-level member whose name was just read, if it is "hook" or "id".
  bool take(std::optional<std::string> text) {
    if (pending_ == nullptr) return true;
    pending_->present = true;
    pending_->text = std::move(text);
    pending_ = nullptr;
    return true;
  }

  bool object_ = false;
  Member hook_;
  Member id_;
  Member* pending_ = nullptr;
};

// Reads what decides the answer's status out of a reply in compact form, without building it:
// the top-level "ok" and, when it is false, the code of the top-level "error". In compact form
// every name appears once in its object.
class ReplyStatus : public NestingReader {
 public:
  unsigned status() const {
    if (!ok_false_) return 200;
    if (!code_) return 400;
    if (*code_ == "LOCKED") return 423;
    if (*code_ == "CONFLICT") return 409;
    if (*code_ == "UNAUTHORIZED" || *code_ == "PERMISSION_DENIED") return 401;
    return 400;
  }

  bool null() { return true; }
  bool boolean(bool value) {
    if (in_top_object() && top_name_ == "ok") ok_false_ = !value;
    return true;
  }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool string(std::string& value) {
    if (in_error_ && depth_ == 2 && error_name_ == "code") code_ = std::move(value);
    return true;
  }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_object_ = true;
    if (in_top_object() && top_name_ == "error") in_error_ = true;
    ++depth_;
    return true;
  }
  bool key(std::string& name) {
    if (in_top_object()) top_name_ = std::move(name);
    if (in_error_ && depth_ == 2) error_name_ = std::move(name);
    return true;
  }
  bool end_object() {
    if (--depth_ == 1) in_error_ = false;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    return true;
  }

 private:
  bool in_top_object() const { return top_object_ && depth_ == 1; }

  bool top_object_ = false;
  bool in_error_ = false;  // inside the top-level object's "error" object
  bool ok_false_ = false;
  std::string top_name_;
  std::string error_name_;
  std::optional<std::string> code_;
};

}  // namespace

std::string missing_hook_id_body() {
  return json{{"error", "missing hook id in body.hook"}}.dump();
}

std::string slot_in_use_body() {
  return conflict_body("relay client slot is in use");
}

std::string webhook_in_flight_body() {
  return conflict_body("relay webhook is in flight");
}

std::optional<std::string> hook_id_of(std::string_view body) {
  HookIdReader reader;
  if (!json_text::read_json_text(body, reader)) return std::nullopt;
  return reader.hook_id();
}

bool is_usable_segment(std::string_view segment) {
  if (segment.empty() || !text::is_valid_utf8(segment)) return false;
  for (std::size_t at = 0; at < segment.size(); ++at) {
    const auto byte = static_cast<unsigned char>(segment[at]);
    if (byte <= 0x1F || byte == 0x7F) return false;
    // In valid UTF-8, U+0080 to U+009F are exactly the pairs 0xC2 0x80 to 0xC2 0x9F.
    if (byte == 0xC2 && at + 1 < segment.size() &&
        static_cast<unsigned char>(segment[at + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

std::string encode_trigger_envelope(std::string_view vault, std::string_view persona,
                                    std::string_view hook_id, std::string_view token) {
  const json envelope = {{"capability", nullptr},
                         {"request",
                          {{"asset", persona},
                           {"id", hook_id},
                           {"op", "persona_automation_trigger"},
                           {"source", "webhook"},
                           {"token", token},
                           {"vault", vault}}},
                         {"version", 1}};
  return envelope.dump();
}

TriggerAnswer answer_for_reply(std::span<const std::uint8_t> reply) {
  // Replies of up to 32 MiB: written again straight from the text, since the built value of a
  // reply of small items takes tens of times its size.
  std::optional<std::string> compact =
      json_text::compact_json_text({reinterpret_cast<const char*>(reply.data()), reply.size()});
  if (!compact) return {400, json{{"ok", false}}.dump()};
  ReplyStatus status;
  json::sax_parse(*compact, &status);
  return {status.status(), std::move(*compact)};
}

}  // namespace vellumar::relay
