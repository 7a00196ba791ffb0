#pragma once
// A status icon in the desktop's tray: a StatusNotifierItem of our own on
// the session bus, its menu served as com.canonical.dbusmenu. The icon lives
// as long as its owner holds it; dropping it takes the item and its menu off
// the bus. Main thread only; the handlers run on the main thread, after the
// tray host has had its answer, so a handler that blocks or quits never
// leaves the host waiting.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vb::platform {

enum class MenuEntryKind { Item, Check, Submenu, Separator };

struct MenuEntry {
  std::string id;  // handed to the click handler; empty for separators
  std::string label;
  MenuEntryKind kind = MenuEntryKind::Item;
  bool enabled = true;
  bool checked = false;
};

// An entry of the served menu, by its number there.
using MenuHandle = std::int32_t;

struct StatusIconOptions {
  std::string id;     // the item's Id
  std::string title;
  std::string tooltip;
  std::string icon_name;
  // The picture, RGBA row by row; none when empty.
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
  std::vector<MenuEntry> menu;  // the top level, in order
  // A click on an enabled menu entry with an id.
  std::function<void(const std::string& id)> on_menu_click;
  // The icon itself: `primary` for the host's Activate (a left click).
  std::function<void(bool primary)> on_activate;
};

class StatusIcon {
 public:
  // Publishes the item and its menu. Fails when there is no session bus or
  // either object cannot be registered.
  static Result<std::unique_ptr<StatusIcon>> create(StatusIconOptions options);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  // The first entry with this id, anywhere in the menu.
  std::optional<MenuHandle> find(const std::string& id) const;
  // Unknown handles (and the root) are ignored.
  void set_label(MenuHandle entry, const std::string& label);
  void set_enabled(MenuHandle entry, bool enabled);
  void set_checked(MenuHandle entry, bool checked);
  // Replaces every child of a submenu entry.
  void set_children(MenuHandle submenu, const std::vector<MenuEntry>& children);
  // The children's ids of a submenu (nothing when it is not a submenu).
  std::optional<std::vector<std::string>> children(MenuHandle submenu) const;
  void set_tooltip(const std::string& text);

  struct Impl;

 private:
  explicit StatusIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb::platform
