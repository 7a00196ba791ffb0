#include "browser/navigation_policy.h"

#include <glib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "browser/browser_opening.h"
#include "browser/browser_state_app.h"
#include "browser/browser_store.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/navigation_rules.h"
#include "browser/tab_rules.h"
#include "common/log.h"
#include "platform/desktop_services.h"
#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb::browser {
namespace {

using platform::App;
using platform::Decision;
using Windows = std::map<std::string, BrowserWindow>;

template <class F>
void change_tab(Browser& b, const std::string& tab, F&& f) {
  auto window = window_label_of_tab(tab);
  if (!window) return;
  with_lock(b.windows, [&](Windows& ws) {
    auto it = ws.find(*window);
    if (it == ws.end()) return;
    for (auto& t : it->second.tabs)
      if (t.id == tab) f(t, it->second);
  });
}

std::optional<std::string> local_path_of(const std::string& file_url) {
  GErr error;
  GStr path(g_filename_from_uri(file_url.c_str(), nullptr, out(error)));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

// A file address the browser did not open for this tab. A page's script,
// redirect or refresh never reaches a local file; a click asks first.
void ask_before_file(App& app, const std::string& tab, const std::string& path, bool user_gesture) {
  if (!user_gesture) {
    log_line("browser", "tab: refused a local file that a page asked for without a click");
    return;
  }
  platform::MessageDialog d;
  d.parent = window_label_of_tab(tab).value_or("");
  d.title = "Velbora Browser";
  d.text = "Open " + path + "?";
  d.kind = platform::MessageKind::Question;
  d.buttons = {"Open", "Cancel"};
  App* handle = &app;
  platform::post_to_main([handle, d, tab, path] {
    platform::show_message_dialog(d, [handle, tab, path](std::optional<int> pressed) {
      if (pressed != 0) return;
      platform::post_to_main([handle, tab, path] { open_path_when_ready(*handle, path, tab); });
    });
  });
}

// "Open in another app"; `answered` runs with any answer.
void show_external_question(const std::string& parent, const std::string& url,
                            std::function<void()> answered) {
  platform::MessageDialog d;
  d.parent = parent;
  d.title = "Open in another app";
  d.text = "Open this link in another app?\n\n" + first_chars(url, 200);
  d.kind = platform::MessageKind::Question;
  d.buttons = {"Open", "Cancel"};
  platform::show_message_dialog(d, [url, answered = std::move(answered)](std::optional<int> pressed) {
    if (answered) answered();
    if (pressed == 0) (void)platform::open_uri(url);
  });
}

// Another application's address that no click of the user's asked for (a
// frame's source, a timer, a script, a redirect): the user says whether it
// may leave the browser. One question per tab at a time; what a page asks
// for meanwhile is dropped, so a page cannot pile dialogs up.
std::set<std::string>& external_questions() {
  static auto* tabs = new std::set<std::string>;  // main thread only
  return *tabs;
}

void ask_before_external(App& app, const std::string& tab, const std::string& address) {
  if (!external_questions().insert(tab).second) return;
  App* handle = &app;
  platform::post_to_main([handle, tab, address] {
    if (!handle->has_view(tab)) {
      external_questions().erase(tab);
      return;
    }
    show_external_question(window_label_of_tab(tab).value_or(""), address,
                           [tab] { external_questions().erase(tab); });
  });
}

// A better address for a top-level http(s) load of the tab: unwrapped and
// stripped of tracking parameters (unless the site's shields are off) and
// moved to https where that is safe to try. Plain-http loads go through the
// loop guard, so a site that keeps sending the tab back to http ends up
// marked as working only over http. Nothing when the address is as good.
std::optional<std::string> better_address(App& app, Browser& b, const std::string& tab, const url::Url& u) {
  const auto& hooks = browser_app_hooks();
  const std::string host = u.host.value_or("");
  const std::string site = site_of_url(u.href());
  std::optional<std::string> candidate;
  if (hooks.clean_url && site_shields_level(b, site) != "off") candidate = hooks.clean_url(u.href());

  const std::string target = candidate.value_or(u.href());
  if (current_settings(b).https_upgrade && target.starts_with("http:")) {
    std::set<std::string> http_ok = with_lock(b.sites, [](SiteMap& sites) {
      std::set<std::string> out;
      for (const auto& [key, s] : sites)
        if (s.http_ok) out.insert(key);
      return out;
    });
    std::size_t seen = 0;
    change_tab(b, tab, [&](Tab& t, BrowserWindow&) {
      seen = note_recent_host(t.recent, host, std::chrono::steady_clock::now());
    });
    if (seen >= 2) {
      // The site keeps sending the tab back to plain http: stop upgrading it.
      with_lock(b.sites, [&](SiteMap& sites) { sites[site].http_ok = true; });
      BrowserPtr keep = browser_state(app);
      platform::spawn_blocking([keep] { save_sites(*keep); });
      http_ok.insert(host);
      http_ok.insert(site);
    }
    if (hooks.https_upgrade_url)
      if (auto up = hooks.https_upgrade_url(target, http_ok)) candidate = up;
  }
  if (candidate && *candidate != u.href()) return candidate;
  return std::nullopt;
}

// Loads the better address into the tab as the browser's own load, which
// the policy then checks before anything is sent.
// With `replacing`, only while the tab is still on that load.
void load_instead(App& app, const std::string& tab, const std::string& next,
                  const std::string& replacing = {}) {
  App* handle = &app;
  platform::post_to_main([handle, tab, next, replacing] {
    WebKitWebView* view = handle->web_view(tab);
    if (!view) return;
    if (!replacing.empty()) {
      const char* now = webkit_web_view_get_uri(view);
      if (!now || replacing != now) return;
    }
    change_tab(*browser_state(*handle), tab, [&](Tab& t, BrowserWindow&) { t.own_load = next; });
    handle->load_url(tab, next);
  });
}

// The engine asks the same question for the tab's page and for every frame
// inside it, and does not say which. The loads the browser itself started
// and the links and forms the user followed are the page's: they are
// cleaned and upgraded here, before anything is sent. Every other load
// (a script's, a refresh, a redirect, a frame's) passes as it is; when it
// turns out to be the page's, its redirects and its commit are checked
// (`check_page_load`), rather than let a frame's address take over the
// whole tab.
Decision web_navigation(App& app, Browser& b, const std::string& tab, const url::Url& u,
                        bool user_link_or_form) {
  bool own = false;
  change_tab(b, tab, [&](Tab& t, BrowserWindow&) {
    if (t.own_load.empty()) return;
    const auto sent = url::parse(t.own_load);
    own = sent && sent->href() == u.href();
    if (own) t.own_load.clear();
  });
  if (!own && !user_link_or_form) return Decision::Allow;
  if (auto better = better_address(app, b, tab, u)) {
    load_instead(app, tab, *better);
    return Decision::Deny;
  }
  change_tab(b, tab, [&](Tab& t, BrowserWindow&) { t.checked_load = u.href(); });
  return Decision::Allow;
}

// A main-frame load was redirected or has committed. An address checked
// already goes on; any other is replaced by its better address.
void check_main_frame_load(App& app, Browser& b, const std::string& tab, const url::Url& u,
                           const std::string& shown) {
  const std::string address = u.href();
  bool checked = false;
  change_tab(b, tab, [&](Tab& t, BrowserWindow&) { checked = t.checked_load == address; });
  if (checked) return;
  if (auto better = better_address(app, b, tab, u)) {
    load_instead(app, tab, *better, shown);
    return;
  }
  change_tab(b, tab, [&](Tab& t, BrowserWindow&) { t.checked_load = address; });
}

// The site prompt of a page that is better opened in another browser,
// raised once the main frame has committed to it.
void offer_other_browser(Browser& b, const std::string& tab, const url::Url& u) {
  const auto& hooks = browser_app_hooks();
  const std::string host = u.host.value_or("");
  if (host.empty() || !hooks.is_open_in_safari_site || !hooks.is_open_in_safari_site(host)) return;
  change_tab(b, tab, [&](Tab& t, BrowserWindow&) {
    t.prompt = nlohmann::json{{"kind", "drm"}, {"site", host}};
  });
}

}  // namespace

std::optional<std::string> permission_kind_name(platform::PermissionKind kind) {
  using K = platform::PermissionKind;
  switch (kind) {
    case K::Microphone: return "microphone";
    case K::Camera: return "camera";
    case K::Geolocation: return "geolocation";
    case K::Notifications: return "notifications";
    case K::DisplayCapture: return "display";
    default: return std::nullopt;
  }
}

Decision navigation_policy(App& app, const std::string& tab, const platform::NavigationRequest& request) {
  BrowserPtr b = browser_state(app);
  auto u = url::parse(request.url);
  if (!u) return Decision::Deny;
  if (is_app_url(*u)) {
    // The program's pages load only right after the browser itself sent the
    // tab there; the grant is used up.
    if (!internal_page_name(*u)) return Decision::Deny;
    // The grant names the address the browser sent: a frame or a page asking
    // for another one first leaves it for the browser's own load.
    const bool granted = with_lock(b->page_grants, [&](std::map<std::string, std::string>& g) {
      auto it = g.find(tab);
      if (it == g.end()) return false;
      const auto sent = url::parse(it->second);
      if (!sent || sent->href() != u->href()) return false;
      g.erase(it);
      return true;
    });
    return granted ? Decision::Allow : Decision::Deny;
  }
  switch (route_for_scheme(u->scheme)) {
    case SchemeRoute::Allow: return Decision::Allow;
    case SchemeRoute::External:
      // A click hands the address over; anything else asks first.
      if (request.user_gesture && !request.redirect)
        open_externally(app, u->href());
      else
        ask_before_external(app, tab, u->href());
      return Decision::Deny;
    case SchemeRoute::Cancel: return Decision::Deny;
    case SchemeRoute::Web: return web_navigation(app, *b, tab, *u, request.user_link_or_form);
    case SchemeRoute::File: break;
  }
  auto path = local_path_of(request.url);
  if (!path) return Decision::Deny;
  const bool own = with_lock(b->file_tabs, [&](std::map<std::string, std::string>& f) {
    auto it = f.find(tab);
    return it != f.end() && it->second == *path;
  });
  if (own) return Decision::Allow;
  ask_before_file(app, tab, *path, request.user_gesture);
  return Decision::Deny;
}

std::optional<platform::PopupSpec> on_tab_new_window(App& app, const std::string& opener, const std::string& url,
                                                     std::optional<std::pair<int, int>> requested_size) {
  auto window = window_label_of_tab(opener);
  if (!window) return std::nullopt;
  BrowserPtr b = browser_state(app);
  const NewWindowPlan plan = plan_new_window(url, requested_size);
  if (plan.kind == NewWindowKind::Deny) return std::nullopt;
  if (plan.kind == NewWindowKind::Tab) {
    const auto position = with_lock(b->windows, [&](Windows& ws) -> std::optional<std::size_t> {
      auto it = ws.find(*window);
      if (it == ws.end()) return std::nullopt;
      const auto& tabs = it->second.tabs;
      auto t = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& x) { return x.id == opener; });
      if (t == tabs.end()) return std::nullopt;
      return static_cast<std::size_t>(t - tabs.begin()) + 1;
    });
    App* handle = &app;
    platform::post_to_main([handle, w = *window, url, position] { create_tab(*handle, w, url, true, position); });
    return std::nullopt;
  }
  const std::string label = "bpopup-" + std::to_string(b->next_id());
  platform::PopupSpec spec;
  spec.window.label = label;
  spec.window.title = "Velbora Browser";
  spec.window.size = {plan.width, plan.height};
  spec.window.restore_state = false;
  spec.view.label = label;
  // The tab's user agent and its window's store (private or not) come with
  // the opener's web content, which the pop-up shares.
  // A pop-up stays on web pages: it never reaches a local file or one of
  // the program's pages.
  spec.view.hooks.navigation = [](const std::string&, const platform::NavigationRequest& r) {
    auto u = url::parse(r.url);
    if (!u || is_app_url(*u)) return Decision::Deny;
    const bool ok = u->scheme == "http" || u->scheme == "https" || u->scheme == "about" || u->scheme == "data" ||
                    u->scheme == "blob";
    return ok ? Decision::Allow : Decision::Deny;
  };
  return spec;
}

