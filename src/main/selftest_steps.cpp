/*
 * Carries out the self-test's actions on the running program and reads back what came of them,
 * through the browser, window-list and offline modules. Nothing is remembered here between calls:
 * windows and tabs are looked up afresh by label. open_case and close_test hand back a tab's
 * label, which the caller passes on to probe_tab, tab_info, tab_address, close_case_tab or
 * tab_gone. Choices that vary from run to run come from a number the caller supplies, so the same
 * number over the same windows and tabs gives the same choice.
 */
#include "main/selftest_steps.h"

#include <algorithm>
#include <set>
#include <vector>

#include "browser/browser_menu.h"
#include "browser/browser_opening.h"
#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/input_resolution.h"
#include "common/cookies.h"
#include "common/service_origin.h"
#include "main/app_windows.h"
#include "main/selftest_report.h"
#include "offline/session_gate_app.h"
#include "winlist/open_windows.h"
#include "winlist/window_list.h"

namespace vb::embedded {
std::string_view selftest_probe_js();
}

namespace vb::selftest {
namespace {

using nlohmann::json;
using platform::App;

constexpr std::string_view kBrowserPrefix = "browser-";
constexpr std::string_view kTabPrefix = "btab-";
constexpr const char* kListToggle = "window.__VELBORA_WINDOWS__&&window.__VELBORA_WINDOWS__.toggle(true)";
constexpr const char* kListFlip = "window.__VELBORA_WINDOWS__&&window.__VELBORA_WINDOWS__.toggle()";

// The result is a snapshot of labels: tabs opened or closed afterwards do not show in it.
std::vector<std::string> all_tabs(App& app) {
  auto b = browser::browser_state(app);
  std::vector<std::string> out;
  for (auto& [tab, is_private] : browser::browser_windows(*b)) out.push_back(tab);
  return out;
}

std::vector<std::string> windows_where(App& app, bool (*keep)(std::string_view)) {
  std::vector<std::string> out;
  for (auto& label : app.window_labels())
    if (keep(label)) out.push_back(label);
  return out;
}

bool is_browser_window(std::string_view l) { return l.starts_with(kBrowserPrefix); }
// Browser and document windows both pass. The main window and "quick" do not, so the soak actions
// that close, minimize or restore a window leave those two alone.
bool is_other_window(std::string_view l) { return l != kMainWindowLabel && l != "quick"; }
bool is_doc_window(std::string_view l) { return l.starts_with("doc-") || l.starts_with("doctabs-"); }

template <class List>
const std::string& pick(const List& list, std::uint64_t r) {
  // The list must not be empty, since the remainder would divide by zero; callers check first.
  // With three entries, r = 7 picks index 1.
  return list[r % list.size()];
}

void minimize(App& app, const std::string& window) {
  if (GtkWindow* w = app.gtk_window(window)) gtk_window_iconify(w);
}

void bring_back(App& app, const std::string& window) {
  app.unminimize(window);
  app.show(window);
  app.focus(window);
}

// The window number inside a tab label: "btab-{w}-{m}" gives w.
std::string window_number_of_tab(const std::string& tab) {
  // std::min keeps substr from throwing on a label shorter than the prefix. "btab-2-5" leaves
  // "2-5" and then "2"; with no further dash the whole rest is returned.
  const std::string rest = tab.substr(std::min(tab.size(), kTabPrefix.size()));
  return rest.substr(0, rest.find('-'));
}

}  // namespace

void set_shared_cookie(App& app) {
  set_cookie_async(app, "vb_selftest", "shared", std::string(service_host()), 1);
}

void show_browser_step(App& app) { browser::window_op_when_ready(app); }

json tab_snapshot(App& app) {
  auto b = browser::browser_state(app);
  json out = json::array();
  for (auto& [tab, is_private] : browser::browser_windows(*b)) {
    auto url = browser::tab_url(*b, tab);
    out.push_back({{"tab", tab}, {"url", url ? json(*url) : json(nullptr)}});
  }
  return out;
}

std::optional<std::string> open_case(App& app, const CaseSpec& c) {
  // The level is set before the page opens, so that the first load already runs under it. It is
  // not put back here.
  browser::set_shields_level(app, c.shields);
  return browser::open_in_window_kind(app, c.url, c.is_private);
}

void probe_tab(App& app, const std::string& tab) {
  if (app.has_view(tab)) app.evaluate(tab, std::string(embedded::selftest_probe_js()));
}

std::optional<json> tab_info(App& app, const std::string& tab) { return browser::tab_info_json(app, tab); }

std::size_t history_length(App& app) { return browser::history_len(app); }

void close_case_tab(App& app, const std::string& tab) { browser::close_tab_unless_last(app, tab); }

std::optional<std::string> close_test(App& app, std::string_view way, std::uint64_t r) {
  const std::vector<std::string> tabs = all_tabs(app);
  // The last tab is not closed here: with one tab or none a sample page is opened instead, and the
  // empty result tells the caller that nothing was closed.
  if (tabs.size() <= 1) {
    browser::open_url_when_ready(app, soak_samples()[0]);
    return std::nullopt;
  }
  std::string tab;
  if (way == "cmd_w") {
    std::optional<std::string> focused;
    for (auto& label : app.window_labels())
      if (is_browser_window(label) && app.is_focused(label).value_or(false)) {
        focused = label;
        break;
      }
    if (!focused) return std::nullopt;
    // The closing dash matters: for window 1 the prefix is "btab-1-", which leaves out "btab-12-3"
    // of window 12.
    const std::string prefix = std::string(kTabPrefix) + focused->substr(kBrowserPrefix.size()) + "-";
    std::vector<std::string> own;
    for (auto& t : tabs)
      if (t.starts_with(prefix)) own.push_back(t);
    if (own.empty()) return std::nullopt;
    tab = pick(own, r);
  } else {
    tab = pick(tabs, r);
  }
  const std::string w = window_number_of_tab(tab);
  if (way == "cmd_w") {
    // The menu command names no tab, so the window is brought forward and the chosen tab made
    // active before it is sent.
    bring_back(app, std::string(kBrowserPrefix) + w);
    browser::activate_tab_by_label(app, tab);
    browser::on_browser_menu(app, "br:close_tab");
  } else {
    // dump() turns the label and the way into quoted script strings. The && makes the script do
    // nothing when the page has not defined the function. The label is returned all the same, so
    // tab_gone has to tell whether the tab closed.
    app.evaluate("bchrome-" + w, "window.__vbTestClose&&window.__vbTestClose(" + json(tab).dump() + "," +
                                     json(std::string(way)).dump() + ")");
  }
  return tab;
}

bool tab_gone(App& app, const std::string& tab) {
  const auto tabs = all_tabs(app);
  return std::find(tabs.begin(), tabs.end(), tab) == tabs.end();
}

// Each call does at most one action, and the limits on windows and tabs keep a long run from
// piling them up. An action whose condition does not hold, or whose number is above 11, does
// nothing.
void soak_action(App& app, const SoakRequest& req) {
  const auto browsers = windows_where(app, is_browser_window);
  const auto others = windows_where(app, is_other_window);
  switch (req.action) {
    case 0:
      if (browsers.size() < 5) browser::restore_session_when_ready(app, false, req.sample);
      break;
    case 1:
      if (browsers.size() < 5) browser::restore_session_when_ready(app, true, std::nullopt);
      break;
    case 2:
      // With 29 tabs one more may still open, which makes 30.
      if (!browsers.empty() && all_tabs(app).size() <= 29) browser::open_url_when_ready(app, req.sample);
      break;
    case 3:
      // Unlike close_test, this may pick the only tab left.
      if (auto tabs = all_tabs(app); !tabs.empty()) browser::close_tab_by_label(app, pick(tabs, req.r));
      break;
    case 4:
      if (!others.empty()) app.close(pick(others, req.r));
      break;
    case 5:
      if (!others.empty()) minimize(app, pick(others, req.r));
      break;
    case 6:
    // Two numbers lead to restoring a window where one leads to minimizing it.
    case 7:
      if (!others.empty()) bring_back(app, pick(others, req.r));
      break;
    case 8:
      winlist::refresh_window_list(app, true);
      if (app.has_window(std::string(kMainWindowLabel)))
        app.evaluate(std::string(kMainWindowLabel), kListFlip);
      break;
    case 9:
      if (req.doc && windows_where(app, is_doc_window).size() < 3)
        offline::open_file_when_ready(app, *req.doc);
      break;
    case 10:
      browser::window_op_when_ready(app);
      break;
    case 11:
      if (req.file) browser::open_path_when_ready(app, *req.file, std::nullopt);
      break;
    default:
      break;
  }
}

std::optional<std::string> open_link(App& app, const std::string& link) {
  browser::open_app_link(app, link);
  // No comparison with the tabs from before is made: the answer is picked from all tabs present
  // now.
  return newest_tab(all_tabs(app));
}

std::optional<std::string> tab_address(App& app, const std::string& tab) {
  auto b = browser::browser_state(app);
  return browser::tab_url(*b, tab);
}

std::string typed_input(App& app, const std::string& text) {
  auto b = browser::browser_state(app);
  return typed_result(browser::resolve_input(*b, text));
}

void open_extra_window(App& app, const ExtraWindowSpec& w) {
  // The opening call returns no label, so the new window is found by comparing the labels before
  // and after it. A window that appears after the second listing is not minimized.
  const auto before = app.window_labels();
  const std::set<std::string> noted(before.begin(), before.end());
  browser::restore_session_when_ready(app, w.is_private, w.url);
  if (!w.minimize) return;
  for (auto& label : app.window_labels())
    if (!noted.contains(label)) minimize(app, label);
}

void toggle_window_list(App& app) {
  const std::string main(kMainWindowLabel);
  if (!app.has_window(main)) return;
  app.show(main);
  app.focus(main);
  app.evaluate(main, kListToggle);
}

json window_list(App& app) {
  // The last argument turns parse exceptions off; unreadable text then gives a discarded value,
  // which is passed on as null.
  json out = json::parse(winlist::window_list_json(winlist::collect_windows(app)), nullptr, false);
  return out.is_discarded() ? json(nullptr) : out;
}

json downloads_list(App& app) {
  json out = json::parse(browser::downloads_json(app), nullptr, false);
  return out.is_discarded() ? json(nullptr) : out;
}

}  // namespace vb::selftest
