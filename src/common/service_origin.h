#pragma once
// Where the service's web application lives: the host of the built-in
// service origin and the check that a page belongs to it. Pure functions,
// safe on any thread.

#include <string_view>

#include "platform/url.h"

namespace vb {

// The service's host, lower case, as the parser gives it.
std::string_view service_host();

// `host` is `label` followed by the service's host ("www.", "mail.", ...).
bool is_related_host(std::string_view host, std::string_view label);

// A port or credentials in the address.
bool has_credentials_or_port(const url::Url& u);

// https on the service's host or its "www." form, no port, no credentials.
bool is_app_origin(const url::Url& u);
// The same for a URL text; a text that does not parse is not the app origin.
bool is_app_origin(std::string_view url_text);

}  // namespace vb
