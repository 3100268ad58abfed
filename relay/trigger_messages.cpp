#include "relay/trigger_messages.hpp"

#include "net/json_text.hpp"
#include "text/utf8.hpp"

namespace vellumar::relay {
namespace {

using nlohmann::json;

std::string conflict_body(std::string_view message) {
  return json{{"error", {{"code", "CONFLICT"}, {"message", message}}}, {"ok", false}}.dump();
}

json parse_reply(std::span<const std::uint8_t> reply) {
  return net::parse_json_text({reinterpret_cast<const char*>(reply.data()), reply.size()});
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
