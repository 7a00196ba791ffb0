#pragma once
// The bookkeeping of tabbed document windows that needs no display: which
// tab becomes active when one goes, where the tab bar and the documents sit,
// what the tab bar is told, and who may speak for a tab bar.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/doc_record.h"
#include "documents/docs_state.h"

namespace vb {

inline constexpr int kTabBarPixels = 36;
inline constexpr int kMinDocPixels = 100;

// Takes `label` out of the tab list; answers the tab to show next (the old
// active one when it was another tab; else the tab that took the removed
// one's place, or the last when the removed one was last; nothing when no
// tab remains or none was active).
std::optional<std::string> remove_tab(TabWindow& tabs, const std::string& label);

struct TabLayout {
  int bar_y = 0, bar_height = 0;  // the tab bar spans the width
  int doc_y = 0, doc_height = 0;  // every document view spans the width
};
// Logical pixels. In full screen the bar keeps one pixel so its page still
// lives, and the documents start at the top.
TabLayout tab_layout(int height, bool full_screen);

struct TabEntry {
  std::string id;
  std::string title;
  bool dirty = false;
  bool active = false;
};
TabEntry tab_entry(const std::string& label, const DocWindow& doc, const std::optional<std::string>& active);
// Members in the order id, title, dirty, active.
nlohmann::ordered_json tab_entries_json(const std::vector<TabEntry>& entries);
// The tab window's title from its active entry: "{*}{name} — Velbora Docs".
std::optional<std::string> tab_window_title(const std::vector<TabEntry>& entries);
// The page call that hands the tab bar its list.
std::string tabs_render_script(const std::vector<TabEntry>& entries);

// The tab window a tab bar view speaks for, when the caller is one: its
// label begins "doctabbar-" and its page is one of the program's own.
std::optional<std::string> tab_window_of_bar(std::string_view view_label,
                                             std::optional<std::string_view> url);

}  // namespace vb
