#pragma once
// Copies the service's session cookie from the main window's web view into
// another web view, so that a service page loaded there is signed in too.

#include <webkit2/webkit2.h>

#include <functional>

namespace vb {

// Answers (on the main thread, once the copy is done) whether the main view
// holds a session cookie for the service. The target, when given and not
// already holding a session cookie of its own, gets the main view's cookie
// with all its attributes; a failed copy is ignored. A null target only
// asks. Main thread only.
void share_session_cookies(WebKitWebView* main_view, WebKitWebView* target, std::function<void(bool)> done);

}  // namespace vb
