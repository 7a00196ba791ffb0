#pragma once
// The two network fetches of the internal pages: the new-tab page's picture
// and pick of the day from the service, and a page's source text. Blocking:
// run them off the main thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "platform/result.h"

namespace vb::browser {

inline constexpr std::size_t kMaxSourceBytes = 3 * 1024 * 1024;
inline constexpr std::chrono::seconds kNewtabLimit{5};
inline constexpr std::chrono::seconds kSourceLimit{20};

struct NewtabContent {
  Result<nlohmann::json> hero = err("not fetched");
  Result<nlohmann::json> today = err("not fetched");
};

// "/v1/hero", then "/v1/today" on the service, 5 s each, without a cookie;
// each body is read as JSON whatever the status.
NewtabContent fetch_newtab_content(std::string_view service_origin);

// Runs a fetch of the browser's pages (page source, new-tab content, address
// suggestions) on threads of their own: those wait for other sites and the
// service, never on the workers the other windows' commands need.
void spawn_browser_fetch(std::function<void()> f);

// The first 3 MiB of the body, whatever the status, as UTF-8 with invalid
// sequences replaced; fetched as a tab would, without a cookie.
Result<std::string> fetch_page_source(HttpClient& client, const std::string& address,
                                      std::chrono::milliseconds limit = kSourceLimit);

}  // namespace vb::browser
