#pragma once
// The browser's front door: showing it, opening an address or a local file
// in a tab, internal pages named by application links, imported tabs, new
// windows and the one restore of the saved session per process; and the
// small window and tab queries of the open-windows list and the self-test.
// Main thread.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace vb::browser {

void open_or_restore_browser(platform::App& app, bool is_private, const std::optional<std::string>& address);
void open_url_in_browser(platform::App& app, const std::string& address);
void open_path_or_url(platform::App& app, const std::string& path, const std::optional<std::string>& source_tab);
void show_browser(platform::App& app);
// A new tab at what the user typed, picked or opened through the browser's
// own pages: a local file becomes the new tab's file (a document goes to the
// documents instead, and no tab opens). The new tab's label, or none.
std::optional<std::string> open_tab_for_user(platform::App& app, const std::string& window,
                                             const std::optional<std::string>& input, bool activate,
                                             std::optional<std::size_t> position = std::nullopt);
void open_app_link(platform::App& app, const std::string& link);
void open_imported_tabs(platform::App& app, const std::vector<std::string>& addresses);
// True for a label without a record too.
bool is_private_browser_window(platform::App& app, const std::string& window);

// Through the session gate.
void restore_session_when_ready(platform::App& app, bool is_private, const std::optional<std::string>& address);
void open_url_when_ready(platform::App& app, const std::string& address);
// With a source tab at once, else after the gate.
void open_path_when_ready(platform::App& app, const std::string& path,
                          const std::optional<std::string>& source_tab = std::nullopt);
void window_op_when_ready(platform::App& app);

// For the self-test.
std::size_t history_len(platform::App& app);
std::optional<nlohmann::json> tab_info_json(platform::App& app, const std::string& tab);
std::optional<std::string> open_in_window_kind(platform::App& app, const std::string& address, bool is_private);
void close_tab_unless_last(platform::App& app, const std::string& tab);
void set_shields_level(platform::App& app, const std::string& level);
// The list in the form of "downloads.json".
std::string downloads_json(platform::App& app);

}  // namespace vb::browser
