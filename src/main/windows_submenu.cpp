/*
 * Connects the list of open windows to the tray by wrapping the tray entry in three callbacks and
 * handing them to the list, which can then set the items, the text and the enabled state.
 */
#include "main/windows_submenu.h"

#include "main/tray.h"
#include "winlist/open_windows.h"

namespace vb {

Status build_windows_submenu(platform::App& /*app*/) {
  auto entry = tray_entry("win:tray");
  if (!entry) return err("the tray has no open-windows submenu");
  // Copied into each callback, because they are used after this function has returned.
  const TrayMenuHandle handle = *entry;
  winlist::WindowsSubmenu submenu;
  submenu.set_items = [handle](const std::vector<winlist::WindowsSubmenu::Item>& items) {
    std::vector<TrayMenuEntry> children;
    children.reserve(items.size());
    for (const auto& item : items) children.push_back({item.id, item.label, true});
    tray_set_children(handle, children);
  };
  submenu.set_text = [handle](const std::string& text) { tray_set_label(handle, text); };
  submenu.set_enabled = [handle](bool enabled) { tray_set_enabled(handle, enabled); };
  (void)winlist::set_windows_submenu(std::move(submenu));
  return {};
}

}  // namespace vb
