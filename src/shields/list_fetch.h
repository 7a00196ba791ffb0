#pragma once
// Whole-body GET requests of the list updater, with the program's own
// client settings (user agent, 20-second connection timeout, no overall
// limit). The HTTP status is not looked at: the signature check decides.

#include <functional>
#include <string>

#include "platform/result.h"

namespace vb::shields {

using HttpGet = std::function<Result<std::string>(const std::string& url)>;

// The default transport, on libcurl. Error texts are libcurl's.
Result<std::string> http_get_whole_body(const std::string& url);

}  // namespace vb::shields
