#include "relay/trigger_messages.hpp"

namespace vellumar::relay {
namespace {

using nlohmann::json;

std::string conflict_body(std::string_view message) {
  return json{{"error", {{"code", "CONFLICT"}, {"message", message}}}, {"ok", false}}.dump();
}

// Decodes one UTF-8 sequence at text[at], advancing at; nullopt for a malformed one.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t extra = 0;
  char32_t point = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    point = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    point = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    point = lead & 0x07u;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at <= extra) return std::nullopt;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return std::nullopt;
    point = (point << 6) | (next & 0x3Fu);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return std::nullopt;
  }
  at += extra + 1;
  return point;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Writing JSON recurses once per level of nesting; a reply nested deeper than this would let the
// client overflow the relay's stack, so it is treated as a reply that is not JSON.
constexpr int max_reply_depth = 512;

json parse_reply(std::span<const std::uint8_t> reply) {
  bool too_deep = false;
  const json::parser_callback_t guard = [&too_deep](int depth, json::parse_event_t, json&) {
    if (depth < max_reply_depth) return true;
    too_deep = true;
    return false;
  };
  const std::string_view text{reinterpret_cast<const char*>(reply.data()), reply.size()};
  if (text.starts_with(kByteOrderMark)) return json(json::value_t::discarded);
  json parsed = json::parse(text, guard, false);
  if (too_deep) return json(json::value_t::discarded);
  return parsed;
}

bool is_control(char32_t point) {
  return point <= 0x1F || (point >= 0x7F && point <= 0x9F);
}

unsigned status_for_error_code(const json& reply) {
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return 400;
  const auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return 400;
  const auto& text = code->get_ref<const std::string&>();
  if (text == "LOCKED") return 423;
  if (text == "CONFLICT") return 409;
  if (text == "UNAUTHORIZED" || text == "PERMISSION_DENIED") return 401;
  return 400;
}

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

json parse_json_text(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

std::optional<std::string> hook_id_of(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto member = body.find("hook");
  if (member == body.end()) member = body.find("id");
  if (member == body.end() || !member->is_string()) return std::nullopt;
  auto id = member->get<std::string>();
  if (id.empty()) return std::nullopt;
  return id;
}

bool is_usable_segment(std::string_view segment) {
  if (segment.empty()) return false;
  for (std::size_t at = 0; at < segment.size();) {
    const auto point = next_code_point(segment, at);
    if (!point || is_control(*point)) return false;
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
  const json parsed = parse_reply(reply);
  if (parsed.is_discarded()) return {400, json{{"ok", false}}.dump()};
  unsigned status = 200;
  if (parsed.is_object()) {
    const auto ok = parsed.find("ok");
    if (ok != parsed.end() && ok->is_boolean() && !ok->get<bool>()) {
      status = status_for_error_code(parsed);
    }
  }
  return {status, parsed.dump()};
}

}  // namespace vellumar::relay
