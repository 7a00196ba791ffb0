#pragma once
// Cleaning of top-level browser navigations: redirect wrappers are
// unwrapped, tracking parameters dropped and the lists' parameter-removal
// rules applied; plus the HTTPS upgrade test and the site prompt test.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url.h"
#include "shields/blocklists.h"

namespace vb::shields {

struct RedirectRow {
  std::string_view host;
  std::string_view path_prefix;
  std::string_view param;  // empty: the whole query is the destination
};
// The redirect wrappers, tried in this order.
extern const RedirectRow kRedirectRows[15];

// Nested wrappers unwrapped at most; deeper ones are left as they stand.
inline constexpr int kMaxUnwrapDepth = 8;

// A better address for a navigation, or none when nothing changed.
std::optional<url::Url> clean_url(const ShieldsContext& ctx, const url::Url& url);
// The same with the engines given (none: the rewrite step is skipped).
std::optional<url::Url> clean_url_with(const ShieldsEngines* engines, const url::Url& url);

bool keep_query_param(const std::pair<std::string, std::string>& pair);

std::optional<url::Url> https_upgrade_url(const url::Url& url, const std::set<std::string>& http_ok_hosts);

bool is_open_in_safari_site(const ShieldsContext& ctx, std::string_view host);

// The lists' rewrite of an address (privacy engine first), as the
// navigation cleaning asks it; none when neither engine rewrites.
std::optional<std::string> engines_rewrite(const ShieldsEngines& engines, std::string_view url_text);

}  // namespace vb::shields
