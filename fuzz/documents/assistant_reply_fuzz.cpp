// What the service answers the assistant relay, under any status: nothing
// crashes, an object always carries the real status, a body that is not
// usable JSON becomes {"__status": n}, and the answer can always be written
// back out for the page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "documents/assistant_relay_rules.h"
#include "platform/json_strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const long status = 100 + data[0] * 2;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const nlohmann::json reply = vb::docs::assistant_reply(status, body);
  if (reply.is_object() && reply.value("__status", -1L) != status) __builtin_trap();
  (void)vb::dump_json(reply);
  // What a page sends as "queued": only a text "take" is taken.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded()) {
    const auto take = vb::docs::queued_take_id(std::optional<nlohmann::json>(parsed));
    if (take && !(parsed.is_object() && parsed.contains("take") && parsed.at("take").is_string()))
      __builtin_trap();
    (void)vb::docs::assistant_run_body(parsed);
  }
  return 0;
}
