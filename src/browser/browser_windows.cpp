/*
 * Creates, lays out and removes browser windows and their tabs. Each window has a record in the
 * window map of the state, and native views for its chrome and its tabs; the two are tied together
 * by labels. Functions read or change the record under the window lock, release it, and then call
 * the platform with what they copied, so a window can vanish between two steps and is looked up
 * again in each. A new window gets its chrome and menu before its first tab, and removing the last
 * tab closes the window. Changes end by laying out the tabs or pushing fresh state to the chrome.
 */
#include "browser/browser_windows.h"

#include <algorithm>
#include <mutex>

#include "browser/browser_lists.h"
#include "browser/browser_menu.h"
#include "browser/browser_menu_rules.h"
#include "browser/browser_state_app.h"
#include "browser/browser_store.h"
#include "browser/chrome_ops.h"
#include "browser/input_resolution.h"
#include "browser/restore_hold.h"
#include "browser/tab_hooks.h"
#include "browser/tab_rules.h"
#include "common/log.h"
#include "common/session_cookies.h"
#include "platform/threads.h"

namespace vb::browser {
namespace {

using platform::App;
using Windows = std::map<std::string, BrowserWindow>;

void start_shields_once(App& app) {
  // The flag is spent by the first window even if no hook is set then, so the hook has to be
  // filled before that.
  static std::once_flag once;
  std::call_once(once, [&] {
    if (auto& start = browser_app_hooks().start_shields) start(app);
  });
}

// Where a new window goes: 28 pixels right of and below the focused one.
std::optional<std::pair<int, int>> cascade_position(App& app, Browser& b) {
  // The labels are copied out so that the platform is asked about focus without the window lock
  // held.
  const auto labels = with_lock(b.windows, [](Windows& ws) {
    std::vector<std::string> out;
    for (auto& [label, w] : ws) out.push_back(label);
    return out;
  });
  for (const auto& label : labels) {
    // A failed focus query counts as not focused. A focused window at (100, 50) puts the new one
    // at (128, 78); with no browser window focused, the position is left unset.
    if (app.is_focused(label).value_or(false)) {
      int x = 0, y = 0;
      gtk_window_get_position(app.gtk_window(label), &x, &y);  // logical pixels
      return std::pair{x + 28, y + 28};
    }
  }
  return std::nullopt;
}

platform::Rect rect(const ViewBox& v) { return {v.x, v.y, v.width, v.height}; }

std::vector<platform::InitScript> tab_scripts() {
  if (auto& f = browser_app_hooks().protection_scripts) return f();
  return {};
}

}  // namespace

std::string window_data_store(const std::string& window, bool is_private) {
  // Each private window has a store of its own that keeps nothing; normal
  // windows share the browser's, apart from the program's own windows.
  return is_private ? "private:" + window : "browser";
}

void ensure_browser_store(App& app, Browser& b) {
  // Normal windows share one store name, so the window label passed here does not matter and is
  // left empty.
  const std::string store = window_data_store("", false);
  if (!app.has_data_store(store)) app.define_data_store(store, b.env.dir + "/web");
}

void focus_view(App& app, const std::string& view) {
  if (WebKitWebView* web = app.web_view(view)) gtk_widget_grab_focus(GTK_WIDGET(web));
}

platform::Size window_logical_size(App& app, const std::string& window) {
  // GTK 3 reports window sizes in logical pixels already.
  auto s = app.inner_size(window);
  // A window that is gone or has no real size yet is treated as having the default size, so layout
  // never works with zero or negative numbers.
  if (!s || s->width <= 0 || s->height <= 0) return {kDefaultWidth, kDefaultHeight};
  return *s;
}

std::optional<std::string> begin_browser_window(App& app, bool is_private) {
  BrowserPtr b = browser_state(app);
  start_shields_once(app);
  const std::uint32_t n = b->next_id();
  const std::string label = window_label(n);
  const std::string store = window_data_store(label, is_private);
  if (is_private)
    app.define_data_store(store, std::nullopt);
  else
    ensure_browser_store(app, *b);

  platform::WindowOptions wo;
  wo.label = label;
  wo.title = is_private ? "Velbora Browser — Private" : "Velbora Browser";
  wo.size = {kDefaultWidth, kDefaultHeight};
  wo.min_size = platform::Size{560, 360};
  wo.position = cascade_position(app, *b);

  // The record is entered before the native window is made. If that call fails, the record is
  // taken out again, along with the store that was defined for a private window.
  with_lock(b->windows, [&](Windows& ws) {
    BrowserWindow w;
    w.n = n;
    w.is_private = is_private;
    ws[label] = std::move(w);
  });
  if (!app.create_plain_window(wo)) {
    with_lock(b->windows, [&](Windows& ws) { ws.erase(label); });
    if (is_private) app.drop_data_store(store);
    log_line("browser", "window: cannot create " + label);
    return std::nullopt;
  }
  return label;
}

void add_browser_chrome(App& app, const std::string& window) {
  BrowserPtr b = browser_state(app);
  const auto is_private = with_lock(b->windows, [&](Windows& ws) -> std::optional<bool> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    return it->second.is_private;
  });
  // This tests whether a record was found, not whether the window is private: a normal window
  // holds false here and goes on.
  if (!is_private || !app.has_window(window)) return;
  platform::ViewOptions chrome;
  chrome.label = chrome_label(window);
  chrome.url = own_page_address("chrome") + (*is_private ? "?private=1" : "?private=0");
  chrome.data_store = window_data_store(window, *is_private);
  // The chrome covers the whole window while a pop-up is open; only its bars
  // and pop-ups are painted, and the page stays visible around them.
  chrome.see_through = true;
  chrome.bounds = rect(chrome_box(kDefaultWidth, kDefaultHeight, kDefaultChromeHeight, false));
  // The chrome view may only show the program's own pages; a navigation to another address is
  // denied.
  chrome.hooks.navigation = [](const std::string&, const platform::NavigationRequest& r) {
    return is_app_url(r.url) ? platform::Decision::Allow : platform::Decision::Deny;
  };
  if (!app.add_view(window, chrome)) {
    // Without its chrome view the window still shows its tabs and menu bar.
    log_line("browser", "chrome: cannot create " + chrome.label);
    return;
  }
  // The view was added with the default width; now that it exists, it is fitted to the width the
  // window really has.
  const int width = window_logical_size(app, window).width;
  app.set_view_bounds(chrome.label, rect(chrome_box(width, kDefaultHeight, kDefaultChromeHeight, false)));
}

