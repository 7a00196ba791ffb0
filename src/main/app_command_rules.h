#pragma once
// The decisions of the application commands that need no window: which
// LumoNumber text is accepted, where a notification's click leads, which
// browser address is kept, which path may route the main window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

inline constexpr std::chrono::seconds kLumoRequestWindow{15};
inline constexpr std::size_t kMaxExternalUrlBytes = 4096;
inline constexpr std::size_t kMaxDocumentNameBytes = 512;

// At most 99999.
std::uint32_t clamp_badge(std::uint32_t count);

// The trimmed number when it is fit for the clipboard: at most 24 bytes,
// 6 to 15 numerals, nothing but numerals, blanks and hyphens.
std::optional<std::string> accept_lumo_display(std::string_view display);

// Whether a request made `elapsed` ago still admits a report (whole seconds
// below 15).
bool lumo_request_fresh(std::chrono::steady_clock::duration elapsed);

// The route a notification's click falls back to, from its tag.
std::optional<std::string> notify_fallback_route(const std::optional<std::string>& tag);

// Title and body are both blank.
bool notification_blank(std::string_view title, std::string_view body);

// The browser address kept from `open_browser`: https only, 8 to 4095 bytes.
std::optional<std::string> kept_browser_url(const std::optional<std::string>& url);

// The route `open_in_main` shows, when the path lies under "/next/" and the
// service's address for it resolves to a route.
std::optional<std::string> open_in_main_route(std::string_view path);

}  // namespace vb