platform::PermissionAnswer on_tab_permission(App& app, const std::string& tab, platform::PermissionKind kind) {
  auto name = permission_kind_name(kind);
  if (!name) return platform::PermissionAnswer::Default;
  // The page that asks is the committed one: while another address loads,
  // the old page is still shown and must not get the new site's answer.
  const std::string address = app.view_url(tab).value_or("");
  const std::string site = site_of_url(address);
  if (site.empty()) return platform::PermissionAnswer::Deny;
  BrowserPtr b = browser_state(app);
  const Site record = site_record(*b, site);
  if (auto it = record.perms.find(*name); it != record.perms.end()) {
    if (it->second == "allow") return platform::PermissionAnswer::Allow;
    if (it->second == "deny") return platform::PermissionAnswer::Deny;
  }
  change_tab(*b, tab, [&](Tab& t, BrowserWindow&) { t.prompt = nlohmann::json{{"kind", *name}, {"site", site}}; });
  on_tab_changed(app, tab);
  return platform::PermissionAnswer::Deny;
}

void on_tab_page_load(App& app, const std::string& tab, platform::LoadEvent event, const std::string& url) {
  using platform::LoadEvent;
  BrowserPtr b = browser_state(app);
  auto u = url::parse(url);
  const bool web = u && (u->scheme == "http" || u->scheme == "https");
  if (event == LoadEvent::Started && web) start_progress_poll(app, tab);
  std::string title;
  bool is_private = true;
  bool known = false;
  change_tab(*b, tab, [&](Tab& t, BrowserWindow& w) {
    known = true;
    if (event == LoadEvent::Started) {
      // Only the tab's own page reports a start: a new page has no question
      // pending and its own counts.
      t.loading = true;
      t.prompt.reset();
      if (t.url != url) {
        t.ads = 0;
        t.trackers = 0;
      }
    }
    if (event == LoadEvent::Finished || event == LoadEvent::Failed) t.loading = false;
    if (!url.empty() && event != LoadEvent::Failed) t.url = url;
    if (u && internal_page_name(*u)) t.title.clear();
    title = t.title;
    is_private = w.is_private;
  });
  if (known && web) {
    // Load events come from the tab's own page only: what a script, a
    // refresh or a server started there is cleaned and upgraded now. The
    // view names such a load's address only from its redirects and its
    // commit on.
    check_page_load(app, tab, event, url);
    if (event == LoadEvent::Committed) offer_other_browser(*b, tab, *u);
  }
  if (known && event == LoadEvent::Finished && !is_private && web) record_history_visit(*b, url, title);
  on_tab_changed(app, tab);
  note_tab_load(app, tab, event);
}

void check_page_load(App& app, const std::string& tab, platform::LoadEvent event, const std::string& url) {
  if (event != platform::LoadEvent::Redirected && event != platform::LoadEvent::Committed) return;
  auto u = url::parse(url);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return;
  check_main_frame_load(app, *browser_state(app), tab, *u, url);
}

void on_tab_title_changed(App& app, const std::string& tab, const std::string& title) {
  BrowserPtr b = browser_state(app);
  std::string address;
  bool is_private = true;
  change_tab(*b, tab, [&](Tab& t, BrowserWindow& w) {
    t.title = title;
    address = t.url;
    is_private = w.is_private;
  });
  if (!is_private && address.starts_with("http")) {
    const bool changed = with_lock(b->history, [&](History& h) {
      for (auto it = h.visits.rbegin(); it != h.visits.rend(); ++it) {
        if (it->url != address) continue;
        it->title = title;
        return true;
      }
      return false;
    });
    if (changed) b->history_dirty.store(true);
  }
  on_tab_changed(app, tab);
}

void confirm_external_open(App&, const std::string& url) { show_external_question("", url, nullptr); }

void open_externally(App&, const std::string& address) { (void)platform::open_uri(address); }

}  // namespace vb::browser
