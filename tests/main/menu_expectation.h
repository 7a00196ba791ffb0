#pragma once
// The tray menu as the StatusNotifier host must read it, top to bottom.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace tray_expectation {

// label, kind (i item, c check, s submenu, - separator), enabled
inline const std::vector<std::tuple<std::string, char, bool>>& items() {
  static const std::vector<std::tuple<std::string, char, bool>> want = {
      {"Open Velbora", 'i', true},
      {"Quick compose", 'i', true},
      {"Quick expense (LumoBot)", 'i', true},
      {"", '-', true},
      {"Velbora Browser", 'i', true},
      {"New Private Window", 'i', true},
      {"Open windows", 's', false},
      {"", '-', true},
      {"Home", 'i', true},
      {"Today", 'i', true},
      {"Chat", 'i', true},
      {"Mail", 'i', true},
      {"Workspace", 'i', true},
      {"Notes", 'i', true},
      {"", '-', true},
      {"My LumoNumber (copy)", 'i', true},
      {"", '-', true},
      {"Start at login", 'c', true},
      {"Quick compose shortcut (Ctrl+Alt+N)", 'c', true},
      {"Quick expense shortcut (Ctrl+Shift+E)", 'c', true},
      {"", '-', true},
      {"Check for updates\u2026", 'i', true},
      {"Restart to update", 'i', false},
      {"Documents: All synced", 'i', false},
      {"Reload", 'i', true},
      {"", '-', true},
      {"Quit Velbora", 'i', true},
  };
  return want;
}

// Compares a menu layout with the table; `docs_status_free` accepts any
// status after "Documents: " (a running program's offline store may have
// reported already).
inline void expect_menu(const nlohmann::json& m, bool docs_status_free = false) {
  const auto& want = items();
  ASSERT_EQ(m["children"].size(), want.size()) << m.dump(1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const nlohmann::json& p = m["children"][i]["properties"];
    const auto& [label, kind, enabled] = want[i];
    SCOPED_TRACE(std::to_string(i) + " " + label);
    if (kind == '-') {
      EXPECT_EQ(p.value("type", ""), "separator");
      continue;
    }
    if (docs_status_free && label.rfind("Documents: ", 0) == 0)
      EXPECT_EQ(p.value("label", "").rfind("Documents: ", 0), 0u);
    else
      EXPECT_EQ(p.value("label", ""), label);
    EXPECT_EQ(p.value("type", "standard"), "standard");
    EXPECT_EQ(p.value("enabled", true), enabled);
    EXPECT_EQ(p.value("visible", true), true);
    EXPECT_EQ(p.value("toggle-type", ""), kind == 'c' ? "checkmark" : "");
    EXPECT_EQ(p.value("children-display", ""), kind == 's' ? "submenu" : "");
    EXPECT_FALSE(p.contains("shortcut"));
    EXPECT_TRUE(m["children"][i]["children"].empty());
  }
}

}  // namespace tray_expectation
