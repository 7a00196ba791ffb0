#pragma once
// The browser windows' menu bar as a model in the interface language, and
// the display-free rules of its handler: which window a menu command goes
// to, the tab next to the active one, and the tab a numbered item names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_window.h"
#include "platform/menu_model.h"

namespace vb::browser {

// The label in "ne" or "hi"; any other language, or a text without an
// entry, keeps the English. Also the window titles' table.
std::string translated_label(std::string_view language, std::string_view english);

// The seven menus, built once per window in the language it is created in.
platform::MenuBar browser_menu_model(std::string_view language);

// The focused browser window, else the one whose label is greatest as
// text; nothing without browser windows.
std::optional<std::string> menu_target_window(const std::optional<std::string>& focused,
                                              const std::vector<std::string>& windows);

enum class TabDirection { Next, Previous };
// The tab after or before the active one, wrapping around; nothing without
// an active tab in the list.
std::optional<std::string> neighbour_tab(const BrowserWindow& window, TabDirection direction);

// The text after "br:tab" as the index to activate: k - 1, or -1 (the last
// tab) for 9; nothing when it is not a whole number from 1.
std::optional<int> numbered_tab_index(std::string_view rest);

}  // namespace vb::browser
