/*
 * Carries out what a browser window's chrome page asks for and sends the window's state back to
 * it. A command enters through `browser_chrome_command`, which turns the calling view's label into
 * a window label, sends "suggest" to a fetch thread and hands other operations to `chrome_ops` on
 * the main thread. `chrome_ops` picks a branch by name and, unless that branch answers by itself,
 * ends with `push_chrome_state`. Tab and window records are read and changed under the lock on
 * `b.windows`; view and window calls follow once it is released. Loads started here mark the tab
 * as loading first, then start a detached poller that feeds the progress bar.
 */
#include "browser/chrome_ops.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "browser/bookmark_tree.h"
#include "browser/browser_lists.h"
#include "browser/browser_opening.h"
#include "browser/browser_state_app.h"
#include "browser/browser_store.h"
#include "browser/browser_windows.h"
#include "browser/chrome_state.h"
#include "browser/input_resolution.h"
#include "browser/navigation_policy.h"
#include "browser/omnibox_suggest.h"
#include "browser/page_command.h"
#include "browser/page_fetch.h"
#include "browser/restore_hold.h"
#include "browser/suggest_fetch.h"
#include "browser/tab_rules.h"
#include "common/build_config.h"
#include "common/cookie_rules.h"
#include "common/cookies.h"
#include "common/encoding.h"
#include "common/http_client.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"

namespace vb::browser {
namespace {

using platform::App;
using nlohmann::json;
using Windows = std::map<std::string, BrowserWindow>;

// Compact output with non-ASCII text left as it is. Bytes that are not valid UTF-8 are replaced;
// with the library's default handler a broken page title would throw here.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Runs `f` on the tab's record while the windows lock is held, so `f` should only read or change
// that record. The result is empty when the window or the tab is gone. `f` has to return a value,
// since an optional of void does not exist.
template <class F>
auto with_tab(Browser& b, const std::string& tab, F&& f) -> std::optional<decltype(f(std::declval<Tab&>()))> {
  // The owning window follows from the tab's label alone, so only that window's tabs are searched.
  auto window = window_label_of_tab(tab);
  if (!window) return std::nullopt;
  return with_lock(b.windows, [&](Windows& ws) -> std::optional<decltype(f(std::declval<Tab&>()))> {
    auto it = ws.find(*window);
    if (it == ws.end()) return std::nullopt;
    for (auto& t : it->second.tabs)
      if (t.id == tab) return f(t);
    return std::nullopt;
  });
}

// Like `with_tab`, for a whole window and without a result: a window that is no longer in the map
// is passed over silently.
template <class F>
void with_window(Browser& b, const std::string& window, F&& f) {
  with_lock(b.windows, [&](Windows& ws) {
    if (auto it = ws.find(window); it != ws.end()) f(it->second);
  });
}

// Empty when the application has set no hook for it.
std::string lists_version() {
  if (auto& f = browser_app_hooks().lists_version) return f();
  return {};
}

void eval_in_webview(App& app, const std::string& view, const std::string& script) {
  if (app.has_view(view)) app.evaluate(view, script);
}

// Written off the main thread; the record is already changed in memory.
void save_later(BrowserPtr b, void (*save)(Browser&)) {
  // The task keeps its own `BrowserPtr`, as the caller has usually returned before the save runs.
  platform::spawn_blocking([b = std::move(b), save] { save(*b); });
}

// Removes the bookmark with this address if the tree has one, otherwise appends one to the "bar"
// folder, with the address standing in for an empty title. Addresses that do not start with "http"
// are ignored, and without a "bar" folder nothing is added.
void toggle_bookmark(BrowserPtr b, const std::string& address, const std::string& title) {
  if (!address.starts_with("http")) return;
  with_lock(b->bookmarks, [&](BookmarkTree& tree) {
    if (const Bookmark* found = find_bookmark_by_url(tree, address)) {
      // Copied first, because `found` points into the tree that the removal changes.
      const std::string id = found->id;
      remove_bookmark_by_id(tree, id);
    } else if (auto* bar = folder_children(tree, "bar")) {
      bar->push_back(Bookmark{new_bookmark_id(), title.empty() ? address : title, address, std::nullopt});
    }
  });
  save_later(std::move(b), save_bookmarks);
}

// Posts the report from a thread of its own, so a slow service does not hold up the main loop. The
// body is turned into text before the thread starts. A private window's report goes out without
// the service cookie.
void send_report(App& app, const json& body, bool is_private) {
  std::string text = dump(body);
  App* handle = &app;
  std::thread([handle, text = std::move(text), is_private] {
    std::optional<std::string> cookie;
    if (!is_private) {
      if (auto origin = url::parse(build::kServiceOrigin); origin && origin->host)
        cookie = service_cookie_header(cookies_for_url(*handle, origin->host_port()));
    }
    auto client = http_client();
    if (!client) return;
    CURL* c = client->get();
    const std::string address = std::string(build::kServiceOrigin) + "/v1/browser/report";
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    if (cookie) headers = curl_slist_append(headers, ("cookie: " + *cookie).c_str());
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer to the body. The text lives in the thread's closure and so
    // outlasts the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // Without a callback libcurl would print the answer to standard output. Returning the full
    // size tells it that all bytes were taken.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    (void)curl_easy_perform(c);  // the answer, and any failure, are of no interest
    // The list is not copied by libcurl either, so it is freed only once the transfer has ended.
    curl_slist_free_all(headers);
  }).detach();
}

// Asks GDK for the present state and keeps no flag, so a change made by the window manager is
// taken into account. A window not yet realized has no `GdkWindow` and counts as not fullscreen.
void toggle_fullscreen(App& app, const std::string& window) {
  GtkWindow* win = app.gtk_window(window);
  if (!win) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  if (full) gtk_window_unfullscreen(win);
  else gtk_window_fullscreen(win);
}

// The request comes from a page and brings no GDK button event, so the pointer's current root
// position is looked up and the drag begun as if with button 1. Without a window, seat or pointer
// nothing happens.
void start_drag(App& app, const std::string& window) {
  GtkWindow* win = app.gtk_window(window);
  GdkSeat* seat = win ? gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(win))) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
}

