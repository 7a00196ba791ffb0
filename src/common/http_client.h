#pragma once
// The client configuration of every HTTP request the program sends itself.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/result.h"

namespace vb {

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

}  // namespace vb