std::optional<std::string> create_browser_window(App& app, bool is_private,
                                                 std::optional<std::string> address, TabStart first_tab) {
  // The chrome is added before the tab because create_tab raises it, pushes state to it and may
  // focus its address field. If the tab cannot be made, the window stays and its label is still
  // returned.
  auto label = begin_browser_window(app, is_private);
  if (!label) return std::nullopt;
  add_browser_chrome(app, *label);
  attach_browser_menu(app, *label);
  create_tab(app, *label, std::move(address), true, std::nullopt, first_tab);
  app.focus(*label);
  return label;
}

// Works in stages: find the window, settle the address, describe the view, enter the tab record,
// add the native view, then refresh the chrome. A window that closes in between ends the work at
// the next lookup that needs it, and a view that cannot be added takes its record back out.
std::optional<std::string> create_tab(App& app, const std::string& window, std::optional<std::string> address,
                                      bool activate, std::optional<std::size_t> position, TabStart start) {
  BrowserPtr b = browser_state(app);
  struct Found {
    bool is_private;
    std::uint32_t n;
  };
  auto found = with_lock(b->windows, [&](Windows& ws) -> std::optional<Found> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    return Found{it->second.is_private, it->second.n};
  });
  if (!found) return std::nullopt;
  // The label is built from the window's number, so window_label_of_tab can later find the window
  // from the tab label alone.
  const std::string label = tab_label(found->n, b->next_id());

  std::string target;
  if (address) {
    const InputOutcome r = resolve_input(*b, *address);
    // Input that does not resolve to something loadable opens a blank page, so the tab is still
    // made.
    target = r.kind == InputOutcome::Kind::Load ? r.address : "about:blank";
  } else {
    target = *internal_page_url("newtab");
  }
  auto parsed = url::parse(target);
  if (!parsed) return std::nullopt;
  // From here on the parsed spelling is used for the grant, the view and the tab record, so all
  // three hold the same string.
  target = parsed->href();
  // The grant is stored before the view is added, since adding a view with an address starts its
  // load.
  if (internal_page_name(*parsed))
    with_lock(b->page_grants, [&](std::map<std::string, std::string>& g) { g[label] = target; });

  // A held tab keeps its address without loading it: no web process works
  // for it until the held tabs are let go.
  const bool held = start == TabStart::Hold && hold_tab_load(*b, label, target);

  const platform::Size size = window_logical_size(app, window);
  const double chrome_height = with_lock(b->windows, [&](Windows& ws) {
    auto it = ws.find(window);
    return it == ws.end() ? kDefaultChromeHeight : it->second.chrome_height;
  });

  platform::ViewOptions view;
  view.label = label;
  // Without an address the view starts no load; the record below still keeps the target, so the
  // strip has an address for the held tab.
  if (!held) view.url = target;
  view.user_agent = std::string(kTabUserAgent);
  view.data_store = window_data_store(window, found->is_private);
  view.devtools = true;
  view.init_scripts = tab_scripts();
  view.hooks = tab_view_hooks(app, window);
  view.bounds = rect(tab_box(size.width, size.height, chrome_height));

  // Looks the window up a second time, as it may have closed since the first lookup. No view
  // exists yet, so returning here leaves nothing to remove.
  const bool inserted = with_lock(b->windows, [&](Windows& ws) {
    auto it = ws.find(window);
    if (it == ws.end()) return false;
    BrowserWindow& w = it->second;
    Tab tab;
    tab.id = label;
    tab.url = target;
    tab.own_load = target;
    tab.loading = !held;
    w.tabs.insert(w.tabs.begin() + static_cast<std::ptrdiff_t>(insert_position(position, w.tabs.size())),
                  std::move(tab));
    // A tab opened behind the others still becomes active when the window has no active tab. With
    // activate false and an empty strip it is therefore shown, because visibility follows the
    // active label and not the argument.
    if (activate || !w.active) w.active = label;
    view.visible = w.active == label;
    return true;
  });
  if (!inserted) return std::nullopt;
  if (!app.add_view(window, view)) {
    log_line("browser", "tab: cannot add " + label + " to " + window);
    // Undoes the insertion. If the failed tab had become active, the last tab left in the strip
    // takes its place, or none when the strip is empty, so the active label does not name a tab
    // without a view.
    with_lock(b->windows, [&](Windows& ws) {
      if (auto it = ws.find(window); it != ws.end()) {
        remove_entries_by_key(it->second.tabs, label);
        if (it->second.active == label) it->second.active = it->second.tabs.empty()
                                                                ? std::nullopt
                                                                : std::optional(it->second.tabs.back().id);
      }
    });
    return std::nullopt;
  }
  // Private tabs are left out, so the main view's session is not copied into a private store here.
  if (!found->is_private) {
    // The service session reaches the browser's own store only this way.
    share_session_cookies(app.web_view("main"), app.web_view(label), [](bool) {});
  }
  // A held tab has no load to follow; its record was also entered with loading set to false.
  if (!held) start_progress_poll(app, label);
  // The tab view was added after the chrome, so the chrome is lifted again to keep its pop-ups
  // above the page.
  raise_chrome(app, window);
  // A tab made behind the others is already hidden where it belongs.
  if (view.visible) layout_tabs(app, window);
  push_chrome_state(app, window);
  if (activate) {
    // A new tab page hands the keyboard to the address field in the chrome; other pages take the
    // focus themselves. The script checks for its object first, so it does nothing while the
    // chrome page is still loading.
    if (internal_page_name(*parsed) == "newtab") {
      focus_view(app, chrome_label(window));
      app.evaluate(chrome_label(window), "window.__B&&window.__B.focusOmnibox();");
    } else {
      focus_view(app, label);
    }
  }
  return label;
}

