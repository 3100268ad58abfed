#pragma once

// What the webhook trigger writes and reads: the request envelope for the rpc client in slot "a",
// the trigger's own refusal bodies, and the translation of the client's reply into an answer.
// Every JSON written here is compact with object members in ascending order of name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumar::relay {

// {"error":"missing hook id in body.hook"}
std::string missing_hook_id_body();
// {"error":{"code":"CONFLICT","message":"relay client slot is in use"},"ok":false}
std::string slot_in_use_body();
// {"error":{"code":"CONFLICT","message":"relay webhook is in flight"},"ok":false}
std::string webhook_in_flight_body();

// The hook id of a request body: the top-level object's "hook" when present (even if unusable),
// else its "id"; it must be a non-empty string. Nothing when there is none or the body is not
// JSON. Read without building the body's value, which for 2 MiB of small items would take tens
// of times its size and most of the time.
std::optional<std::string> hook_id_of(std::string_view body);

// A vault or persona path segment: non-empty UTF-8 without C0 or C1 control characters or DEL.
bool is_usable_segment(std::string_view segment);

// The binary message that asks slot "a" to run the persona automation.
std::string encode_trigger_envelope(std::string_view vault, std::string_view persona,
                                    std::string_view hook_id, std::string_view token);

struct TriggerAnswer {
  unsigned status;
  std::string body;  // always JSON
};

// The webhook's answer for the reply bytes of the rpc client.
TriggerAnswer answer_for_reply(std::span<const std::uint8_t> reply);

}  // namespace vellumar::relay
