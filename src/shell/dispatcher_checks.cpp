/*
 * Checks a calling web view's URL, and where asked its label, and answers every refusal with the
 * same text, so the page cannot tell which check failed.
 */
#include "shell/dispatcher_checks.h"

#include <string>

#include "common/service_origin.h"

namespace vb {

Status require_app_origin(std::string_view webview_url) {
  if (webview_url.empty() || !is_app_origin(webview_url)) return err(std::string(kForbidden));
  return {};
}

Status require_caller_label(std::string_view webview_url, std::string_view webview_label,
                            std::string_view label) {
  if (auto st = require_app_origin(webview_url); !st) return st;
  if (webview_label != label) return err(std::string(kForbidden));
  return {};
}

}  // namespace vb
