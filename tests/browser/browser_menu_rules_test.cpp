// The browser menu bar as a table in each interface language, the target
// window, the neighbouring tab and the numbered tab items.
#include <gtest/gtest.h>

#include "browser/browser_menu_rules.h"

namespace vb::browser {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;

// One expected line of the menu bar, flattened: a title row is followed by its children up to the
// next title. The table and the built model are both turned into "label | id | accelerator"
// strings and compared in order, so a missing, extra or moved item fails just as a wrong word
// does. The id and accelerator are shared by the languages; only the label changes.
struct Row {
  const char* en;
  const char* ne;
  const char* hi;
  const char* id;  // "" for a menu title, "-" for a separator, "std" for a predefined item
  // Empty for titles, separators and predefined items, because rows_of writes no accelerator for
  // those kinds. An ordinary item without a key, such as Show Bookmarks Bar, is empty too, and
  // there the model's accelerator really is compared.
  const char* accel;
};

// The menu bar as it is specified, in order.
const Row kRows[] = {
    {"File", "फाइल", "फ़ाइल", "", ""},
    {"New Tab", "नयाँ ट्याब", "नया टैब", "br:new_tab", "CmdOrCtrl+T"},
    {"New Window", "नयाँ विन्डो", "नई विंडो", "br:new_window", "CmdOrCtrl+N"},
    {"New Private Window", "नयाँ निजी विन्डो", "नई निजी विंडो", "br:new_private", "CmdOrCtrl+Shift+N"},
    {"Open Location…", "ठेगाना खोल्नुहोस्…", "पता खोलें…", "br:location", "CmdOrCtrl+L"},
    {"", "", "", "-", ""},
    {"Close Tab", "ट्याब बन्द गर्नुहोस्", "टैब बंद करें", "br:close_tab", "CmdOrCtrl+W"},
    {"Close Window", "विन्डो बन्द", "विंडो बंद करें", "br:close_window", "CmdOrCtrl+Shift+W"},
    {"Reopen Closed Tab", "बन्द ट्याब फेरि खोल्नुहोस्", "बंद टैब फिर खोलें", "br:reopen", "CmdOrCtrl+Shift+T"},
    {"", "", "", "-", ""},
    {"Print…", "प्रिन्ट…", "प्रिंट…", "br:print", "CmdOrCtrl+P"},
    {"Edit", "सम्पादन", "संपादन", "", ""},
    {"Undo", "Undo", "Undo", "std", ""},
    {"Redo", "Redo", "Redo", "std", ""},
    {"", "", "", "-", ""},
    {"Cut", "Cut", "Cut", "std", ""},
    {"Copy", "Copy", "Copy", "std", ""},
    {"Paste", "Paste", "Paste", "std", ""},
    {"Select All", "Select All", "Select All", "std", ""},
    {"", "", "", "-", ""},
    {"Find…", "खोज्नुहोस्…", "खोजें…", "br:find", "CmdOrCtrl+F"},
    {"Find Next", "अर्को खोज्नुहोस्", "अगला खोजें", "br:find_next", "CmdOrCtrl+G"},
    {"View", "हेर्नुहोस्", "देखें", "", ""},
    {"Reload Page", "पृष्ठ पुनः लोड", "पेज फिर लोड करें", "br:reload", "CmdOrCtrl+R"},
    {"Stop", "रोक्नुहोस्", "रोकें", "br:stop", "CmdOrCtrl+."},
    {"", "", "", "-", ""},
    {"Zoom In", "ठूलो", "बड़ा करें", "br:zoom_in", "CmdOrCtrl+="},
    {"Zoom Out", "सानो", "छोटा करें", "br:zoom_out", "CmdOrCtrl+-"},
    {"Actual Size", "वास्तविक आकार", "वास्तविक आकार", "br:zoom_reset", "CmdOrCtrl+0"},
    {"", "", "", "-", ""},
    {"Show Bookmarks Bar", "बुकमार्क पट्टी देखाउनुहोस्", "बुकमार्क बार दिखाएँ", "br:bookmarks_bar", ""},
    {"Full Screen", "पूर्ण स्क्रिन", "पूर्ण स्क्रीन", "br:fullscreen", "Ctrl+CmdOrCtrl+F"},
    {"", "", "", "-", ""},
    {"View Source", "स्रोत हेर्नुहोस्", "सोर्स देखें", "br:view_source", "Alt+CmdOrCtrl+U"},
    {"Developer Tools", "विकासकर्ता उपकरण", "डेवलपर टूल", "br:devtools", "Alt+CmdOrCtrl+I"},
    {"History", "इतिहास", "इतिहास", "", ""},
    {"Back", "पछाडि", "पीछे", "br:back", "CmdOrCtrl+["},
    {"Forward", "अगाडि", "आगे", "br:forward", "CmdOrCtrl+]"},
    {"", "", "", "-", ""},
    {"Show All History", "सबै इतिहास", "पूरा इतिहास", "br:history", "CmdOrCtrl+Y"},
    {"Bookmarks", "बुकमार्क", "बुकमार्क", "", ""},
    {"Bookmark This Page", "यो पृष्ठ बुकमार्क", "यह पेज बुकमार्क करें", "br:bookmark", "CmdOrCtrl+D"},
    {"Bookmark Manager", "बुकमार्क व्यवस्थापक", "बुकमार्क प्रबंधक", "br:bookmarks", "Alt+CmdOrCtrl+B"},
    {"Downloads", "डाउनलोड", "डाउनलोड", "br:downloads", "Alt+CmdOrCtrl+L"},
    {"Window", "विन्डो", "विंडो", "", ""},
    {"Minimize", "Minimize", "Minimize", "std", ""},
    {"Maximize", "Maximize", "Maximize", "std", ""},
    {"", "", "", "-", ""},
    {"Search Tabs…", "ट्याब खोज्नुहोस्…", "टैब खोजें…", "br:tab_search", "CmdOrCtrl+Shift+A"},
    {"Next Tab", "अर्को ट्याब", "अगला टैब", "br:next_tab", "Ctrl+Tab"},
    {"Previous Tab", "अघिल्लो ट्याब", "पिछला टैब", "br:prev_tab", "Ctrl+Shift+Tab"},
    {"Tab 1", "Tab 1", "Tab 1", "br:tab1", "CmdOrCtrl+1"},
    {"Tab 2", "Tab 2", "Tab 2", "br:tab2", "CmdOrCtrl+2"},
    {"Tab 3", "Tab 3", "Tab 3", "br:tab3", "CmdOrCtrl+3"},
    {"Tab 4", "Tab 4", "Tab 4", "br:tab4", "CmdOrCtrl+4"},
    {"Tab 5", "Tab 5", "Tab 5", "br:tab5", "CmdOrCtrl+5"},
    {"Tab 6", "Tab 6", "Tab 6", "br:tab6", "CmdOrCtrl+6"},
    {"Tab 7", "Tab 7", "Tab 7", "br:tab7", "CmdOrCtrl+7"},
    {"Tab 8", "Tab 8", "Tab 8", "br:tab8", "CmdOrCtrl+8"},
    {"Last Tab", "Last Tab", "Last Tab", "br:tab9", "CmdOrCtrl+9"},
    {"", "", "", "-", ""},
    {"Velbora Browser", "Velbora ब्राउजर", "Velbora ब्राउज़र", "br:open_browser", "CmdOrCtrl+Shift+B"},
    {"Open Velbora", "Velbora खोल्नुहोस्", "Velbora खोलें", "open", "CmdOrCtrl+0"},
    {"Help", "सहायता", "सहायता", "", ""},
    {"Velbora Help", "Velbora Help", "Velbora Help", "help", ""},
};

// Writes the model in the same form as the table rows. It goes one level deep, title then
// children.
std::vector<std::string> rows_of(const platform::MenuBar& bar) {
  std::vector<std::string> out;
  for (const auto& menu : bar) {
    // The two empty fields stand for the table's empty id and accelerator, so the File title gives
    // "File |  | ". The spaces must match the joining in the table test exactly.
    out.push_back(menu.label + " |  | ");
    for (const auto& m : menu.children) {
      // Separators and predefined items get the table's marks "-" and "std" in place of whatever
      // id the model holds.
      if (m.kind == MenuItemKind::Separator) out.push_back(" | - | ");
      else if (m.kind == MenuItemKind::Predefined) out.push_back(m.label + " | std | ");
      else out.push_back(m.label + " | " + m.id + " | " + m.accelerator);
    }
  }
  return out;
}

TEST(BrowserMenu, MenuBarInEachLanguageMatchesTheTable) {
  // "fr" has no column in the table and so expects the English labels, which covers the fallback
  // for an unsupported language.
  for (const char* lang : {"en", "ne", "hi", "fr"}) {
    std::vector<std::string> expected;
    for (const auto& r : kRows) {
      // A std::string makes the comparisons below compare text; two const char* would compare
      // addresses.
      const std::string lang_s = lang;
      const char* label = lang_s == "ne" ? r.ne : lang_s == "hi" ? r.hi : r.en;
      expected.push_back(std::string(label) + " | " + r.id + " | " + r.accel);
    }
    EXPECT_EQ(rows_of(browser_menu_model(lang)), expected) << lang;
  }
  // These labels are not in the table, so the lookup is called directly. A label without a
  // translation comes back unchanged.
  EXPECT_EQ(translated_label("ne", "Settings…"), "सेटिङ…");
  EXPECT_EQ(translated_label("hi", "Quit Velbora"), "Velbora बंद करें");
  EXPECT_EQ(translated_label("hi", "Nothing Like It"), "Nothing Like It");
}

TEST(BrowserMenu, KeysBoundTwiceActOnce) {
  auto bound = platform::bound_accelerators(browser_menu_model("en"));
  // Must stop the test on failure, since owner dereferences the result.
  ASSERT_TRUE(bound) << bound.error();
  auto owner = [&](const char* accel) {
    auto a = platform::parse_menu_accelerator(accel);
    for (const auto& b : *bound)
      if (b.accel == *a) return b.id.empty() ? std::string("(predefined)") : b.id;
    return std::string("(none)");
  };
  // Actual Size and Open Velbora both ask for this key; the one earlier in the bar holds it.
  EXPECT_EQ(owner("CmdOrCtrl+0"), "br:zoom_reset");  // not "open"
  // Full Screen's "Ctrl+CmdOrCtrl+F" comes down to the same key where CmdOrCtrl means Ctrl, and
  // Find stands earlier in the bar.
  EXPECT_EQ(owner("CmdOrCtrl+F"), "br:find");        // not Full Screen
  EXPECT_EQ(owner("Ctrl+Tab"), "br:next_tab");
  EXPECT_EQ(owner("CmdOrCtrl+C"), "(predefined)");
  EXPECT_EQ(owner("CmdOrCtrl+9"), "br:tab9");
}

TEST(BrowserMenu, TargetNeighbourAndNumberedTabs) {
  // Without a focused window the last label in text order is taken, not the highest number:
  // "browser-9" sorts after "browser-10".
  EXPECT_EQ(menu_target_window(std::nullopt, {"browser-10", "browser-9"}), "browser-9");
  // A focused browser window wins even when it is not the last label.
  EXPECT_EQ(menu_target_window("browser-10", {"browser-10", "browser-9"}), "browser-10");
  // "main" has the focus but is not among the browser windows, so the fallback applies.
  EXPECT_EQ(menu_target_window("main", {"browser-2"}), "browser-2");
  EXPECT_EQ(menu_target_window(std::nullopt, {}), std::nullopt);

  BrowserWindow w;
  for (const char* id : {"btab-1-2", "btab-1-3", "btab-1-4"}) w.tabs.push_back(Tab{.id = id});
  struct Case {
    std::optional<std::string> active;
    TabDirection dir;
    std::optional<std::string> want;
  };
  // Both ends wrap: Next from the third tab gives the first, Previous from the first gives the
  // third. With no active tab, or one the window does not hold, there is no neighbour rather than
  // a default tab.
  const Case cases[] = {
      {"btab-1-4", TabDirection::Next, "btab-1-2"},     {"btab-1-2", TabDirection::Previous, "btab-1-4"},
      {"btab-1-2", TabDirection::Next, "btab-1-3"},     {"btab-1-3", TabDirection::Previous, "btab-1-2"},
      {std::nullopt, TabDirection::Next, std::nullopt}, {"btab-9-9", TabDirection::Next, std::nullopt},
  };
  for (const auto& c : cases) {
    w.active = c.active;
    EXPECT_EQ(neighbour_tab(w, c.dir), c.want) << c.active.value_or("(none)");
  }

  // Digits 1 to 8 become zero-based positions, while "9" gives -1, meaning the last tab however
  // many there are. A caller must keep -1 apart from nullopt, which means no tab number at all.
  EXPECT_EQ(numbered_tab_index("1"), 0);
  EXPECT_EQ(numbered_tab_index("8"), 7);
  EXPECT_EQ(numbered_tab_index("9"), -1);
  // The whole text must be a single digit from 1 to 9, so signs and trailing characters are
  // refused. "_search" is what follows "br:tab" in "br:tab_search", an item that must not be taken
  // for a numbered tab.
  for (const char* bad : {"", "0", "x", "1x", "-1", "+1", "_search"}) EXPECT_EQ(numbered_tab_index(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vb::browser
