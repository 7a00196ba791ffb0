#pragma once
// One HTTP exchange of the offline store with the service, run to completion
// on the calling thread. Every exchange is bounded: a service that accepts
// the connection and then stops answering must not hold a worker for ever.
// A body is sent with exactly the headers given: without a "content-type"
// among them it goes without one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vb::offline {

// How an exchange is bounded: by a fixed overall limit (the service's short
// requests), or only by progress (document transfers, whose length depends
// on the link and the document): one that moves less than
// `stall_bytes_per_second` on average over `stall_window` is given up, while
// a slow but moving one always completes. Zero switches a bound off.
struct RequestLimits {
  std::chrono::milliseconds total{0};
  long stall_bytes_per_second = 0;
  std::chrono::seconds stall_window{0};
};

inline constexpr long kTransferStallBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kTransferStallWindow{60};

// A request that must be over within `total`.
RequestLimits fixed_limit(std::chrono::milliseconds total);
// A document transfer: no overall limit, ended when it stalls for `window`.
RequestLimits transfer_limits(std::chrono::seconds window = kTransferStallWindow);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is when present
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

// A transport failure answers the client's own description of it. Never
// writes anything to the log: the addresses carry access tokens and the
// headers the session cookie.
Result<HttpResponse> http_exchange(const HttpRequest& request, const RequestLimits& limits);

// A header value made only of visible ASCII characters and tabs.
bool is_plain_header_value(std::string_view value);

}  // namespace vb::offline
