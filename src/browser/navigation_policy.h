#pragma once
// The policies of a tab view: which addresses it may follow, what a page's
// request for a new window, a permission or a finished load leads to, and
// the question before an address goes to another application. Main thread.

#include <optional>
#include <string>

#include "platform/app.h"

namespace vb::browser {

platform::Decision navigation_policy(platform::App& app, const std::string& tab,
                                     const platform::NavigationRequest& request);
// `requested_size` is the inner size the page asked for, if any.
std::optional<platform::PopupSpec> on_tab_new_window(platform::App& app, const std::string& opener,
                                                     const std::string& url,
                                                     std::optional<std::pair<int, int>> requested_size);
platform::PermissionAnswer on_tab_permission(platform::App& app, const std::string& tab,
                                             platform::PermissionKind kind);
void on_tab_page_load(platform::App& app, const std::string& tab, platform::LoadEvent event, const std::string& url);
// Of `on_tab_page_load`: a load of the tab's own page that was redirected
// or has committed is replaced by its cleaned and upgraded address, unless
// that address was checked already (by the navigation policy, or at an
// earlier event of the same load).
void check_page_load(platform::App& app, const std::string& tab, platform::LoadEvent event,
                     const std::string& url);
void on_tab_title_changed(platform::App& app, const std::string& tab, const std::string& title);

// "Open in another app" with the address; the desktop opens it on "Open".
void confirm_external_open(platform::App& app, const std::string& url);
// The desktop's handler for the address's scheme; a failure is ignored.
void open_externally(platform::App& app, const std::string& address);

// The permission kinds that follow per-site answers; nothing for the others.
std::optional<std::string> permission_kind_name(platform::PermissionKind kind);

}  // namespace vb::browser
