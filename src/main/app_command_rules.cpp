#include "main/app_command_rules.h"

#include <algorithm>

#include "main/build_config.h"
#include "nav/link_resolution.h"

namespace vb {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::uint32_t clamp_badge(std::uint32_t count) { return std::min<std::uint32_t>(count, 99999); }

std::optional<std::string> accept_lumo_display(std::string_view display) {
  const std::string_view text = trim(display);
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
  if (path.size() < 6 || !path.starts_with("/next/")) return std::nullopt;
  return nav::resolve_link(std::string(build::kServiceOrigin) + std::string(path));
}

}  // namespace vb
