/*
 * Sorts a URL into one of three outcomes: loaded in the window, handed to the desktop, or refused.
 * The scheme decides first; https goes on to checks of host and path, and a blob is judged by the
 * URL inside it. A scheme without a rule is refused, and so is text that does not parse. No state
 * is kept between calls.
 */
#include "nav/navigation_policy.h"

#include <array>
#include <string>

#include "platform/asset_origin.h"

namespace vb::nav {
namespace {

// YouTube's privacy-enhanced embedding host: service pages embed videos
// from it, and only its embed player.
constexpr std::string_view kVideoEmbedHost = "www.youtube-nocookie.com";
constexpr std::array<std::string_view, 1> kVideoEmbedPrefixes = {"/embed/"};

// Pages and assets of the service's office editors, which run in frames of
// document pages.
constexpr std::array<std::string_view, 8> kOfficeEditorPrefixes = {
    "/browser/", "/cool/", "/lool/", "/loleaflet/", "/hosting/", "/docs/", "/web-apps/", "/cache/"};

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so text shorter than the prefix compares unequal and nothing is
  // read past the end.
  return s.substr(0, prefix.size()) == prefix;
}

// An https URL is not refused: what no rule claims goes to the desktop. The mail, video and editor
// rules apply only to a URL without credentials or port, and the last two also need a listed path,
// so /embed/x on the video host loads here while /watch does not.
NavClass classify_https(const url::Url& u) {
  if (is_app_origin(u)) return NavClass::Internal;
  const std::string_view host = u.host ? std::string_view(*u.host) : std::string_view();
  if (!has_credentials_or_port(u)) {
    if (is_related_host(host, "mail.")) return NavClass::Internal;
    if (host == kVideoEmbedHost && has_path_prefix(u, kVideoEmbedPrefixes)) return NavClass::Internal;
    if ((is_related_host(host, "office.") || is_related_host(host, "docs.")) &&
        has_path_prefix(u, kOfficeEditorPrefixes))
      return NavClass::Internal;
  }
  if (host == kAssetAltHost) return NavClass::Internal;
  return NavClass::External;
}

}  // namespace

bool is_external_scheme(const url::Url& u) {
  return u.scheme == "tel" || u.scheme == "http" || u.scheme == "https" || u.scheme == "mailto";
}

bool is_outside_next(const url::Url& u) {
  if (!is_app_origin(u)) return false;
  const std::string path = u.pathname();
  // The exact match and the trailing slash keep /nextday outside, which a bare /next prefix would
  // let in.
  const bool inside = path == "/next" || starts_with(path, "/next/");
  return !inside || starts_with(path, "/next/api/");
}

bool has_path_prefix(const url::Url& u, std::span<const std::string_view> prefixes) {
  const std::string path = u.pathname();
  for (auto p : prefixes)
    if (starts_with(path, p)) return true;
  return false;
}

NavClass classify_navigation(const url::Url& u) {
  const std::string& s = u.scheme;
  if (s.empty()) return NavClass::Block;
  if (s == "tel" || s == "mailto") return NavClass::External;
  // Plain http goes to the desktop; one asset host is the exception.
  if (s == "http")
    return u.host && *u.host == kAssetAltHost ? NavClass::Internal : NavClass::External;
  if (s == "https") return classify_https(u);
  if (s == "blob") {
    // A blob URL carries its creator's origin; only blobs the service's own
    // pages made may be shown.
    auto inner = url::parse(u.pathname());
    return inner && is_app_origin(*inner) ? NavClass::Internal : NavClass::Block;
  }
  if (s == kAssetScheme)
    return u.host && *u.host == kAssetHost ? NavClass::Internal : NavClass::Block;
  if (s == "about") {
    const std::string path = u.pathname();
    return path == "blank" || path == "srcdoc" ? NavClass::Internal : NavClass::Block;
  }
  return NavClass::Block;
}

NavClass classify_navigation(std::string_view url_text) {
  auto u = url::parse(url_text);
  return u ? classify_navigation(*u) : NavClass::Block;
}

}  // namespace vb::nav
