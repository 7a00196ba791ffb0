#pragma once
// The client configuration of every HTTP request the program sends itself,
// and the service's session cookie: "qor_session" in the main window's
// cookie store for the service origin means a signed-in session.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vb::offline {

inline constexpr std::string_view kSessionCookieName = "qor_session";
inline constexpr long kConnectTimeoutSeconds = 20;

std::string program_user_agent();  // "Velbora-Desktop/{version} engine-pack"

struct CurlEasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using HttpClient = std::unique_ptr<CURL, CurlEasyCleanup>;

// A new client for one use: the program's user agent, a 20-second limit on
// establishing the connection and no overall limit (callers add their own).
// Only http and https, also across redirects. Safe to call from any thread.
Result<HttpClient> http_client();

struct CookiePair {
  std::string name;
  std::string value;
};

// The first cookie named "qor_session".
std::optional<CookiePair> find_session_cookie(const std::vector<CookiePair>& cookies);

// The "cookie" header for requests to the service built from the main
// window's cookies for the service (nothing when they could not be read):
// all of them as "name=value" joined by "; ", or nothing when none is the
// session cookie.
std::optional<std::string> service_cookie_header(const std::optional<std::vector<CookiePair>>& cookies);

}  // namespace vb::offline
