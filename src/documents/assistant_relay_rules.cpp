/*
 * Stateless conversions used by doc_ai and ask_service: the page's path and body become a choice,
 * a payload or an id, and the service's or outbox's results become the JSON handed back.
 */
#include "documents/assistant_relay_rules.h"

#include "platform/json_strict.h"

namespace vb::docs {

using nlohmann::json;

// The match is exact and case-sensitive: "Run" or "run/" gives Other, which doc_ai refuses.
AssistantPath assistant_path(std::string_view path) {
  if (path == "run") return AssistantPath::Run;
  if (path == "status") return AssistantPath::Status;
  if (path == "queue") return AssistantPath::Queue;
  if (path == "queued") return AssistantPath::Queued;
  return AssistantPath::Other;
}

json assistant_offline_reply() { return json{{"__status", 0}, {"error", "offline"}}; }

json assistant_reply(long status, std::string_view body) {
  // Strict: an answer with repeated keys or broken UTF-8 is not one the page
  // can be handed as it stands.
  if (body.size() > kMaxAssistantReplyBytes) return json{{"__status", status}};
  auto parsed = parse_json_strict(body);
  // An empty body also ends here, as it is not JSON: status 204 with no text gives {"__status":
  // 204}.
  if (!parsed) return json{{"__status", status}};
  // Replaces any "__status" the service put in its own answer.
  if (parsed->is_object()) (*parsed)["__status"] = status;
  return std::move(*parsed);
}

std::string assistant_run_body(const std::optional<json>& body) {
  return body ? dump_json(*body) : std::string("null");
}

std::optional<std::string> queued_take_id(const std::optional<json>& body) {
  if (!body || !body->is_object()) return std::nullopt;
  const auto it = body->find("take");
  if (it == body->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json queue_reply(const std::string& id) { return json{{"__status", 202}, {"ok", true}, {"queued", id}}; }

json queued_reply(const std::vector<json>& items, const std::string& doc) {
  json list = json::array();
  for (const auto& item : items) {
    json out = item;
    if (out.is_object()) {
      // "kind" is overwritten, while "doc" is filled in only when missing, so an item that names
      // its document keeps that name. Items that are not objects pass unchanged.
      out["kind"] = "ai";
      if (!out.contains("doc")) out["doc"] = doc;
    }
    list.push_back(std::move(out));
  }
  return json{{"__status", 200}, {"items", std::move(list)}};
}

}  // namespace vb::docs
