/*
 * Turns cookie pairs into text and yields a request header only when the session cookie is among
 * them.
 */
#include "common/cookie_rules.h"

namespace vb {

std::vector<std::string> cookie_pair(const std::vector<CookiePair>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [name, value] : pairs) out.push_back(name + "=" + value);
  return out;
}

std::optional<CookiePair> find_session_cookie(const std::vector<CookiePair>& cookies) {
  for (const auto& c : cookies)
    if (c.name == kSessionCookieName) return c;
  return std::nullopt;
}

std::optional<std::string> service_cookie_header(const std::optional<std::vector<CookiePair>>& cookies) {
  // The session cookie decides for the whole header: other cookies without "qor_session" give
  // nothing, not a partial header.
  if (!cookies || !find_session_cookie(*cookies)) return std::nullopt;
  std::string header;
  for (const auto& c : *cookies) {
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  return header;
}

}  // namespace vb
