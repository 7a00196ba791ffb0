#include "browser/browser_opening.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "browser/browser_files.h"
#include "browser/browser_menu.h"
#include "browser/browser_state_app.h"
#include "browser/browser_store.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/input_resolution.h"
#include "browser/navigation_rules.h"
#include "browser/restore_hold.h"
#include "browser/tab_rules.h"
#include "common/file_bytes.h"
#include "platform/gobj.h"

namespace vb::browser {
namespace {

using platform::App;
using Windows = std::map<std::string, BrowserWindow>;

constexpr std::size_t kMaxImportedBackgroundTabs = 60;

void through_gate(App& app, std::function<void(App&)> action) {
  if (auto& gate = browser_app_hooks().session_gate) gate(app, std::move(action));
  else action(app);
}

// Labels of the open windows of one kind.
std::vector<std::string> windows_of_kind(Browser& b, bool is_private) {
  return with_lock(b.windows, [&](Windows& ws) {
    std::vector<std::string> out;
    for (const auto& [label, w] : ws)
      if (w.is_private == is_private) out.push_back(label);
    return out;
  });
}

// The window of that kind with the greatest number.
std::optional<std::string> newest_window(Browser& b, bool is_private) {
  return with_lock(b.windows, [&](Windows& ws) -> std::optional<std::string> {
    std::optional<std::string> best;
    std::uint32_t n = 0;
    for (const auto& [label, w] : ws)
      if (w.is_private == is_private && (!best || w.n > n)) {
        best = label;
        n = w.n;
      }
    return best;
  });
}

std::vector<std::string> tabs_of(Browser& b, const std::string& window) {
  return with_lock(b.windows, [&](Windows& ws) {
    std::vector<std::string> out;
    if (auto it = ws.find(window); it != ws.end())
      for (const auto& t : it->second.tabs) out.push_back(t.id);
    return out;
  });
}

void bring_forward(App& app, const std::string& window) {
  app.unminimize(window);
  app.show(window);
  app.focus(window);
}

// A restore creates its windows and tabs in steps from the main loop, so
// the windows stay responsive while dozens of tabs come back: first every
// window, each in four steps (the window, its chrome, its menu bar, its
// first tab); then the tabs up to each window's saved active tab (the
// focused window's first), then the rest, in saved order, as many a step as
// fit in kRestoreStepBudget (at least one). Only the windows' active tabs
// load as they are made; the others hold their page until the focused
// window's active tab has loaded and the last step has run
// (restore_hold.h). Each window is found again by the label it was made
// with: the user may open a window meanwhile, and the tabs of a window the
// user closed meanwhile are dropped. The session file stays as it was until
// the last step has run.
constexpr auto kRestoreStepBudget = std::chrono::milliseconds(50);

struct RestoredWindow {
  std::optional<std::string> label;  // once made; none when it could not be made or was closed
  std::vector<std::string> tabs;     // the tabs made, in saved order
  int stage = 0;                     // of its making: 0 window, 1 chrome, 2 menu bar
};

// Makes a window's tabs up to (not including) `end`; the last pass over a
// window finishes it.
struct RestorePass {
  std::size_t window = 0;
  std::size_t end = 0;
  bool last = false;
};

struct RestoreRun {
  App* app;
  BrowserPtr b;
  std::vector<RestorePlanWindow> plan;
  std::vector<RestoredWindow> made;
  std::size_t windows_made = 0;
  std::vector<RestorePass> passes;
  std::size_t pass = 0;
  std::optional<std::size_t> focused;  // the window made last keeps the focus
};

bool window_open(Browser& b, const std::string& window) {
  return with_lock(b.windows, [&](Windows& ws) { return ws.count(window) > 0; });
}

// "active" past the last tab leaves the first one active.
std::size_t saved_active(const RestorePlanWindow& w) { return w.active < w.tabs.size() ? w.active : 0; }

// The pins of a window whose tabs are all made.
void finish_restored_window(App& app, Browser& b, const RestorePlanWindow& w, const RestoredWindow& m) {
  with_lock(b.windows, [&](Windows& ws) {
    auto it = ws.find(*m.label);
    if (it == ws.end()) return;
    for (auto& t : it->second.tabs)
      for (std::size_t k = 0; k < m.tabs.size() && k < w.tabs.size(); ++k)
        if (w.tabs[k].pinned && t.id == m.tabs[k]) t.pinned = true;
  });
  push_chrome_state(app, *m.label);
}

// Once every window is made: the passes over their tabs, and the tab whose
// load lets the held ones go.
void plan_tab_passes(RestoreRun& run) {
  const std::size_t count = run.plan.size();
  if (run.focused) run.passes.push_back({*run.focused, saved_active(run.plan[*run.focused]) + 1, false});
  for (std::size_t i = 0; i < count; ++i)
    if (i != run.focused) run.passes.push_back({i, saved_active(run.plan[i]) + 1, false});
  for (std::size_t i = 0; i < count; ++i) run.passes.push_back({i, run.plan[i].tabs.size(), true});
  if (!run.focused)
    release_held_loads(*run.app);
  else if (saved_active(run.plan[*run.focused]) == 0)
    await_tab_load(*run.app, run.made[*run.focused].tabs.front());
}

// One step; false once the restore has ended.
bool restore_step(RestoreRun& run) {
  const auto started = std::chrono::steady_clock::now();
  App& app = *run.app;
  Browser& b = *run.b;
  // The tab lists go to the chrome pages once a step.
  ChromePushBatch batch(app);
  if (run.windows_made < run.plan.size()) {
    const std::size_t i = run.windows_made;
    const RestorePlanWindow& w = run.plan[i];
    RestoredWindow& m = run.made[i];
    // A window is four steps: the window, its chrome, its menu bar, its
    // first tab.
    if (!m.label) {
      m.label = begin_browser_window(app, false);
      if (m.label) return true;
    } else if (!window_open(b, *m.label)) {
      m.label.reset();
    } else if (m.stage == 0) {
      add_browser_chrome(app, *m.label);
      ++m.stage;
      return true;
    } else if (m.stage == 1) {
      attach_browser_menu(app, *m.label);
      ++m.stage;
      return true;
    } else if (auto tab = create_tab(app, *m.label, w.tabs.front().url, true, std::nullopt,
                                     saved_active(w) == 0 ? TabStart::Load : TabStart::Hold)) {
      m.tabs.push_back(*tab);
      run.focused = i;
      app.focus(*m.label);
    } else {
      app.close(*m.label);
      m.label.reset();
    }
    if (++run.windows_made == run.plan.size()) plan_tab_passes(run);
    return true;
  }
  while (run.pass < run.passes.size()) {
    const RestorePass& p = run.passes[run.pass];
    const RestorePlanWindow& w = run.plan[p.window];
    RestoredWindow& m = run.made[p.window];
    if (m.label && !window_open(b, *m.label)) m.label.reset();
    if (!m.label || m.tabs.empty()) {
      ++run.pass;
      continue;
    }
    const std::size_t active = saved_active(w);
    while (m.tabs.size() < p.end) {
      const auto before = std::chrono::steady_clock::now();
      const std::size_t k = m.tabs.size();
      const bool is_active = k == active;
      auto tab = create_tab(app, *m.label, w.tabs[k].url, is_active, std::nullopt,
                            is_active ? TabStart::Load : TabStart::Hold);
      m.tabs.push_back(tab.value_or(""));
      if (is_active && run.focused == p.window) {
        if (tab)
          await_tab_load(app, *tab);
        else
          release_held_loads(app);
      }
      // Another tab only when one more as dear as this one still fits: a
      // step of one tab when tabs cost more than the budget.
      const auto now = std::chrono::steady_clock::now();
      if (m.tabs.size() < p.end && (now - started) + (now - before) > kRestoreStepBudget) return true;
    }
    if (p.last) finish_restored_window(app, b, w, m);
    ++run.pass;
    return true;
  }
  end_session_restore(b);
  // The focused window was closed before its active tab was made.
  if (with_lock(b.held_loads, [](HeldLoads& h) { return !h.awaited; })) release_held_loads(app);
  note_restore_ended(app);
  return false;
}

void restore_session(App& app, BrowserPtr b) {
  auto read = read_file_bytes(browser_file(*b, kSessionFile));
  auto plan =
      read ? plan_session_restore(std::string_view(reinterpret_cast<const char*>(read->data()), read->size()),
                                  b->env.is_search_page)
           : std::nullopt;
  if (!plan) {
    create_browser_window(app, false);
    return;
  }
  begin_session_restore(*b);
  begin_holding_loads(*b);
  auto* run = new RestoreRun{&app, std::move(b), std::move(*plan), {}, 0, {}, 0, std::nullopt};
  run->made.resize(run->plan.size());
  // The first window at once, so the browser shows as soon as it is asked.
  if (!restore_step(*run)) {
    delete run;
    return;
  }
  // Below input and drawing, so the windows already restored keep answering
  // and painting between steps.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        return restore_step(*static_cast<RestoreRun*>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      run, [](gpointer data) { delete static_cast<RestoreRun*>(data); });
}

}  // namespace

void open_or_restore_browser(App& app, bool is_private, const std::optional<std::string>& address) {
  BrowserPtr b = browser_state(app);
  const bool any_open = with_lock(b->windows, [](Windows& ws) { return !ws.empty(); });
  if (is_private || any_open || address) {
    b->restored.store(true);
    create_browser_window(app, is_private, address);
    return;
  }
  if (b->restored.exchange(true)) {
    create_browser_window(app, false);
    return;
  }
  restore_session(app, std::move(b));
}

void open_url_in_browser(App& app, const std::string& address) {
  BrowserPtr b = browser_state(app);
  if (auto window = greatest_label(windows_of_kind(*b, false))) {
    create_tab(app, *window, address, true);
    app.focus(*window);
    return;
  }
  restore_session_when_ready(app, false, address);
}

void open_path_or_url(App& app, const std::string& path, const std::optional<std::string>& source_tab) {
  BrowserPtr b = browser_state(app);
  const auto& hooks = browser_app_hooks();
  if (hooks.is_document && hooks.is_document(path)) {
    if (hooks.open_document) hooks.open_document(app, path);
    if (source_tab) {
      const std::string address = tab_url(*b, *source_tab).value_or("");
      if (address.starts_with("file:") || address == "about:blank")
        if (auto w = window_label_of_tab(*source_tab)) remove_tab(app, *w, *source_tab);
    }
    return;
  }
  std::string tab;
  if (source_tab) {
    tab = *source_tab;
  } else {
    auto window = greatest_label(windows_of_kind(*b, false));
    if (!window) {
      create_browser_window(app, false, "about:blank");
      window = greatest_label(windows_of_kind(*b, false));
      if (!window) return;
    }
    const auto only = with_lock(b->windows, [&](Windows& ws) -> std::optional<std::string> {
      auto it = ws.find(*window);
      if (it == ws.end() || it->second.tabs.size() != 1 || it->second.tabs[0].url != "about:blank")
        return std::nullopt;
      return it->second.tabs[0].id;
    });
    if (only) {
      tab = *only;
    } else if (auto created = create_tab(app, *window, "about:blank", true)) {
      tab = *created;
    } else {
      return;
    }
    bring_forward(app, *window);
  }
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  const std::string address = uri ? std::string(uri.get()) : "about:blank";
  GStr base(g_path_get_basename(path.c_str()));
  std::string title = base ? std::string(base.get()) : "";
  if (title == "/" || title == ".") title.clear();
  if (GStr valid{g_utf8_make_valid(title.c_str(), -1)}) title = valid.get();
  with_lock(b->file_tabs, [&](std::map<std::string, std::string>& f) { f[tab] = path; });
  auto window = window_label_of_tab(tab);
  if (!window) return;
  with_lock(b->windows, [&](Windows& ws) {
    if (auto it = ws.find(*window); it != ws.end())
      for (auto& t : it->second.tabs)
        if (t.id == tab) {
          t.url = address;
          t.title = title;
        }
  });
  if (url::parse(address)) app.load_url(tab, address);
  push_chrome_state(app, *window);
}

std::optional<std::string> open_tab_for_user(App& app, const std::string& window,
                                             const std::optional<std::string>& input, bool activate,
                                             std::optional<std::size_t> position) {
  std::optional<std::string> path;
  if (input) {
    const InputOutcome r = resolve_input(*browser_state(app), *input);
    if (r.kind == InputOutcome::Kind::Load && r.address.starts_with("file:"))
      path = path_of_file_url(r.address);
  }
  if (!path) return create_tab(app, window, input, activate, position);
  const auto& hooks = browser_app_hooks();
  if (hooks.is_document && hooks.is_document(*path)) {
    open_path_when_ready(app, *path);
    return std::nullopt;
  }
  auto tab = create_tab(app, window, std::string("about:blank"), activate, position);
  if (tab) open_path_or_url(app, *path, *tab);
  return tab;
}

void show_browser(App& app) {
  BrowserPtr b = browser_state(app);
  const auto normal = windows_of_kind(*b, false);
  if (!normal.empty() && app.has_window(normal.front())) {
    bring_forward(app, normal.front());
    return;
  }
  restore_session_when_ready(app, false, std::nullopt);
}

void open_app_link(App& app, const std::string& link) {
  const auto mark = link.find("://");
  if (mark == std::string::npos) return;
  if (auto page = internal_page_url(link.substr(mark + 3))) open_url_when_ready(app, *page);
}

void open_imported_tabs(App& app, const std::vector<std::string>& addresses) {
  if (addresses.empty()) return;
  restore_session_when_ready(app, false, addresses.front());
  BrowserPtr b = browser_state(app);
  auto window = newest_window(*b, false);
  if (!window) return;
  const std::size_t end = std::min(addresses.size(), kMaxImportedBackgroundTabs + 1);
  for (std::size_t i = 1; i < end; ++i) create_tab(app, *window, addresses[i], false);
}

bool is_private_browser_window(App& app, const std::string& window) {
  BrowserPtr b = browser_state(app);
  return with_lock(b->windows, [&](Windows& ws) {
    auto it = ws.find(window);
    return it == ws.end() || it->second.is_private;
  });
}

void restore_session_when_ready(App& app, bool is_private, const std::optional<std::string>& address) {
  through_gate(app, [is_private, address](App& a) { open_or_restore_browser(a, is_private, address); });
}

void open_url_when_ready(App& app, const std::string& address) {
  through_gate(app, [address](App& a) { open_url_in_browser(a, address); });
}

void open_path_when_ready(App& app, const std::string& path, const std::optional<std::string>& source_tab) {
  if (source_tab) {
    open_path_or_url(app, path, source_tab);
    return;
  }
  through_gate(app, [path](App& a) { open_path_or_url(a, path, std::nullopt); });
}

void window_op_when_ready(App& app) {
  through_gate(app, [](App& a) { show_browser(a); });
}

std::size_t history_len(App& app) {
  BrowserPtr b = browser_state(app);
  return with_lock(b->history, [](History& h) { return h.visits.size(); });
}

std::optional<nlohmann::json> tab_info_json(App& app, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  auto window = window_label_of_tab(tab);
  if (!window) return std::nullopt;
  return with_lock(b->windows, [&](Windows& ws) -> std::optional<nlohmann::json> {
    auto it = ws.find(*window);
    if (it == ws.end()) return std::nullopt;
    for (const auto& t : it->second.tabs)
      if (t.id == tab)
        return nlohmann::json{{"ads", t.ads},         {"loading", t.loading}, {"private", it->second.is_private},
                              {"title", t.title},     {"trackers", t.trackers}, {"url", t.url}};
    return std::nullopt;
  });
}

std::optional<std::string> open_in_window_kind(App& app, const std::string& address, bool is_private) {
  BrowserPtr b = browser_state(app);
  const auto open = windows_of_kind(*b, is_private);
  if (!open.empty()) return create_tab(app, open.front(), address, true);
  restore_session_when_ready(app, is_private, address);
  auto window = newest_window(*b, is_private);
  if (!window) return std::nullopt;
  return with_lock(b->windows, [&](Windows& ws) -> std::optional<std::string> {
    auto it = ws.find(*window);
    return it == ws.end() ? std::nullopt : it->second.active;
  });
}

void close_tab_unless_last(App& app, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  auto window = window_label_of_tab(tab);
  if (!window || tabs_of(*b, *window).size() <= 1) return;
  remove_tab(app, *window, tab);
}

void set_shields_level(App& app, const std::string& level) {
  if (level != "off" && level != "standard" && level != "aggressive") return;
  BrowserPtr b = browser_state(app);
  with_lock(b->settings, [&](Settings& s) { s.shields = level; });
}

std::string downloads_json(App& app) {
  BrowserPtr b = browser_state(app);
  try {
    return with_lock(b->downloads, [](std::vector<Download>& d) { return downloads_file_text(d); });
  } catch (const nlohmann::json::exception&) {
    return "null";
  }
}

}  // namespace vb::browser
