/*
 * Adds assistant requests to the outbox and lists a document's queued ones together with any
 * answers. Both functions work on the outbox inside fields.try_with, so checking, changing and
 * saving it happen as one step for other threads. The id returned by the first is what the second
 * accepts in take to remove a request.
 */
#include "offline/assistant_queue.h"

#include <algorithm>

#include "offline/session_record.h"
#include "offline/sync_status.h"
#include "platform/json_strict.h"

namespace vb::offline {

Result<std::string> queue_ai_request(const OfflinePtr& state, std::string_view doc, const nlohmann::json& body) {
  if (!state) return err("not ready");
  const std::int64_t t = now_ms();
  // The time is part of the hash, so the same question asked again later gets its own id.
  const std::string id = short_hash_hex(sha256(std::string(doc) + std::to_string(t) + dump_json(body)));
  auto added = state->fields.try_with([&](OfflineFields& f) -> bool {
    const auto queued = std::count_if(f.outbox.items.begin(), f.outbox.items.end(),
                                      [](const Item& item) { return std::holds_alternative<Ai>(item); });
    // The limit covers all documents together, and answered requests count until they are removed;
    // uploads do not count.
    if (static_cast<std::size_t>(queued) >= kMaxQueuedAi) return false;
    f.outbox.items.push_back(Ai{id, std::string(doc), body, now_ms(), std::nullopt});
    save_outbox(*state, f.outbox);
    return true;
  });
  if (!added) return err("lock");
  if (!*added) return err("Too many queued requests.");
  notify_sync_change(state);
  return id;
}

std::vector<nlohmann::json> queued_ai_requests(const OfflinePtr& state, std::string_view doc,
                                               const std::optional<std::string>& take) {
  if (!state) return {};
  auto list = state->fields.try_with([&](OfflineFields& f) {
    // Removal comes before the listing, so the request just taken is not returned again.
    if (take) {
      drop_queued_ai(f.outbox.items, doc, *take);
      save_outbox(*state, f.outbox);
    }
    std::vector<nlohmann::json> out;
    for (const auto& item : f.outbox.items) {
      const auto* a = std::get_if<Ai>(&item);
      if (!a || a->doc != doc) continue;
      out.push_back(nlohmann::json{{"id", a->id},
                                   {"body", a->body},
                                   {"queued_ms", a->queued_ms},
                                   {"result", a->result ? *a->result : nlohmann::json(nullptr)}});
    }
    return out;
  });
  return list ? std::move(*list) : std::vector<nlohmann::json>{};
}

}  // namespace vb::offline
