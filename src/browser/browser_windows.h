#pragma once
// Browser windows and their tabs: a chrome view across the top, one view
// per tab below it with only the active one shown. Main thread only, except
// `tab_url` and `browser_windows`, which only read.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_state.h"
#include "browser/restore_hold.h"
#include "browser/tab_rules.h"
#include "platform/app.h"

namespace vb::browser {

// The window's label, or nothing when it could not be created.
// A restore holds the pages of its background tabs (see restore_hold.h).
std::optional<std::string> create_browser_window(platform::App& app, bool is_private,
                                                 std::optional<std::string> address = std::nullopt,
                                                 TabStart first_tab = TabStart::Load);
// A window in parts, which `create_browser_window` puts together at once
// and a restore over several main-loop steps: the window alone, shown
// without a tab; then its chrome view; then its menu bar
// (`attach_browser_menu`); then its first tab.
std::optional<std::string> begin_browser_window(platform::App& app, bool is_private);
void add_browser_chrome(platform::App& app, const std::string& window);
std::optional<std::string> create_tab(platform::App& app, const std::string& window,
                                      std::optional<std::string> address, bool activate,
                                      std::optional<std::size_t> position = std::nullopt,
                                      TabStart start = TabStart::Load);
void layout_tabs(platform::App& app, const std::string& window);
void activate_tab(platform::App& app, const std::string& window, const std::string& tab);
void remove_tab(platform::App& app, const std::string& window, const std::string& tab);
void reopen_closed_tab(platform::App& app, const std::string& window);
void update_window_title(platform::App& app, const std::string& window);
void raise_chrome(platform::App& app, const std::string& window);
void on_browser_window_destroyed(platform::App& app, const std::string& label);
void activate_tab_by_label(platform::App& app, const std::string& tab);
void close_tab_by_label(platform::App& app, const std::string& tab);

std::optional<std::string> op_target_tab(Browser& b, const std::string& window, const nlohmann::json& args);
platform::Size window_logical_size(platform::App& app, const std::string& window);
std::optional<std::string> tab_url(Browser& b, const std::string& tab);
std::vector<std::pair<std::string, bool>> browser_windows(Browser& b);
// The web-content store of a window's views.
std::string window_data_store(const std::string& window, bool is_private);
// Defines the store of normal windows, kept on disk, when it is not yet.
void ensure_browser_store(platform::App& app, Browser& b);

// Gives a view the keyboard focus.
void focus_view(platform::App& app, const std::string& view);

}  // namespace vb::browser
