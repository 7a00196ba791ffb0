#pragma once
// The open-windows list of the running application: reading the windows,
// the 1.2-second poller that publishes the list to the tray submenu and the
// main page when it changed, focusing a listed window, the "win:" menu ids
// and the bodies of `windows_list` and `windows_focus`. Main thread only,
// except where said.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"
#include "winlist/window_list.h"

namespace vb::winlist {

// The tray submenu the list is published to: what publishing needs of it.
struct WindowsSubmenu {
  struct Item {
    std::string id;
    std::string label;
  };
  std::function<void(const std::vector<Item>&)> set_items;  // replaces every item
  std::function<void(const std::string&)> set_text;
  std::function<void(bool)> set_enabled;
};

// Whether a browser window is private; until the browser answers, none is.
using PrivateWindowCheck = std::function<bool(platform::App&, const std::string& label)>;
void set_private_window_check(PrivateWindowCheck check);

// Keeps the submenu the list is published to; the first one set stays.
// False when one was set before.
bool set_windows_submenu(WindowsSubmenu submenu);

std::optional<WindowEntry> window_entry(platform::App& app, const std::string& label);
std::vector<WindowEntry> collect_windows(platform::App& app);
void refresh_window_list(platform::App& app, bool force);
bool focus_window(platform::App& app, const std::string& label);
bool handle_window_menu_id(platform::App& app, const std::string& id);

// Starts the poller thread (once per process). Any thread.
void start_window_list_poller(platform::App& app);

// Plugs the bodies of `windows_list` and `windows_focus` into the dispatcher
// and takes the "win:" ids of every menu. Before the event loop runs.
void install_open_windows(platform::App& app);

}  // namespace vb::winlist
