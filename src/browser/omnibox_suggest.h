#pragma once
// Suggestions for the address field: the user's history, bookmarks and the
// site list ranked together, one site for inline completion, and a few
// suggestions of the service.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/site_list.h"
#include "platform/result.h"

namespace vb::browser {

class Browser;

inline constexpr std::size_t kMaxLocalItems = 6;
inline constexpr std::size_t kMaxServiceItems = 3;
inline constexpr std::size_t kSiteScanStop = 401;
inline constexpr std::size_t kInlineSiteRank = 2000;
// History entries read per hold of the history lock while suggesting.
inline constexpr std::size_t kHistoryScanSlice = 1024;

struct SuggestSources {
  // The site list; empty: none.
  std::function<std::shared_ptr<const SiteList>()> site_list;
  // GETs the service's suggestions at the address within the time limit;
  // empty: no service items.
  std::function<Result<nlohmann::json>(const std::string& address)> fetch;
};

// {"inline": site or null, "items": [...]}, keys sorted.
nlohmann::json omnibox_suggest(Browser& b, std::string_view text, bool is_private,
                               const SuggestSources& sources);

// The query the local sources are matched with: trimmed, lower case, without
// leading "https://", "http://" and "www.".
std::string suggest_query(std::string_view text);

// A typo of the label's start: one character replaced, two neighbours
// swapped, one missing or one too many.
bool near_miss(std::string_view q1, std::string_view label);

// The usable items of the service's answer (at most three).
nlohmann::json service_items(const nlohmann::json& answer, std::string_view service_origin);

std::string suggest_request_address(std::string_view text, std::string_view service_origin);

}  // namespace vb::browser
