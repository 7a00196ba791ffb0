#pragma once
// The assistant relay's decisions, free of the toolkit: which request a page
// asks for, and how the service's answer reaches the page. Every answer the
// panel reads carries "__status": the service's HTTP status, or 0 when the
// service could not be reached.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::docs {

// A model can take a while to answer; the panel shows a spinner meanwhile.
inline constexpr std::chrono::seconds kAssistantRelayLimit{150};
// An answer larger than this is not read as JSON.
inline constexpr std::size_t kMaxAssistantReplyBytes = 16u << 20;

enum class AssistantPath { Run, Status, Queue, Queued, Other };
AssistantPath assistant_path(std::string_view path);

// {"__status": 0, "error": "offline"}
nlohmann::json assistant_offline_reply();
// An object gets "__status"; a body that is not JSON becomes
// {"__status": status}; any other JSON value passes unchanged.
nlohmann::json assistant_reply(long status, std::string_view body);
// The posted body of "run": the page's value, or null without one.
std::string assistant_run_body(const std::optional<nlohmann::json>& body);

// The id a "queued" request takes away: only a text "take".
std::optional<std::string> queued_take_id(const std::optional<nlohmann::json>& body);
// {"__status": 202, "ok": true, "queued": id}
nlohmann::json queue_reply(const std::string& id);
// {"__status": 200, "items": [...]}, each item in the outbox's own shape
// {"kind": "ai", "id", "doc", "body", "queued_ms", "result"}.
nlohmann::json queued_reply(const std::vector<nlohmann::json>& items, const std::string& doc);

}  // namespace vb::docs
