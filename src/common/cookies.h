#pragma once
// The signed-in user's cookies, read from and written to the main window's
// web view, so the program's own requests to the service carry the session
// the pages hold.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/cookie_rules.h"
#include "platform/app.h"

namespace vb {

// The cookies the main web view would send to "https://{host}/", in the
// store's order. Nothing when the host does not parse, there is no main
// window or the store fails. Callable from any thread; waits for the store.
std::optional<std::vector<CookiePair>> cookies_for_url(platform::App& app, const std::string& host);

// The pairs joined with "; "; nothing (never an empty text) without cookies.
std::optional<std::string> cookie_header(platform::App& app, const std::string& host);

// Sets name=value for the domain in the main web view (path "/", max-age
// days × 86400, Secure, SameSite=Lax) and returns at once; a cookie that
// cannot be set is lost without a message.
void set_cookie_async(platform::App& app, const std::string& name, const std::string& value,
                      const std::string& domain, std::uint32_t days);

}  // namespace vb
