#pragma once
// Assistant requests made without a connection wait in the outbox until the
// sync pass sends them; the document page polls for the answers and takes
// them away.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "offline/offline_state.h"
#include "platform/result.h"

namespace vb::offline {

inline constexpr std::size_t kMaxQueuedAi = 20;

// The new request's id. Errors: "not ready", "lock", "Too many queued requests.".
Result<std::string> queue_ai_request(const OfflinePtr& state, std::string_view doc, const nlohmann::json& body);

// The document's requests in queue order as {"body", "id", "queued_ms",
// "result"}; `take` first removes that request of this document and saves.
std::vector<nlohmann::json> queued_ai_requests(const OfflinePtr& state, std::string_view doc,
                                               const std::optional<std::string>& take);

}  // namespace vb::offline
