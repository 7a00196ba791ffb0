#pragma once
// Where a URL may go: loaded by the window itself, handed to the desktop, or
// refused. Pure functions, safe on any thread.

#include <span>
#include <string_view>

#include "common/service_origin.h"
#include "platform/url.h"

namespace vb::nav {

enum class NavClass { Internal, External, Block };

// The service origin's checks, under the names navigation code knows them by.
using vb::is_app_origin;
using vb::service_host;

NavClass classify_navigation(const url::Url& u);
NavClass classify_navigation(std::string_view url_text);  // unparsable: Block

// Schemes the desktop may be asked to open.
bool is_external_scheme(const url::Url& u);

// A page of the service that lies outside its "/next" application (or is an
// API address under it); such pages open in a viewer window.
bool is_outside_next(const url::Url& u);

bool has_path_prefix(const url::Url& u, std::span<const std::string_view> prefixes);

}  // namespace vb::nav