void layout_tabs(App& app, const std::string& window) {
  if (!app.has_window(window)) return;
  const platform::Size size = window_logical_size(app, window);
  BrowserPtr b = browser_state(app);
  // Copies the whole record, so the platform calls below run without the window lock.
  auto snap = with_lock(b->windows, [&](Windows& ws) -> std::optional<BrowserWindow> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    return it->second;
  });
  if (!snap) return;
  app.set_view_bounds(chrome_label(window),
                      rect(chrome_box(size.width, size.height, snap->chrome_height, snap->overlay_open)));
  for (const auto& t : snap->tabs) {
    // Only the active tab gets new bounds. A hidden tab may keep old ones after a resize, because
    // activate_tab runs this function again before the tab is used.
    if (snap->active == t.id) {
      app.set_view_bounds(t.id, rect(tab_box(size.width, size.height, snap->chrome_height)));
      app.set_view_visible(t.id, true);
    } else {
      app.set_view_visible(t.id, false);
    }
  }
}

void activate_tab(App& app, const std::string& window, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  const bool changed = with_lock(b->windows, [&](Windows& ws) {
    auto it = ws.find(window);
    if (it == ws.end()) return false;
    auto& tabs = it->second.tabs;
    // An unknown tab leaves the active label as it was. A tab that is already active passes, so
    // activating it again repeats the layout and the focus.
    if (std::none_of(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.id == tab; })) return false;
    it->second.active = tab;
    return true;
  });
  if (!changed) return;
  note_tab_shown(app, window, tab);
  layout_tabs(app, window);
  push_chrome_state(app, window);
  update_window_title(app, window);
  focus_view(app, tab);
}

