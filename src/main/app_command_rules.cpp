/*
 * Decides, from plain values and without touching a window, whether input from a page or a
 * notification is acceptable and what it turns into. Text checks share one UTF-8 trimmer, while
 * chat tags and paths are passed on to the nav helpers. A refusal is an empty optional or false,
 * so the caller chooses the error or fallback. Nothing is stored between calls, so they may come
 * in any order.
 */
#include "main/app_command_rules.h"

#include <glib.h>

#include <algorithm>

#include "common/build_config.h"
#include "nav/link_resolution.h"

namespace vb {
namespace {

// White space as Unicode defines it: pages hand over text taken from the
// document, where a no-break space around a number is common.
bool is_white(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

gunichar char_at(std::string_view s, std::size_t at) {
  return g_utf8_get_char_validated(s.data() + at, static_cast<gssize>(s.size() - at));
}

// Returns a view into the caller's bytes, so it must not outlive them. Malformed or truncated
// UTF-8 (the -1 and -2 results) stops the trimming and stays in the text.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const gunichar c = char_at(s, 0);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white(c)) break;
    s.remove_prefix(static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr)));
  }
  while (!s.empty()) {
    const char* last = g_utf8_find_prev_char(s.data(), s.data() + s.size());
    if (!last) break;
    const auto at = static_cast<std::size_t>(last - s.data());
    const gunichar c = char_at(s, at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white(c)) break;
    // The character found must reach the very end. A space followed by a stray continuation byte
    // fails here, so trimming does not swallow the bad byte.
    if (at + static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr)) != s.size()) break;
    s.remove_suffix(s.size() - at);
  }
  return s;
}

}  // namespace

std::uint32_t clamp_badge(std::uint32_t count) { return std::min<std::uint32_t>(count, 99999); }

std::optional<std::string> accept_lumo_display(std::string_view display) {
  const std::string_view text = trim(display);
  // The limit counts bytes after trimming. "12 345-678" passes with 8 digits and keeps its
  // separators; a no-break space inside the number is refused, because only the ends are trimmed.
  if (text.empty() || text.size() > 24) return std::nullopt;
  int digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c != ' ' && c != '-') return std::nullopt;
  }
  if (digits < 6 || digits > 15) return std::nullopt;
  return std::string(text);
}

bool lumo_request_fresh(std::chrono::steady_clock::duration elapsed) {
  // The cast drops fractions: 14.9 seconds counts as 14 and passes, 15.0 does not.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kLumoRequestWindow;
}

std::optional<std::string> notify_fallback_route(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  if (*tag == "mail" || tag->starts_with("mail-")) return std::string("/next/mail");
  if (tag->size() >= 5 && tag->starts_with("chat:")) {
    const std::string segment = tag->substr(5);
    if (nav::is_valid_segment(segment)) return "/next/chat/" + segment;
  }
  return std::nullopt;
}

bool notification_blank(std::string_view title, std::string_view body) {
  return trim(title).empty() && trim(body).empty();
}

std::optional<std::string> kept_browser_url(const std::optional<std::string>& url) {
  if (!url || url->size() < 8 || url->size() >= kMaxExternalUrlBytes || !url->starts_with("https://"))
    return std::nullopt;
  return url;
}

std::optional<std::string> open_in_main_route(std::string_view path) {
  // The prefix is tested before the origin is put in front, so a full address handed in as the
  // path is refused.
  if (path.size() < 6 || !path.starts_with("/next/")) return std::nullopt;
  return nav::resolve_link(std::string(build::kServiceOrigin) + std::string(path));
}

}  // namespace vb
