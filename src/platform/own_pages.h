#pragma once
// The origin under which the program serves its own pages.

#include <string_view>

namespace vb::platform {

inline constexpr std::string_view kAssetScheme = "vbapp";
inline constexpr std::string_view kAssetOrigin = "vbapp://localhost";
// The same pages as some engines spell the origin; recognised, never served.
inline constexpr std::string_view kAssetOriginHttp = "http://vbapp.localhost";

// True for a URL on the program's own origin in either form (no user
// information, no port other than the scheme's default).
bool is_own_page_url(std::string_view url);

}  // namespace vb::platform
