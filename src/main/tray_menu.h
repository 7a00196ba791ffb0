#pragma once
// The tray menu's items and the one menu-event handler of every menu of the
// application (tray, document windows, browser windows), which asks the
// registered menu owners first.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/status_icon.h"
#include "shell/menu_owners.h"

namespace vb {

using TrayItemKind = platform::MenuEntryKind;

struct TrayItemSpec {
  std::string_view id;     // empty for separators
  std::string_view label;
  TrayItemKind kind = TrayItemKind::Item;
  bool enabled = true;
};

// The tray menu, top to bottom, separators included. The initial check marks
// come from the start-at-login entry and the settings at creation.
const std::vector<TrayItemSpec>& tray_menu_items();

// Dispatches a menu item id of any menu. Main thread.
void handle_menu_event(platform::App& app, const std::string& id);

// Start at login with its "--autostart" argument.
void toggle_autostart(platform::App& app);

}  // namespace vb
