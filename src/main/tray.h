#pragma once
// The program's tray icon (the framework's status icon with the tray menu)
// and the operations on its items. A left
// click toggles the main window; the menu opens on other clicks. Main thread
// only, except where said.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/status_icon.h"
#include "platform/result.h"

namespace vb {

// A menu entry of the tray, identified by its number in the served menu.
using TrayMenuHandle = platform::MenuHandle;

// An entry put into a submenu after creation (the open-windows list).
struct TrayMenuEntry {
  std::string id;     // passed to handle_menu_event when clicked
  std::string label;
  bool enabled = true;
};

// Builds the tray icon "main" with the tray menu and stores the handles of
// the items that change later in Shared's `tray`. Fails when the icon or the
// menu cannot be published.
Status create_tray(platform::App& app);
bool tray_exists();

// The left button's release toggles the main window; everything else is
// ignored.
enum class TrayIconEvent { LeftClick, Other };
void on_tray_icon_event(platform::App& app, TrayIconEvent event);

// The check mark of "Start at login".
void set_tray_item_state(platform::App& app, bool checked);
// "Documents: " followed by the status.
void set_docs_sync_label(platform::App& app, const std::string& status);
// "Restart to update ({version})", enabled.
void set_update_item_text(platform::App& app, const std::string& version);
// The tray tooltip ("Velbora" at creation).
void set_tray_tooltip(const std::string& text);

// Generic changes of any tray entry; unknown handles are ignored.
std::optional<TrayMenuHandle> tray_entry(const std::string& id);
void tray_set_label(TrayMenuHandle entry, const std::string& label);
void tray_set_enabled(TrayMenuHandle entry, bool enabled);
void tray_set_checked(TrayMenuHandle entry, bool checked);
// Replaces every child of a submenu entry.
void tray_set_children(TrayMenuHandle submenu, const std::vector<TrayMenuEntry>& children);
// The children's ids of a submenu (nothing when it is not a submenu).
std::optional<std::vector<std::string>> tray_children(TrayMenuHandle submenu);

}  // namespace vb
