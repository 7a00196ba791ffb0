/*
 * Turns outside link text into an in-app route, or into nothing when any part breaks a rule. Mail
 * links branch off first; other text is screened raw, parsed, split into path segments, checked
 * piece by piece and rebuilt from the accepted pieces. A link is never repaired by dropping a bad
 * part: one bad segment or query pair rejects it whole.
 */
#include "nav/link_resolution.h"

#include <utility>
#include <vector>

#include "nav/navigation_policy.h"

namespace vb::nav {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_lower(c) || is_upper(c) || is_digit(c); }

// Empty text passes, so callers that need content test for it themselves.
template <class Pred>
bool all_bytes(std::string_view s, Pred pred) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

char ascii_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes UTF-8 strictly; false on a malformed sequence or on a control
// character (below 32, or 127 to 159).
bool is_clean_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    // The lead byte gives the length. C0 and C1 could only start overlong forms, and F5 and above
    // would exceed the Unicode range, so they fall to the last branch.
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 A9 starts as 3, and 3 * 64 + 41 gives 233.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
    i += len;
  }
  return true;
}

// Empty pieces are skipped, so "/next//chat/" gives "next" and "chat". The views point into the
// given path, which must outlive them.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> resolve_mail_link(std::string_view text) {
  if (text.size() > kMaxMailLinkBytes || !is_clean_utf8(text)) return std::nullopt;
  auto u = url::parse(text);
  if (!u || u->scheme != "mailto") return std::nullopt;
  // The whole link becomes one encoded form value, so an "&" inside it can't add parameters to the
  // route.
  return "/next/mail?" + url::serialize_form({{"mailto", std::string(text)}});
}

bool is_plain_link_text(std::string_view text) {
  if (text.size() > kMaxLinkBytes) return false;
  std::string lower;
  lower.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) return false;
    lower.push_back(ascii_lower(c));
  }
  // Tested on the raw text because a URL parser resolves dot segments, also when written as "%2e",
  // and the parsed path would no longer show them. Lower-casing first catches "%2E" as well.
  for (std::string_view bad : {"..", "%2e", "%2f", "%5c", "\\"})
    if (lower.find(bad) != std::string::npos) return false;
  // The URL parser drops TAB, CR and LF wherever they stand, so the text
  // checked above would not be the text resolved: ".\r." becomes "..".
  return lower.find_first_of("\t\r\n") == std::string::npos;
}

// The query re-encoded from its accepted pairs ("" when none), or nothing
// when any pair breaks the limits.
std::optional<std::string> clean_query(std::string_view query) {
  if (query.size() > kMaxQueryBytes) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [key, value] : url::parse_form(query)) {
    // Tested before adding, so exactly kMaxQueryPairs pairs are accepted and one more rejects the
    // query.
    if (kept.size() == kMaxQueryPairs) return std::nullopt;
    if (key.empty() || key.size() > kMaxQueryKeyBytes || !is_query_key_chars(key))
      return std::nullopt;
    // The checks see decoded text, so an encoded "&" in a value is refused like a plain one.
    if (value.size() > kMaxQueryValueBytes || !is_query_value_chars(value)) return std::nullopt;
    kept.emplace_back(std::move(key), std::move(value));
  }
  if (kept.empty()) return std::string();
  return "?" + url::serialize_form(kept);
}

}  // namespace

bool is_phone_chars(std::string_view s) {
  return all_bytes(s, [](char c) {
    return is_digit(c) || c == '-' || c == '.' || c == 'v' || c == 'b' || c == 'V' || c == 'B';
  });
}

bool is_unreserved_segment(std::string_view s) {
  return all_bytes(s, [](char c) {
    return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
  });
}

bool is_query_key_chars(std::string_view s) {
  return all_bytes(s, [](char c) { return is_alnum(c) || c == '-' || c == '_'; });
}

bool is_query_value_chars(std::string_view s) {
  return all_bytes(s, [](char c) {
    return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ':' || c == '@';
  });
}

bool is_valid_section(std::string_view s) {
  return !s.empty() && s.size() <= kMaxSectionBytes && is_lower(s.front()) &&
         all_bytes(s, [](char c) { return is_lower(c) || is_digit(c) || c == '-'; });
}

bool is_valid_segment(std::string_view s) {
  // The two dot names consist of permitted characters, so they have to be excluded by name.
  return !s.empty() && s.size() <= kMaxSegmentBytes && s != "." && s != ".." &&
         is_unreserved_segment(s);
}

std::optional<std::string> number_link_route(const url::Url& u) {
  if (!is_app_origin(u)) return std::nullopt;
  const std::string path = u.pathname();
  const auto parts = path_parts(path);
  if (parts.size() != 2 || parts[0] != "n") return std::nullopt;
  const std::string_view number = parts[1];
  if (number.size() > kMaxNumberBytes || !is_phone_chars(number)) return std::nullopt;
  size_t digits = 0;
  for (char c : number) digits += is_digit(c) ? 1 : 0;
  // Only digits count, not the punctuation: "123-456" has six and passes, "12-345" has five and
  // fails.
  if (digits < 6 || digits > 15) return std::nullopt;
  return "/next/n/" + std::string(number);
}

std::optional<std::string> resolve_link(std::string_view text) {
  // Mail links are taken before the plain-text screen, which would refuse non-ASCII text and
  // escapes such as "%2f". The length test keeps the loop inside the text.
  if (text.size() >= 7) {
    bool mail = true;
    constexpr std::string_view kMailto = "mailto:";
    for (size_t i = 0; i < kMailto.size(); ++i) mail = mail && ascii_lower(text[i]) == kMailto[i];
    if (mail) return resolve_mail_link(text);
  }

  if (!is_plain_link_text(text)) return std::nullopt;
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  const url::Url& u = *parsed;
  if (!u.username.empty() || !u.password.empty() || u.port) return std::nullopt;

  const std::string path = u.pathname();
  std::vector<std::string_view> segments;
  if (u.scheme == "velbora") {
    if (u.host && !u.host->empty()) segments.push_back(*u.host);
    for (auto p : path_parts(path)) segments.push_back(p);
  } else if (u.scheme == "https") {
    if (!is_app_origin(u)) return std::nullopt;
    // Tried before the "next" test, which a path starting with "n" would fail.
    if (auto route = number_link_route(u)) return route;
    auto parts = path_parts(path);
    if (parts.empty() || parts[0] != "next") return std::nullopt;
    segments.assign(parts.begin() + 1, parts.end());
  } else {
    return std::nullopt;
  }

  // This route and the compose route below are fixed, so a query on the link is not carried over.
  if (segments.empty()) return std::string("/next/home");
  if (segments.size() > kMaxSegments || !is_valid_section(segments[0])) return std::nullopt;
  for (auto s : segments)
    if (!is_valid_segment(s)) return std::nullopt;
  if (segments.size() == 1 && segments[0] == "compose") return std::string("/next/notes?new=1");

  std::string route = "/next";
  // The segments hold only unreserved characters by now, so they are joined without escaping.
  for (auto s : segments) {
    route += '/';
    route += s;
  }
  if (!u.query) return route;
  auto query = clean_query(*u.query);
  if (!query) return std::nullopt;
  return route + *query;
}

}  // namespace vb::nav