void print_view(App& app, const std::string& tab, const std::string& window) {
  WebKitWebView* web = app.web_view(tab);
  if (!web) return;
  // The new operation belongs to this function, which drops its reference after the dialog
  // returns.
  WebKitPrintOperation* op = webkit_print_operation_new(web);
  webkit_print_operation_run_dialog(op, app.gtk_window(window));
  g_object_unref(op);
}

void set_zoom(App& app, const std::string& tab, double zoom) {
  if (WebKitWebView* web = app.web_view(tab)) webkit_web_view_set_zoom_level(web, zoom);
}

// An unknown window counts as private, so a window closed in the meantime gets the stricter
// treatment: no cookie with a report, for example.
bool is_window_private(Browser& b, const std::string& window) {
  return with_lock(b.windows, [&](Windows& ws) {
    auto it = ws.find(window);
    return it == ws.end() || it->second.is_private;
  });
}

// Loads what was typed into the address field. Refused input and addresses for another program
// answer null at once, leaving the tab and the chrome state as they were; the latter first go to
// `confirm_external_open`.
Result<json> navigate(App& app, BrowserPtr b, const std::string& window, const std::optional<std::string>& tab,
                      const std::string& input) {
  if (!tab) return err("no tab");
  const InputOutcome r = resolve_input(*b, input);
  if (r.kind == InputOutcome::Kind::Refused) return json(nullptr);
  if (r.kind == InputOutcome::Kind::External) {
    confirm_external_open(app, r.address);
    return json(nullptr);
  }
  auto u = url::parse(r.address);
  if (!u) return err(u.error());
  // The grant is stored before the load begins, so it is already there when the program's page is
  // requested. A newer grant for the tab replaces the older one.
  if (internal_page_name(*u))
    with_lock(b->page_grants, [&](std::map<std::string, std::string>& g) { g[*tab] = u->href(); });
  if (u->scheme != "file") {
    // The order matters: the poller stops at the first round that finds `loading` false, so the
    // record must say true before it starts.
    begin_tab_load(*b, *tab, u->href());
    start_progress_poll(app, *tab);
    app.load_url(*tab, u->href());
    focus_view(app, *tab);
  } else if (auto path = path_of_file_url(u->href())) {
    // Typed by the user: that is the gesture a local file needs.
    open_path_when_ready(app, *path, *tab);
  }
  push_chrome_state(app, window);
  return json(nullptr);
}

