/*
 * Computes tab changes, layout and the tab bar's data from the values passed in; remove_tab is the
 * one function that alters its argument. Entries made by tab_entry feed both the window title and
 * the render script, so the two agree on name, unsaved mark and active tab when given the same
 * list.
 */
#include "documents/tab_rules.h"

#include <algorithm>

#include "shell/permissions.h"

namespace vb {

std::optional<std::string> remove_tab(TabWindow& t, const std::string& label) {
  const auto at = std::find(t.tabs.begin(), t.tabs.end(), label);
  // Taken before the erase, while the index still exists. With tabs a, b, c and b active, removing
  // b gives position 1, now c; removing an active c gives 2, limited to 1, which is b.
  const std::size_t position = at == t.tabs.end() ? 0 : static_cast<std::size_t>(at - t.tabs.begin());
  std::erase(t.tabs, label);
  if (t.tabs.empty() || !t.active) {
    t.active.reset();
    return std::nullopt;
  }
  if (*t.active != label) return t.active;
  t.active = t.tabs[std::min(position, t.tabs.size() - 1)];
  return t.active;
}

TabLayout tab_layout(int height, bool full_screen) {
  const int bar = full_screen ? 0 : kTabBarPixels;
  // A height of 800 gives documents 764 pixels from y 36, or all 800 from y 0 in full screen. A
  // height of 120 gives 100, not 84, so the document then reaches past the window's lower edge.
  return TabLayout{0, std::max(bar, 1), bar, std::max(height - bar, kMinDocPixels)};
}

TabEntry tab_entry(const std::string& label, const DocWindow& doc, const std::optional<std::string>& active) {
  return TabEntry{label, doc.name, has_unsaved_changes(doc), active && *active == label};
}

nlohmann::ordered_json tab_entries_json(const std::vector<TabEntry>& entries) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json o;
    o["id"] = e.id;
    o["title"] = e.title;
    o["dirty"] = e.dirty;
    o["active"] = e.active;
    list.push_back(std::move(o));
  }
  return list;
}

std::optional<std::string> tab_window_title(const std::vector<TabEntry>& entries) {
  // The first active entry decides; with none there is no title to set.
  for (const auto& e : entries)
    if (e.active) return std::string(e.dirty ? "*" : "") + e.title + " \u2014 Velbora Docs";
  return std::nullopt;
}

std::string tabs_render_script(const std::vector<TabEntry>& entries) {
  std::string list;
  try {
    list = tab_entries_json(entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // A name that is not UTF-8 cannot travel as JSON: the bar shows nothing
    // rather than a half list.
    list = "[]";
  }
  // The guard makes the call do nothing while the page has not yet defined its object.
  return "window.__VB_TABS__&&window.__VB_TABS__.render(" + list + ");";
}

std::optional<std::string> tab_window_of_bar(std::string_view view_label,
                                             std::optional<std::string_view> url) {
  constexpr std::string_view kBar = "doctabbar-";
  if (view_label.size() < kBar.size() || !view_label.starts_with(kBar)) return std::nullopt;
  // The label alone is not enough: a view with no address, or with a page outside the program's
  // own, gets no answer. Otherwise "doctabbar-3" leads to "doctabs-3".
  if (!url || !perm::url_in_context(perm::Context::OwnPages, *url)) return std::nullopt;
  return "doctabs-" + std::string(view_label.substr(kBar.size()));
}

}  // namespace vb
