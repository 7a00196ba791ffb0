#pragma once
// The host's own response heads and the head rewrite of the engine proxy.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::local_host {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string_view reason_phrase(int status);

// The head of every response the host writes itself (not a proxied one),
// with its closing empty line.
std::string response_head(int status, std::string_view content_type, std::size_t body_length,
                          const Headers& extra);

// Drops the hop-by-hop connection headers of a request or response head and
// asks for "Connection: close": one exchange per proxied connection.
std::string rewrite_proxy_head(std::string_view head);

}  // namespace vb::local_host