// Stores the answer for the site when the kind is one of the listed ones, clears the tab's prompt
// and reloads the tab after a yes. "drm" is not in the list, so that answer is not remembered.
void answer_permission(App& app, BrowserPtr b, const std::string& window, const std::optional<std::string>& tab,
                       const json& args, bool* push) {
  static const std::set<std::string> kKinds = {"camera", "display", "microphone", "geolocation", "notifications"};
  const std::string site = arg_text(args, "site"), kind = arg_text(args, "kind");
  const bool allow = arg_bool(args, "allow");
  if (!site.empty() && kKinds.count(kind)) {
    with_lock(b->sites, [&](SiteMap& sites) { sites[site].perms[kind] = allow ? "allow" : "deny"; });
    save_later(b, save_sites);
  }
  std::optional<std::string> address;
  // Clears the prompt and reads the address in one visit, so both concern the same state of the
  // tab.
  if (tab) address = with_tab(*b, *tab, [](Tab& t) {
      t.prompt.reset();
      return t.url;
    });
  // For "drm" a yes opens the page's address through the platform, and only if it is http or
  // https. `on_tab_changed` has already pushed the cleared prompt, so `push` is set to false to
  // spare `chrome_ops` a second push.
  if (kind == "drm") {
    if (tab) on_tab_changed(app, *tab);
    if (allow && address && (address->starts_with("https://") || address->starts_with("http://")))
      (void)platform::open_uri(*address);
    *push = false;
    return;
  }
  if (allow && tab) reload_tab(app, *b, *tab);
  (void)window;
}

// Works only for a tab listed in `file_tabs`. PDF files go to their own hook; other files need
// both a yes from `is_document` and an `open_document` hook.
void open_in_docs(App& app, Browser& b, const std::optional<std::string>& tab) {
  if (!tab) return;
  auto path = with_lock(b.file_tabs, [&](std::map<std::string, std::string>& f) -> std::optional<std::string> {
    auto it = f.find(*tab);
    return it == f.end() ? std::nullopt : std::optional(it->second);
  });
  if (!path) return;
  const auto& hooks = browser_app_hooks();
  // The part after the last dot, in lower case: "/tmp/Report.PDF" gives "pdf". A path without a
  // dot gives an empty text.
  const auto dot = path->rfind('.');
  std::string ext = dot == std::string::npos ? "" : path->substr(dot + 1);
  // Taking `unsigned char` matters: `tolower` is undefined for the negative values a plain `char`
  // can have in non-ASCII names.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "pdf") {
    if (hooks.edit_pdf) hooks.edit_pdf(app, *path);
  } else if (hooks.is_document && hooks.is_document(*path) && hooks.open_document) {
    hooks.open_document(app, *path);
  }
}

// Pollers are detached and may outlive main(): the set they share is never
// destroyed.
std::mutex& polled_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Labels of the tabs that have a running poller. Touch it only with `polled_mutex` held, as
// pollers remove their entries from their own threads.
std::set<std::string>& polled_tabs() {
  static auto* s = new std::set<std::string>;
  return *s;
}

// Windows whose state waits for the open batches to close (main thread).
int push_batch_depth = 0;
// Being a set, it keeps a window once however often it was pushed during the batch.
std::set<std::string>& batched_pushes() {
  static auto* s = new std::set<std::string>;
  return *s;
}

}  // namespace

// Batches may nest: with two open, closing the inner one takes the depth from 2 to 1 and sends
// nothing; closing the outer one reaches 0 and sends.
ChromePushBatch::ChromePushBatch(App& app) : app_(app) { ++push_batch_depth; }

ChromePushBatch::~ChromePushBatch() {
  if (--push_batch_depth > 0) return;
  // The shared set is emptied before sending. `clear` is needed because a moved-from set has no
  // specified content. The depth is 0 by now, so these pushes go straight out.
  const std::set<std::string> windows = std::move(batched_pushes());
  batched_pushes().clear();
  for (const auto& w : windows) push_chrome_state(app_, w);
}

