/*
 * Holds the fixed content of the menu bar and a few functions that decide where a menu command
 * goes. browser_menu_model builds the menus from literal ids, English labels and shortcuts, and
 * passes most labels through translated_label, so the English text is both lookup key and
 * fallback. When an item is chosen, the handler in browser_menu.cpp calls menu_target_window,
 * neighbour_tab and numbered_tab_index, which work only on the values they are given and take no
 * lock. The "br:" ids written here and the ones that handler knows have to change together.
 */
#include "browser/browser_menu_rules.h"

#include <algorithm>
#include <map>
#include <string>

namespace vb::browser {
namespace {

using platform::MenuItem;
using platform::PredefinedItem;

struct Translation {
  const char* ne;
  const char* hi;
};

// Built on the first call and shared after that. The keys are views of string literals and must
// match the menu text byte for byte: "Print" with the single ellipsis character is found, with
// three dots it is not and would stay English.
const std::map<std::string_view, Translation>& menu_translations() {
  static const std::map<std::string_view, Translation> table = {
      {"File", {"फाइल", "फ़ाइल"}},
      {"Edit", {"सम्पादन", "संपादन"}},
      {"View", {"हेर्नुहोस्", "देखें"}},
      {"History", {"इतिहास", "इतिहास"}},
      {"Bookmarks", {"बुकमार्क", "बुकमार्क"}},
      {"Window", {"विन्डो", "विंडो"}},
      {"Help", {"सहायता", "सहायता"}},
      {"New Tab", {"नयाँ ट्याब", "नया टैब"}},
      {"New Window", {"नयाँ विन्डो", "नई विंडो"}},
      {"New Private Window", {"नयाँ निजी विन्डो", "नई निजी विंडो"}},
      {"Open Location\u2026", {"ठेगाना खोल्नुहोस्…", "पता खोलें…"}},
      {"Close Tab", {"ट्याब बन्द गर्नुहोस्", "टैब बंद करें"}},
      {"Reopen Closed Tab", {"बन्द ट्याब फेरि खोल्नुहोस्", "बंद टैब फिर खोलें"}},
      {"Print\u2026", {"प्रिन्ट…", "प्रिंट…"}},
      {"Find\u2026", {"खोज्नुहोस्…", "खोजें…"}},
      {"Reload Page", {"पृष्ठ पुनः लोड", "पेज फिर लोड करें"}},
      {"Stop", {"रोक्नुहोस्", "रोकें"}},
      {"Zoom In", {"ठूलो", "बड़ा करें"}},
      {"Zoom Out", {"सानो", "छोटा करें"}},
      {"Actual Size", {"वास्तविक आकार", "वास्तविक आकार"}},
      {"View Source", {"स्रोत हेर्नुहोस्", "सोर्स देखें"}},
      {"Developer Tools", {"विकासकर्ता उपकरण", "डेवलपर टूल"}},
      {"Back", {"पछाडि", "पीछे"}},
      {"Forward", {"अगाडि", "आगे"}},
      {"Show All History", {"सबै इतिहास", "पूरा इतिहास"}},
      {"Bookmark This Page", {"यो पृष्ठ बुकमार्क", "यह पेज बुकमार्क करें"}},
      {"Bookmark Manager", {"बुकमार्क व्यवस्थापक", "बुकमार्क प्रबंधक"}},
      {"Downloads", {"डाउनलोड", "डाउनलोड"}},
      {"Settings\u2026", {"सेटिङ…", "सेटिंग…"}},
      {"Show Bookmarks Bar", {"बुकमार्क पट्टी देखाउनुहोस्", "बुकमार्क बार दिखाएँ"}},
      {"Search Tabs\u2026", {"ट्याब खोज्नुहोस्…", "टैब खोजें…"}},
      {"Next Tab", {"अर्को ट्याब", "अगला टैब"}},
      {"Previous Tab", {"अघिल्लो ट्याब", "पिछला टैब"}},
      {"Close Window", {"विन्डो बन्द", "विंडो बंद करें"}},
      {"Velbora Browser", {"Velbora ब्राउजर", "Velbora ब्राउज़र"}},
      {"Open Velbora", {"Velbora खोल्नुहोस्", "Velbora खोलें"}},
      {"Quit Velbora", {"Velbora बन्द गर्नुहोस्", "Velbora बंद करें"}},
      {"Find Next", {"अर्को खोज्नुहोस्", "अगला खोजें"}},
      {"Full Screen", {"पूर्ण स्क्रिन", "पूर्ण स्क्रीन"}},
  };
  return table;
}

}  // namespace

// The text is looked up before the language is considered, so a new menu label without an entry
// shows in English in every language instead of failing.
std::string translated_label(std::string_view language, std::string_view english) {
  auto it = menu_translations().find(english);
  if (it == menu_translations().end()) return std::string(english);
  if (language == "ne") return it->second.ne;
  if (language == "hi") return it->second.hi;
  return std::string(english);
}

platform::MenuBar browser_menu_model(std::string_view language) {
  const auto t = [&](std::string_view english) { return translated_label(language, english); };
  const auto item = [&](const char* id, std::string_view english, const char* accel = "") {
    return MenuItem::item(id, t(english), accel);
  };
  const MenuItem sep = MenuItem::separator();
  const auto menu = [&](std::string_view title, std::vector<MenuItem> items) {
    return MenuItem::submenu(t(title), std::move(items));
  };

  // Built apart from the other menus because its numbered items come from a loop; the finished
  // list is moved into the Window menu below.
  std::vector<MenuItem> window = {MenuItem::standard(PredefinedItem::Minimize),
                                  MenuItem::standard(PredefinedItem::Maximize),
                                  sep,
                                  item("br:tab_search", "Search Tabs\u2026", "CmdOrCtrl+Shift+A"),
                                  item("br:next_tab", "Next Tab", "Ctrl+Tab"),
                                  item("br:prev_tab", "Previous Tab", "Ctrl+Shift+Tab")};
  // Ids run from br:tab1 to br:tab9, each with its digit in the shortcut. The ninth is labelled
  // "Last Tab" because numbered_tab_index turns 9 into -1, whatever the number of tabs.
  for (int k = 1; k <= 9; ++k)
    window.push_back(MenuItem::item("br:tab" + std::to_string(k), k == 9 ? "Last Tab" : "Tab " + std::to_string(k),
                                    "CmdOrCtrl+" + std::to_string(k)));
  window.push_back(sep);
  window.push_back(item("br:open_browser", "Velbora Browser", "CmdOrCtrl+Shift+B"));
  // This id has no "br:" prefix, so on_browser_menu answers false and leaves it to its caller.
  window.push_back(item("open", "Open Velbora", "CmdOrCtrl+0"));

  return {
      menu("File", {item("br:new_tab", "New Tab", "CmdOrCtrl+T"), item("br:new_window", "New Window", "CmdOrCtrl+N"),
                    item("br:new_private", "New Private Window", "CmdOrCtrl+Shift+N"),
                    item("br:location", "Open Location\u2026", "CmdOrCtrl+L"), sep,
                    item("br:close_tab", "Close Tab", "CmdOrCtrl+W"),
                    item("br:close_window", "Close Window", "CmdOrCtrl+Shift+W"),
                    item("br:reopen", "Reopen Closed Tab", "CmdOrCtrl+Shift+T"), sep,
                    item("br:print", "Print\u2026", "CmdOrCtrl+P")}),
      menu("Edit", {MenuItem::standard(PredefinedItem::Undo), MenuItem::standard(PredefinedItem::Redo), sep,
                    MenuItem::standard(PredefinedItem::Cut), MenuItem::standard(PredefinedItem::Copy),
                    MenuItem::standard(PredefinedItem::Paste), MenuItem::standard(PredefinedItem::SelectAll), sep,
                    item("br:find", "Find\u2026", "CmdOrCtrl+F"), item("br:find_next", "Find Next", "CmdOrCtrl+G")}),
      menu("View", {item("br:reload", "Reload Page", "CmdOrCtrl+R"), item("br:stop", "Stop", "CmdOrCtrl+."), sep,
                    item("br:zoom_in", "Zoom In", "CmdOrCtrl+="), item("br:zoom_out", "Zoom Out", "CmdOrCtrl+-"),
                    item("br:zoom_reset", "Actual Size", "CmdOrCtrl+0"), sep,
                    item("br:bookmarks_bar", "Show Bookmarks Bar"),
                    item("br:fullscreen", "Full Screen", "Ctrl+CmdOrCtrl+F"), sep,
                    item("br:view_source", "View Source", "Alt+CmdOrCtrl+U"),
                    item("br:devtools", "Developer Tools", "Alt+CmdOrCtrl+I")}),
      menu("History", {item("br:back", "Back", "CmdOrCtrl+["), item("br:forward", "Forward", "CmdOrCtrl+]"), sep,
                       item("br:history", "Show All History", "CmdOrCtrl+Y")}),
      menu("Bookmarks", {item("br:bookmark", "Bookmark This Page", "CmdOrCtrl+D"),
                         item("br:bookmarks", "Bookmark Manager", "Alt+CmdOrCtrl+B"),
                         item("br:downloads", "Downloads", "Alt+CmdOrCtrl+L")}),
      menu("Window", std::move(window)),
      menu("Help", {MenuItem::item("help", "Velbora Help")}),
  };
}

std::optional<std::string> menu_target_window(const std::optional<std::string>& focused,
                                              const std::vector<std::string>& windows) {
  // A focused label that is not among the browser windows is ignored, and the fallback below
  // decides.
  if (focused && std::find(windows.begin(), windows.end(), *focused) != windows.end()) return focused;
  if (windows.empty()) return std::nullopt;
  // max_element on an empty list gives the end iterator, which must not be dereferenced, hence the
  // check before. Labels compare as text, not by number: "browser-9" beats "browser-10".
  return *std::max_element(windows.begin(), windows.end());
}

std::optional<std::string> neighbour_tab(const BrowserWindow& window, TabDirection direction) {
  if (!window.active || window.tabs.empty()) return std::nullopt;
  const auto& tabs = window.tabs;
  auto it = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.id == *window.active; });
  if (it == tabs.end()) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(it - tabs.begin()), n = tabs.size();
  // Adding n before taking 1 keeps the unsigned index from wrapping below zero. With three tabs,
  // Previous from 0 gives (0 + 3 - 1) % 3 = 2 and Next from 2 gives 0; a lone tab is its own
  // neighbour.
  return tabs[direction == TabDirection::Next ? (i + 1) % n : (i + n - 1) % n].id;
}

std::optional<int> numbered_tab_index(std::string_view rest) {
  // At most six digits keep the value at 999999 or less, so stoi cannot overflow an int. The digit
  // test also rules out signs and leading spaces, which stoi would accept.
  if (rest.empty() || rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int k = std::stoi(std::string(rest));
  if (k < 1) return std::nullopt;
  // 1 gives 0, 8 gives 7, 9 gives -1 and 10 gives 9; leading zeros change nothing, so "03" gives
  // 2. The number of open tabs is not known here, so an index may lie past the last one.
  return k == 9 ? -1 : k - 1;
}

}  // namespace vb::browser
