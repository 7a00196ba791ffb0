#pragma once
// The display-free half of the cookie helpers: the pairs a cookie store
// answers and the service's session cookie. "qor_session" in the main
// window's cookie store for the service origin means a signed-in session.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

inline constexpr std::string_view kSessionCookieName = "qor_session";

struct CookiePair {
  std::string name;
  std::string value;
  bool operator==(const CookiePair&) const = default;
};

// "name=value" per pair.
std::vector<std::string> cookie_pair(const std::vector<CookiePair>& pairs);

// The first cookie named "qor_session".
std::optional<CookiePair> find_session_cookie(const std::vector<CookiePair>& cookies);

// The "cookie" header for requests to the service built from the main
// window's cookies for the service (nothing when they could not be read):
// all of them as "name=value" joined by "; ", or nothing when none is the
// session cookie.
std::optional<std::string> service_cookie_header(const std::optional<std::vector<CookiePair>>& cookies);

}  // namespace vb
