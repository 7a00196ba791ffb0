#pragma once
// Who may talk to the local document host. Any process on the machine can
// reach a loopback port, and so can any web page through a name that
// resolves to 127.0.0.1 (DNS rebinding); the Host and Origin headers tell
// those callers apart from the document windows and the engine.

#include <cstdint>
#include <string>
#include <string_view>

#include "local_host/http_request.h"

namespace vb::local_host {

// The address under which the editor inside the engine reaches this host.
inline constexpr std::string_view kEngineWopiOrigin = "http://127.0.0.1:18000";

enum class CallerVerdict { allowed, bad_host, forbidden_origin };

// Host must be sent once, as "127.0.0.1:{port}" or the engine side's
// "127.0.0.1:18000"; an Origin, when sent, must be the service origin or
// "http://127.0.0.1:{port}".
CallerVerdict judge_caller(const Request& request, std::uint16_t port, std::string_view service_origin);

}  // namespace vb::local_host
