#pragma once
// One HTTP exchange of the offline store with the service, run to completion
// on the calling thread. Every exchange is bounded: a service that accepts
// the connection and then stops answering must not hold a worker for ever.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vb::offline {

// How long an exchange may take. `total` of zero means "derive it from the
// body size": a base plus one second per `bytes_per_second` of body, so a
// large document is not cut off while a stalled one still ends.
struct RequestLimits {
  std::chrono::milliseconds total{0};
  std::chrono::seconds base{60};
  std::uint64_t bytes_per_second = 64 * 1024;
  // Slower than `low_speed_bytes` per second for `low_speed_time`: given up.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
};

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

// The overall limit of an exchange carrying `body_bytes` in either direction.
std::chrono::milliseconds total_limit(const RequestLimits& limits, std::uint64_t body_bytes);

// A transport failure answers the client's own description of it. Never
// writes anything to the log: the addresses carry access tokens and the
// headers the session cookie.
Result<HttpResponse> http_exchange(const HttpRequest& request, const RequestLimits& limits,
                                   std::uint64_t expected_body_bytes = 0);

// A header value made only of visible ASCII characters and tabs.
bool is_plain_header_value(std::string_view value);

}  // namespace vb::offline