// Compares with the address committed in the view, not `Tab::url`, which `begin_tab_load` already
// sets to a page that is still on its way.
void reload_tab(App& app, Browser& b, const std::string& tab) {
  WebKitWebView* web = app.web_view(tab);
  if (!web) return;
  // A restored tab still holding its page loads it now.
  if (load_held_tab_now(app, tab)) return;
  // A reload asks for the committed address again: the grant names it.
  if (auto committed = app.view_url(tab); committed && internal_page_name(*committed))
    with_lock(b.page_grants, [&](std::map<std::string, std::string>& g) { g[tab] = *committed; });
  webkit_web_view_reload(web);
}

// Empty means the tab is gone, which the poller treats like a finished load.
std::optional<bool> tab_loading(Browser& b, const std::string& tab) {
  return with_tab(b, tab, [](Tab& t) { return t.loading; });
}

// Shows the new address at once, before the page commits, and drops the old page's title. The
// returned true only satisfies `with_tab`.
void begin_tab_load(Browser& b, const std::string& tab, const std::string& address) {
  with_tab(b, tab, [&](Tab& t) {
    t.url = address;
    t.own_load = address;
    t.title.clear();
    t.loading = true;
    return true;
  });
}

// Marks the session as changed before either early return, so a batched push or a window without a
// chrome view still counts.
void push_chrome_state(App& app, const std::string& window) {
  BrowserPtr b = browser_state(app);
  b->session_dirty.store(true);
  if (push_batch_depth > 0) {
    batched_pushes().insert(window);
    return;
  }
  const std::string chrome = chrome_label(window);
  if (!app.has_view(chrome)) return;
  // The script tests `window.__B` first, since the page may not have defined it yet; the "init"
  // operation gives the page the same state.
  app.evaluate(chrome, "window.__B&&window.__B.state(" + dump(chrome_state_json(*b, window)) + ");");
}

// The labels are copied out because `push_chrome_state` takes the windows lock again for each
// window.
void push_state_all(App& app) {
  BrowserPtr b = browser_state(app);
  const auto labels = with_lock(b->windows, [](Windows& ws) {
    std::vector<std::string> out;
    for (auto& [label, w] : ws) out.push_back(label);
    return out;
  });
  for (const auto& w : labels) push_chrome_state(app, w);
}

void on_tab_changed(App& app, const std::string& tab) {
  auto window = window_label_of_tab(tab);
  if (!window) return;
  push_chrome_state(app, *window);
  update_window_title(app, *window);
}

// At most one poller runs per tab: when the label is already in the set, the running poller serves
// the new load as well.
void start_progress_poll(App& app, const std::string& tab) {
  {
    std::lock_guard lock(polled_mutex());
    if (!polled_tabs().insert(tab).second) return;
  }
  App* handle = &app;
  BrowserPtr b = browser_state(app);
  std::thread([handle, b, tab] {
    const std::string chrome = chrome_label(window_label_of_tab(tab).value_or(""));
    // The bound ends polling for a page that never finishes: 50 ms plus 1199 waits of 150 ms is
    // about 180 seconds.
    for (int round = 0; round < 1200; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 50 : 150));
      const auto loading = tab_loading(*b, tab);
      // The bar knows two values, 0.5 while loading and 1 when done or when the tab is gone. The
      // exit test comes after the post, so the final 1 is still sent.
      const std::string script = "window.__B&&window.__B.progress(" + dump(json(tab)) + "," +
                                 (loading.value_or(false) ? "0.5" : "1") + ")";
      // Views belong to the main thread. The check for the chrome view is made there too, as the
      // window may close before the task runs.
      platform::post_to_main([handle, chrome, script] {
        if (handle->has_view(chrome)) handle->evaluate(chrome, script);
      });
      if (!loading || !*loading) break;
    }
    std::lock_guard lock(polled_mutex());
    polled_tabs().erase(tab);
  }).detach();
}

