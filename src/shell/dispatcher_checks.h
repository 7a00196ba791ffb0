#pragma once
// The two caller checks that command bodies share. Both read only what the
// invocation says about the calling web view: its label and its current URL.

#include <string_view>

#include "platform/result.h"

namespace vb {

inline constexpr std::string_view kForbidden = "forbidden";

// Success when the page is the service's web application (https on the
// service's host or its www. form, no port, no credentials).
Status require_app_origin(std::string_view webview_url);

// The origin check first, then the web view's label must be exactly `label`.
Status require_caller_label(std::string_view webview_url, std::string_view webview_label,
                            std::string_view label);

}  // namespace vb
