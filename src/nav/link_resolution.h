#pragma once
// Turns links from outside the program (deep links of the "velbora" scheme,
// mail links, links to the service, short number links) into routes of the
// service's web application. A route is always "/next/home",
// "/next/notes?new=1", a mail route, a number route, or "/next/" with at most
// eight plain segments and a short re-encoded query: nothing a link carries
// can steer the window elsewhere.

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace vb::nav {

inline constexpr std::size_t kMaxMailLinkBytes = 8192;
inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::size_t kMaxSegments = 8;
inline constexpr std::size_t kMaxSectionBytes = 32;
inline constexpr std::size_t kMaxSegmentBytes = 128;
inline constexpr std::size_t kMaxQueryBytes = 1024;
inline constexpr std::size_t kMaxQueryPairs = 8;
inline constexpr std::size_t kMaxQueryKeyBytes = 32;
inline constexpr std::size_t kMaxQueryValueBytes = 256;
inline constexpr std::size_t kMaxNumberBytes = 24;

std::optional<std::string> resolve_link(std::string_view text);

// "https://SERVICE/n/NUMBER" gives "/next/n/NUMBER".
std::optional<std::string> number_link_route(const url::Url& u);

bool is_valid_section(std::string_view s);
bool is_valid_segment(std::string_view s);

// Each asks whether every byte is allowed; the empty text passes.
bool is_phone_chars(std::string_view s);
bool is_unreserved_segment(std::string_view s);
bool is_query_key_chars(std::string_view s);
bool is_query_value_chars(std::string_view s);

}  // namespace vb::nav
