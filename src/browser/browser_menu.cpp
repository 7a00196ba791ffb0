/*
 * Turns menu ids into actions on browser windows. on_browser_menu strips the prefix, settles the
 * ids that open windows, rejects unknown ones, then picks a target window and sends the rest to a
 * chrome operation, a script in the chrome page or a direct call. Window data is read under the
 * lock of b.windows and copied out, and calls into the App are made after that lock is released.
 */
#include "browser/browser_menu.h"

#include <map>
#include <set>

#include "browser/browser_menu_rules.h"
#include "browser/browser_opening.h"
#include "browser/browser_state_app.h"
#include "browser/page_command.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/tab_rules.h"
#include "common/log.h"

namespace vb::browser {
namespace {

using platform::App;
using nlohmann::json;
using Windows = std::map<std::string, BrowserWindow>;

// Copies the labels first and asks for the focus afterwards, without the lock. A focus query that
// fails counts as not focused.
std::optional<std::string> target_window(App& app, Browser& b) {
  const auto labels = with_lock(b.windows, [](Windows& ws) {
    std::vector<std::string> out;
    for (auto& [label, w] : ws) out.push_back(label);
    return out;
  });
  std::optional<std::string> focused;
  for (const auto& label : labels)
    if (app.is_focused(label).value_or(false)) focused = label;
  return menu_target_window(focused, labels);
}

void toggle_bookmarks_bar(App& app, Browser& b) {
  update_settings(app, {{"bookmarks_bar", !current_settings(b).bookmarks_bar}});
}

// The chrome page's own scripts for the items that act in the chrome.
const std::map<std::string, std::string>& chrome_scripts() {
  // The window.__B&& guard makes a script do nothing while the page has not defined that object.
  // The keys also serve on_browser_menu as part of its list of known ids.
  static const std::map<std::string, std::string> scripts = {
      {"location", "window.__B&&window.__B.focusOmnibox();"},
      {"find", "window.__B&&window.__B.openFind();"},
      {"find_next", "window.__B&&window.__B.findNext();"},
      {"bookmark", "window.__B&&window.__B.toggleBookmark();"},
      {"tab_search", "window.__B&&window.__B.openTabSearch();"},
  };
  return scripts;
}

}  // namespace

void attach_browser_menu(App& app, const std::string& window) {
  const std::string language = current_settings(app).language;
  if (auto st = app.set_menu_bar(window, browser_menu_model(language)); !st)
    log_line("browser", "window: menu of " + window + ": " + st.error());
}

void eval_in_chrome(App& app, const std::string& window, const std::string& script) {
  const std::string chrome = chrome_label(window);
  if (!app.has_view(chrome)) return;
  // A field focused by the script receives typing only when its view holds the keyboard focus, so
  // this comes first.
  focus_view(app, chrome);
  app.evaluate(chrome, script);
}

void run_chrome_op(App& app, const std::string& window, const std::string& op, const json& args) {
  (void)chrome_ops(app, window, op, args);
}

bool on_browser_menu(App& app, const std::string& id) {
  constexpr std::string_view kPrefix = "br:";
  if (!id.starts_with(kPrefix)) return false;
  const std::string op = id.substr(kPrefix.size());
  // These ids need no target window, so they are settled before one is looked up.
  if (op == "open_browser" || op == "open") {
    window_op_when_ready(app);
    return true;
  }
  if (op == "new_window" || op == "new_private") {
    restore_session_when_ready(app, op == "new_private", std::nullopt);
    return true;
  }

  // These names are passed on unchanged as the chrome operation; those in kPages become the page
  // argument of open_page instead.
  static const std::set<std::string> kSameName = {"new_tab", "close_tab",   "reopen",    "print",  "reload",
                                                  "stop",    "back",        "forward",   "fullscreen",
                                                  "view_source", "devtools"};
  static const std::set<std::string> kPages = {"history", "bookmarks", "downloads", "settings"};
  // Ids that match nothing here are turned away before the browser state is asked for. A new menu
  // item needs its op in this test as well as in a branch below.
  const bool known = kSameName.count(op) || kPages.count(op) || chrome_scripts().count(op) ||
                     op == "close_window" || op == "zoom_in" || op == "zoom_out" || op == "zoom_reset" ||
                     op == "bookmarks_bar" || op == "next_tab" || op == "prev_tab" || op.starts_with("tab");
  if (!known) return false;

  BrowserPtr b = browser_state(app);
  const auto window = target_window(app, *b);
  // With no browser window open, the command itself is dropped and the browser is shown instead.
  if (!window) {
    window_op_when_ready(app);
    return true;
  }
  if (kSameName.count(op)) {
    run_chrome_op(app, *window, op);
  } else if (kPages.count(op)) {
    run_chrome_op(app, *window, "open_page", {{"page", op}});
  } else if (auto script = chrome_scripts().find(op); script != chrome_scripts().end()) {
    eval_in_chrome(app, *window, script->second);
  } else if (op == "close_window") {
    app.close(*window);
  } else if (op == "zoom_in" || op == "zoom_out" || op == "zoom_reset") {
    run_chrome_op(app, *window, "zoom", {{"delta", op == "zoom_in" ? 0.1 : op == "zoom_out" ? -0.1 : 0.0}});
  } else if (op == "bookmarks_bar") {
    toggle_bookmarks_bar(app, *b);
  } else if (op == "next_tab" || op == "prev_tab") {
    // Only the choice of tab is made under the lock; activate_tab runs after its release.
    const auto tab = with_lock(b->windows, [&](Windows& ws) -> std::optional<std::string> {
      auto it = ws.find(*window);
      if (it == ws.end()) return std::nullopt;
      return neighbour_tab(it->second, op == "next_tab" ? TabDirection::Next : TabDirection::Previous);
    });
    if (tab) activate_tab(app, *window, *tab);
  } else if (auto i = numbered_tab_index(std::string_view(op).substr(3))) {
    // The other known ops have been taken by earlier branches, tab_search by the script one, so op
    // begins with "tab" here and substr(3) stays in range. "tab3" activates index 2 and "tab9"
    // sends -1.
    run_chrome_op(app, *window, "activate_index", {{"i", *i}});
  }
  return true;
}

}  // namespace vb::browser
