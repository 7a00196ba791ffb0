/*
 * Takes the host out of the built-in service origin once and compares other hosts with it. If that
 * origin yields no host, service_host stays empty and the comparisons fail.
 */
#include "common/service_origin.h"

#include <string>

#include "common/build_config.h"

namespace vb {

std::string_view service_host() {
  static const std::string host = [] {
    auto u = url::parse(build::kServiceOrigin);
    return u && u->host ? *u->host : std::string();
  }();
  return host;
}

bool is_related_host(std::string_view host, std::string_view label) {
  auto service = service_host();
  return !service.empty() && host.size() == label.size() + service.size() &&
         host.substr(0, label.size()) == label && host.substr(label.size()) == service;
}

bool has_credentials_or_port(const url::Url& u) {
  return u.port.has_value() || !u.username.empty() || !u.password.empty();
}

bool is_app_origin(const url::Url& u) {
  if (u.scheme != "https" || has_credentials_or_port(u) || !u.host) return false;
  auto service = service_host();
  if (service.empty()) return false;
  return *u.host == service || is_related_host(*u.host, "www.");
}

bool is_app_origin(std::string_view url_text) {
  auto u = url::parse(url_text);
  return u && is_app_origin(*u);
}

}  // namespace vb
