#include "local_host/caller_rules.h"

namespace vb::local_host {

CallerVerdict judge_caller(const Request& request, std::uint16_t port, std::string_view service_origin) {
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  const std::string_view engine_host = kEngineWopiOrigin.substr(std::string_view("http://").size());
  // Two Host headers are two answers to one question; a server behind may
  // take the other one.
  std::size_t hosts = 0;
  for (const auto& [name, value] : request.headers) hosts += iequals(name, "host") ? 1 : 0;
  if (hosts > 1) return CallerVerdict::bad_host;
  const auto host = header_value(request, "host");
  if (!host || (*host != own_host && *host != engine_host)) return CallerVerdict::bad_host;
  if (const auto origin = header_value(request, "origin")) {
    // A page's origin is serialised in lower case without a trailing slash,
    // so an exact comparison is what a browser sends.
    if (*origin != service_origin && *origin != "http://" + own_host) return CallerVerdict::forbidden_origin;
  }
  return CallerVerdict::allowed;
}

}  // namespace vb::local_host
