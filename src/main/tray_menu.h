#pragma once
// The tray menu's items and the one menu-event handler of every menu of the
// application (tray, document windows, browser windows).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace vb {

enum class TrayItemKind { Item, Check, Submenu, Separator };

struct TrayItemSpec {
  std::string_view id;     // empty for separators
  std::string_view label;
  TrayItemKind kind = TrayItemKind::Item;
  bool enabled = true;
};

// The tray menu, top to bottom, separators included. The initial check marks
// come from the start-at-login entry and the settings at creation.
const std::vector<TrayItemSpec>& tray_menu_items();

// Owners of menu ids by prefix, asked in this order before the tray table.
// Each answers whether it took the id; an empty owner takes nothing.
struct MenuOwners {
  std::function<bool(platform::App&, const std::string&)> window;   // "win:"
  std::function<bool(platform::App&, const std::string&)> browser;  // "br:"
  std::function<bool(platform::App&, const std::string&)> document; // "doc:"
  // The document windows' quit flow; until it is set, quitting exits at once.
  std::function<void(platform::App&)> quit_all;
  // The update check (interactive) and the install of a downloaded release.
  std::function<void(platform::App&, bool interactive)> check_for_updates;
  std::function<void(platform::App&)> install_update;
};
MenuOwners& menu_owners();

// Dispatches a menu item id of any menu. Main thread.
void handle_menu_event(platform::App& app, const std::string& id);

// Start at login with its "--autostart" argument.
void toggle_autostart(platform::App& app);

}  // namespace vb
