#pragma once
// The model of a window's menu bar, free of the toolkit: items with ids,
// labels and accelerator texts ("CmdOrCtrl+Shift+S"), check items,
// separators, submenus and the toolkit's predefined editing and window
// items. App::set_menu_bar turns it into the window's native menu bar.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vb::platform {

enum class MenuItemKind { Item, Check, Separator, Submenu, Predefined };

// Items whose text and behaviour are the toolkit's: the editing ones act on
// the focused view of the window, the window ones on the window.
enum class PredefinedItem { Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Item;
  // Delivered to the menu-event hook when chosen; a submenu's id names it
  // for later refills and is never delivered.
  std::string id;
  std::string label;
  std::string accelerator;  // empty: none
  bool enabled = true;
  bool checked = false;
  PredefinedItem predefined = PredefinedItem::Undo;
  std::vector<MenuItem> children;  // a submenu's items

  static MenuItem item(std::string id, std::string label, std::string accelerator = {}, bool enabled = true);
  static MenuItem check(std::string id, std::string label, bool checked, std::string accelerator = {});
  static MenuItem separator();
  static MenuItem submenu(std::string label, std::vector<MenuItem> children, std::string id = {});
  static MenuItem standard(PredefinedItem which);
};

// The top level: one submenu per menu title, in order.
using MenuBar = std::vector<MenuItem>;

inline constexpr std::uint32_t kAccelShift = 1, kAccelControl = 2, kAccelAlt = 4, kAccelSuper = 8;

struct MenuAccel {
  std::uint32_t mods = 0;
  // The key as the toolkit names it: "t", "0", "Tab", "F11", "equal", "minus",
  // "period", "bracketleft", "bracketright", "plus", ...
  std::string key;
  bool operator==(const MenuAccel&) const = default;
};

// "CmdOrCtrl" is the Control key here; a modifier named twice counts once
// ("Ctrl+CmdOrCtrl+F" is Ctrl+F). The key comes last.
Result<MenuAccel> parse_menu_accelerator(std::string_view text);

// The predefined items' texts and accelerators.
std::string predefined_label(PredefinedItem which);
std::string predefined_accelerator(PredefinedItem which);

// Every item with an accelerator, depth first in menu order, paired with the
// parsed accelerator; an accelerator that an earlier item already uses is
// left out, so each acts once, for the first item that names it. Fails on
// the first accelerator text that does not parse.
struct BoundAccel {
  std::string id;  // empty for predefined items
  const MenuItem* item = nullptr;
  MenuAccel accel;
};
Result<std::vector<BoundAccel>> bound_accelerators(const MenuBar& bar);

}  // namespace vb::platform