void remove_tab(App& app, const std::string& window, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  struct Outcome {
    TabRemoval removal;
    bool empty;
  };
  // The record leaves the map before the view is removed, so code that runs during the removal no
  // longer finds the tab. The outcome also notes under the same lock whether the strip became
  // empty.
  auto outcome = with_lock(b->windows, [&](Windows& ws) -> std::optional<Outcome> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    auto r = take_tab(it->second, window, tab);
    if (!r) return std::nullopt;
    return Outcome{std::move(*r), it->second.tabs.empty()};
  });
  if (!outcome) return;
  // The closed-tab list has its own lock, taken after the window lock is released, so the two are
  // not nested here.
  if (outcome->removal.closed)
    with_lock(b->closed_tabs, [&](std::vector<ClosedTab>& c) { push_closed_tab(c, *outcome->removal.closed); });
  app.remove_view(tab);
  note_tab_gone(app, tab);
  // An empty window is closed. When another tab has to take over, activate_tab also pushes the
  // chrome state; otherwise the active tab is unchanged and only the strip needs the push.
  if (outcome->empty) {
    app.close(window);
  } else if (outcome->removal.active) {
    activate_tab(app, window, *outcome->removal.active);
  } else {
    push_chrome_state(app, window);
  }
}

void reopen_closed_tab(App& app, const std::string& window) {
  BrowserPtr b = browser_state(app);
  // The entry is taken out of the list, so a second call does not reopen the same one. Its old
  // index goes through insert_position in create_tab, since the strip may have changed length.
  auto entry = with_lock(b->closed_tabs, [&](std::vector<ClosedTab>& c) { return take_closed_tab(c, window); });
  if (!entry) return;
  create_tab(app, window, entry->url, true, entry->index);
}

