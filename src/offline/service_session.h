#pragma once
// The signed-in web session of the main window, for the program's own
// requests to the service and for other web views that load service pages.

#include <optional>
#include <string>

#include "platform/app.h"

namespace vb::offline {

// The "cookie" header for requests to the service: every cookie of the main
// window for the service, or nothing without a "qor_session" among them (or
// when they cannot be read). Any thread; waits for the cookie store.
std::optional<std::string> service_cookie_header(platform::App& app);

// Whether the main window holds a session; the web view `label`, when it
// exists and has no session cookie of its own, gets the main window's.
// Main thread, or a worker that waits for the answer.
bool share_session_cookies(platform::App& app, const std::string& label);

}  // namespace vb::offline
