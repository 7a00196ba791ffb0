#pragma once
// The origin from which the program's own pages are served. WebKit loads
// them through a custom URI scheme; the plain-http form is the one some
// embedders use for the same pages, and is treated as the same origin.

#include <string_view>

namespace vb {

inline constexpr std::string_view kAssetScheme = "vbapp";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "vbapp://localhost";
// Host of the plain-http form: the scheme's name followed by ".localhost".
inline constexpr std::string_view kAssetAltHost = "vbapp.localhost";
inline constexpr std::string_view kAssetOriginAlt = "http://vbapp.localhost";

}  // namespace vb
