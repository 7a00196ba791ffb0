#pragma once
// The service's search suggestions: one GET with a short limit, so a slow
// answer never holds up typing.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "platform/result.h"

namespace vb::browser {

inline constexpr std::chrono::milliseconds kSuggestLimit{1200};

// The JSON body, whatever the status; no cookie is sent.
Result<nlohmann::json> fetch_suggestions(HttpClient& client, const std::string& address,
                                         std::chrono::milliseconds limit = kSuggestLimit);

// A new client per request, then `fetch_suggestions`.
std::function<Result<nlohmann::json>(const std::string&)> service_suggest_fetch();

}  // namespace vb::browser