void update_window_title(App& app, const std::string& window) {
  BrowserPtr b = browser_state(app);
  // The language is read before the window lock is taken, so the settings are not asked for while
  // it is held.
  const std::string language = current_settings(*b).language;
  auto title = with_lock(b->windows, [&](Windows& ws) -> std::optional<std::string> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    const BrowserWindow& w = it->second;
    // Points into the window map, so the title is built before the lock is released.
    const Tab* active = nullptr;
    for (const auto& t : w.tabs)
      if (w.active == t.id) active = &t;
    // Internal pages are named as the menu names them.
    return vb::browser::window_title(w.is_private, active,
                                     [&](std::string_view english) { return translated_label(language, english); });
  });
  if (title) app.set_title(window, *title);
}

void raise_chrome(App& app, const std::string& window) { app.raise_view(chrome_label(window)); }

void on_browser_window_destroyed(App& app, const std::string& label) {
  // Windows of other kinds are ignored by their label.
  if (!label.starts_with("browser-")) return;
  BrowserPtr b = browser_state(app);
  auto was = with_lock(b->windows, [&](Windows& ws) -> std::optional<bool> {
    auto it = ws.find(label);
    if (it == ws.end()) return std::nullopt;
    // Read before the erase, which destroys the record; the answer decides below whether a private
    // store has to be dropped.
    const bool p = it->second.is_private;
    ws.erase(it);
    return p;
  });
  if (was && *was) {
    with_lock(b->downloads, [](std::vector<Download>& d) { drop_flagged_entries(d); });
    // Nothing of the window's store outlives its views.
    app.drop_data_store(window_data_store(label, true));
  }
  note_window_gone(app, label);
  b->session_dirty.store(true);
  // Written off the main thread: sealing and syncing take their time.
  platform::spawn_blocking([b] { save_history(*b); });
}

void activate_tab_by_label(App& app, const std::string& tab) {
  if (auto w = window_label_of_tab(tab)) activate_tab(app, *w, tab);
}

void close_tab_by_label(App& app, const std::string& tab) {
  if (auto w = window_label_of_tab(tab)) remove_tab(app, *w, tab);
}

std::optional<std::string> op_target_tab(Browser& b, const std::string& window, const nlohmann::json& args) {
  std::optional<std::string> candidate = arg_optional_text(args, "id");
  if (!candidate) {
    candidate = with_lock(b.windows, [&](Windows& ws) -> std::optional<std::string> {
      auto it = ws.find(window);
      return it == ws.end() ? std::nullopt : it->second.active;
    });
  }
  // An id given in the arguments wins over the active tab, but a tab of another window is refused.
  // Only labels are compared, so a tab closed meanwhile still passes; activate_tab and remove_tab
  // look it up again.
  if (!candidate || window_label_of_tab(*candidate) != window) return std::nullopt;
  return candidate;
}

std::optional<std::string> tab_url(Browser& b, const std::string& tab) {
  auto window = window_label_of_tab(tab);
  if (!window) return std::nullopt;
  // Returns a copy made under the lock; a tab that has closed gives nothing.
  return with_lock(b.windows, [&](Windows& ws) -> std::optional<std::string> {
    auto it = ws.find(*window);
    if (it == ws.end()) return std::nullopt;
    for (const auto& t : it->second.tabs)
      if (t.id == tab) return t.url;
    return std::nullopt;
  });
}

// Gives one pair for each tab, not for each window: the tab's label and whether its window is
// private. A window without tabs adds nothing.
std::vector<std::pair<std::string, bool>> browser_windows(Browser& b) {
  return with_lock(b.windows, [](Windows& ws) {
    std::vector<std::pair<std::string, bool>> out;
    for (auto& [label, w] : ws)
      for (const auto& t : w.tabs) out.emplace_back(t.id, w.is_private);
    return out;
  });
}

}  // namespace vb::browser