// Operations that need a tab do nothing when `target` finds none, yet the state is still pushed.
// "init", "navigate", "shields_info" and unknown names return from their branch and skip the final
// push.
Result<json> chrome_ops(App& app, const std::string& window, const std::string& op, const json& args) {
  BrowserPtr b = browser_state(app);
  const auto target = [&] { return op_target_tab(*b, window, args); };
  bool push = true;
  if (op == "init") {
    return chrome_state_json(*b, window);
  } else if (op == "set") {
    update_settings(app, args);
  } else if (op == "site_set") {
    update_site(app, args);
  } else if (op == "devtools" || op == "copy") {
    // Developer tools are not offered.
  } else if (op == "new_tab") {
    open_tab_for_user(app, window, arg_optional_text(args, "url"), true);
  } else if (op == "new_window") {
    if (auto& f = browser_app_hooks().new_window) f(app, arg_bool(args, "private"), arg_optional_text(args, "url"));
  } else if (op == "open_page") {
    // The page name comes from the caller, so only names in this list are made into an address.
    static const std::set<std::string> kPages = {"newtab", "history", "bookmarks", "downloads", "settings", "source"};
    const std::string page = arg_text(args, "page");
    if (kPages.count(page)) create_tab(app, window, own_page_address(page), true);
  } else if (op == "activate") {
    if (auto t = target()) activate_tab(app, window, *t);
  } else if (op == "activate_index") {
    // Only the id is picked under the lock; the activation follows after its release.
    auto chosen = with_lock(b->windows, [&](Windows& ws) -> std::optional<std::string> {
      auto it = ws.find(window);
      if (it == ws.end()) return std::nullopt;
      auto i = index_to_activate(arg_index(args), it->second.tabs.size());
      return i ? std::optional(it->second.tabs[*i].id) : std::nullopt;
    });
    if (chosen) activate_tab(app, window, *chosen);
  } else if (op == "close_tab") {
    if (auto t = target()) remove_tab(app, window, *t);
  } else if (op == "close_others") {
    if (auto t = target()) {
      // The ids are collected first, so the closing loop does not walk a list that is being
      // changed. The kept tab is activated last, in case the active one was closed.
      auto doomed = with_lock(b->windows, [&](Windows& ws) {
        auto it = ws.find(window);
        return it == ws.end() ? std::vector<std::string>{} : tabs_to_close_others(it->second.tabs, *t);
      });
      for (const auto& d : doomed) remove_tab(app, window, d);
      activate_tab(app, window, *t);
    }
  } else if (op == "reopen") {
    reopen_closed_tab(app, window);
  } else if (op == "pin" || op == "move") {
    const std::string id = arg_text(args, "id");
    with_window(*b, window, [&](BrowserWindow& w) {
      if (op == "pin") pin_tab(w.tabs, id);
      else move_tab(w.tabs, id, arg_to(args));
    });
  } else if (op == "back" || op == "forward" || op == "stop" || op == "find_clear") {
    // The keys match the four names tested above, so `at` always finds a script. A new name needs
    // an entry here too.
    static const std::map<std::string, std::string> kScripts = {{"back", "history.back()"},
                                                                {"forward", "history.forward()"},
                                                                {"stop", "window.stop()"},
                                                                {"find_clear", "window.getSelection().removeAllRanges()"}};
    if (auto t = target()) eval_in_webview(app, *t, kScripts.at(op));
  } else if (op == "reload") {
    if (auto t = target()) reload_tab(app, *b, *t);
  } else if (op == "print") {
    if (auto t = target()) print_view(app, *t, window);
  } else if (op == "zoom") {
    if (auto t = target()) {
      const double delta = arg_number(args, "delta").value_or(0);
      // The new zoom is stored and returned in one step under the lock, then applied to the view.
      auto z = with_tab(*b, *t, [&](Tab& tab) { return tab.zoom = next_zoom(tab.zoom, delta); });
      set_zoom(app, *t, z.value_or(1.0));
    }
  } else if (op == "find") {
    if (auto t = target()) eval_in_webview(app, *t, find_script(arg_text(args, "q"), arg_bool(args, "back")));
  } else if (op == "navigate") {
    return navigate(app, b, window, target(), arg_text(args, "input"));
  } else if (op == "view_source") {
    if (auto t = target()) {
      const std::string address = tab_url(*b, *t).value_or("");
      if (address.starts_with("http"))
        create_tab(app, window, own_page_address("source") + "?u=" + percent_encode(address), true);
    }
  } else if (op == "layout") {
    // The height goes into the record before `layout_tabs`, which is given only the window's
    // label.
    const double h = chrome_height_from(args);
    with_window(*b, window, [&](BrowserWindow& w) { w.chrome_height = h; });
    layout_tabs(app, window);
  } else if (op == "overlay") {
    const bool open = arg_bool(args, "open");
    with_window(*b, window, [&](BrowserWindow& w) { w.overlay_open = open; });
    if (open) raise_chrome(app, window);
    layout_tabs(app, window);
  } else if (op == "drag") {
    start_drag(app, window);
  } else if (op == "minimize") {
    if (GtkWindow* win = app.gtk_window(window)) gtk_window_iconify(win);
  } else if (op == "fullscreen") {
    toggle_fullscreen(app, window);
  } else if (op == "bookmark_toggle") {
    toggle_bookmark(b, arg_text(args, "url"), arg_text(args, "title"));
  } else if (op == "perm_answer") {
    answer_permission(app, b, window, target(), args, &push);
  } else if (op == "open_in_docs") {
    open_in_docs(app, *b, target());
  } else if (op == "shields_info") {
    auto t = target();
    std::optional<Tab> tab;
    // A copy of the tab, so that `shields_summary` can look into other collections without the
    // windows lock held.
    if (t) tab = with_tab(*b, *t, [](Tab& x) { return x; });
    return shields_summary(*b, arg_text(args, "site"), tab ? &*tab : nullptr, lists_version());
  } else if (op == "report") {
    send_report(app, site_report_body(*b, arg_text(args, "site"), arg_text(args, "note"), lists_version()),
                is_window_private(*b, window));
  } else {
    return err("unknown op " + op);
  }
  if (push) push_chrome_state(app, window);
  return json(nullptr);
}

// Both the view's label and the page it shows must fit, so a chrome view showing another page is
// refused. The window keeps the number: "bchrome-3" gives "browser-3".
Result<std::string> check_chrome_caller(const Caller& caller) {
  constexpr std::string_view kPrefix = "bchrome-";
  if (!caller.webview_label.starts_with(kPrefix)) return err("forbidden");
  auto u = url::parse(caller.url);
  if (!u || !is_app_url(*u) || u->pathname() != "/browser/chrome.html") return err("forbidden");
  return "browser-" + caller.webview_label.substr(kPrefix.size());
}

Result<json> browser_chrome_command(App& app, const Caller& caller, const BrowserOpArgs& a,
                                    std::chrono::milliseconds deadline) {
  auto window = check_chrome_caller(caller);
  if (!window) return err(window.error());
  const json args = a.args.value_or(json(nullptr));
  if (a.op == "suggest") {
    // The suggestions may wait for the service (within their limit): on the
    // fetch threads, holding up neither the main thread nor a task worker.
    BrowserPtr b = browser_state(app);
    // The closure holds copies of the query and the window label, because it runs on another
    // thread after this function may have returned.
    return answer_from<json>(
        caller.answer_slot, spawn_browser_fetch, [b, q = arg_text(args, "q"), w = *window]() -> Result<json> {
          SuggestSources sources;
          sources.site_list = [] { return cached_site_list(browser_app_hooks().site_list_file); };
          sources.fetch = service_suggest_fetch();
          return omnibox_suggest(*b, q, is_window_private(*b, w), sources);
        });
  }
  App* handle = &app;
  auto answer = platform::call_on_main<Result<json>>(
      [handle, w = *window, op = a.op, args]() -> Result<json> {
        try {
          return chrome_ops(*handle, w, op, args);
        } catch (const std::exception&) {
          return err("timeout");  // the operation ended without an answer
        }
      },
      deadline);
  // "timeout" stands for no answer within the deadline. Otherwise the operation's own result is
  // passed on, errors included.
  if (!answer) return err("timeout");
  return std::move(*answer);
}

// The stored body keeps a plain pointer, so `app` must outlive the use of the command. No deadline
// is passed, so the default of ten seconds applies.
void install_browser_commands(App& app) {
  App* handle = &app;
  command_bodies().browser_chrome = [handle](const Caller& caller, const BrowserOpArgs& a) {
    return browser_chrome_command(*handle, caller, a);
  };
  install_page_command(app);
}

}  // namespace vb::browser
