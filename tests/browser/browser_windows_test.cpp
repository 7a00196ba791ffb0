// Browser windows, their tabs and the chrome page's command, for real under
// the test desktop: the chrome page of dist/ calls the command through the
// real permission table and dispatcher; pages come from the stand-in.
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/chrome_state.h"
#include "browser/navigation_policy.h"
#include "browser/tab_rules.h"
#include "common/build_config.h"
#include "main/app_config.h"
#include "main/setup.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "support/main_loop_wait.h"
#include "support/page_script.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;
namespace br = vb::browser;

// Counts the starts of the shields updater over the whole run, not per test, because the App and
// its hooks are shared.
int shields_starts = 0;

// Built on first use and never deleted, so all tests here share one App, one browser state and one
// id counter. A test that leaves a window open or uses up ids therefore affects those after it.
App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.browsertest"});
    a->attach();
    // The thread that first calls app() becomes the main thread, so that call must come from the
    // thread that runs the tests and their main loop.
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->set_command_check([](const vb::ipc::Invocation& inv) {
      return vb::command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(vb::invoke_handler);
    vb::set_async_runner([](std::function<void()> f) { vb::platform::spawn_task(std::move(f)); });
    br::install_browser_commands(*a);
    // The test's own start_shields is set after this call, so that nothing the call installs can
    // replace the counter.
    vb::connect_browser_hooks();
    // The real updater would compile the installed lists on a thread for
    // the whole run; here it is enough to see it started once.
    br::browser_app_hooks().start_shields = [](App&) { ++shields_starts; };
    a->on_window_event([a](const std::string& w, vb::platform::WindowEvent& e) { vb::handle_window_event(*a, w, e); });
    return a;
  }();
  return *a;
}

br::Browser& browser() { return *br::browser_state(app()); }

// Runs `body` as an async function in the page; its value.
json js(const std::string& view, const std::string& body) {
  // A failed script gives a text instead of ending the test. It does not equal the value a test
  // expects, so the comparison fails and can print the reason.
  auto r = vb::test::call_page_function(app().web_view(view), body, 30s);
  return r ? *r : json("script failed: " + r.error());
}

// The chrome page has run its script and can call commands.
bool chrome_ready(const std::string& window) {
  const std::string chrome = br::chrome_label(window);
  return vb::test::wait_until(
      [&] {
        // The address is asked for first, and without one no script is run. Both page objects must
        // exist: tests replace functions on __B, and calls go through __VELBORA_IPC__.
        return app().view_url(chrome).has_value() &&
               js(chrome, "return typeof window.__B === 'object' && !!window.__VELBORA_IPC__;") == json(true);
      },
      30s);
}

// A call of the command from the chrome page: {"ok": value} or {"error": text}.
json call_from(const std::string& view, const std::string& op, const json& args = json::object()) {
  // Name and arguments are written into the script as JSON, which quotes them correctly for
  // JavaScript. A rejected call is caught in the page, so a refusal comes back as a value: op
  // "frob" gives {"error": "unknown op frob"}.
  return js(view, "try { return {ok: await window.__VELBORA_IPC__.invoke('browser_chrome', {op: " +
                      json(op).dump() + ", args: " + args.dump() + "})}; } catch (e) { return {error: String(e)}; }");
}
json op(const std::string& window, const std::string& name, const json& args = json::object()) {
  return call_from(br::chrome_label(window), name, args);
}

// Waits for the chrome page, because an op sent before its script has run would fail. The function
// returns a value, so it can use only EXPECT, not ASSERT; if no window was made it records the
// failure and returns an empty label.
std::string open_window(bool is_private = false, std::optional<std::string> address = "about:blank") {
  auto label = br::create_browser_window(app(), is_private, std::move(address));
  EXPECT_TRUE(label);
  if (!label) return "";
  EXPECT_TRUE(chrome_ready(*label)) << *label;
  return *label;
}

// Accepts a window that is already gone, and runs the main loop until the App no longer knows it,
// so that the next step does not meet a half-closed window.
void close_window(const std::string& window) {
  if (app().has_window(window)) app().destroy(window);
  vb::test::wait_until([&] { return !app().has_window(window); }, 30s);
}

// The record is copied inside with(), so the caller holds nothing that points into the map. Each
// call takes a new copy, which is why the waits call it again on every turn.
std::optional<br::BrowserWindow> record(const std::string& window) {
  return browser().windows.with([&](auto& ws) -> std::optional<br::BrowserWindow> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    return it->second;
  });
}

// A pinned tab gets a "*" after its id, so one comparison checks order and pinning together. A
// window without a record gives an empty list.
std::vector<std::string> tab_ids(const std::string& window) {
  std::vector<std::string> out;
  if (auto w = record(window))
    for (const auto& t : w->tabs) out.push_back(t.id + (t.pinned ? "*" : ""));
  return out;
}

// An unknown window and a window without an active tab both give an empty text.
std::string active_of(const std::string& window) {
  auto w = record(window);
  return w && w->active ? *w->active : "";
}

// The view's place in its window (overlay children sit in windows of their own).
GtkAllocation allocation(const std::string& view) {
  GtkAllocation a{};
  WebKitWebView* web = app().web_view(view);
  if (!web) return a;
  gtk_widget_get_allocation(GTK_WIDGET(web), &a);
  // The allocation's own x and y are overwritten with the view's place in the whole window, which
  // still includes the menu bar.
  gtk_widget_translate_coordinates(GTK_WIDGET(web), gtk_widget_get_toplevel(GTK_WIDGET(web)), 0, 0, &a.x, &a.y);
  // Measured from the top of the content area, below the menu bar.
  if (auto window = app().window_of(view)) {
    int width = 0, height = 0;
    gtk_window_get_size(app().gtk_window(*window), &width, &height);
    // The window's height less the content's height is the menu bar. With a window of 390 and a
    // content of 360 the bar is 30, so a view found at 114 is reported at 84. The steps can then
    // use numbers that do not depend on the theme.
    a.y -= height - app().inner_size(*window)->height;
  }
  return a;
}

// GTK gives out new sizes only when the main loop runs, so the place is polled rather than read
// once after an op. The width is not compared.
bool allocated(const std::string& view, int y, int height) {
  return vb::test::wait_until(
      [&] {
        const GtkAllocation a = allocation(view);
        return a.y == y && a.height == height;
      },
      30s);
}

// The cookies a view's store would send to the address.
std::vector<std::string> cookies_of(WebKitWebView* view, const std::string& address) {
  struct Read {
    bool done = false;
    std::vector<std::string> names;
  } read;
  // The manager belongs to the view's own data store, so two views give different answers exactly
  // when their stores differ. The cookie tests rest on this.
  WebKitCookieManager* mgr =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
  webkit_cookie_manager_get_cookies(
      mgr, address.c_str(), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Read*>(data);
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          r->names.push_back(std::string(soup_cookie_get_name(c)) + "=" + soup_cookie_get_value(c));
        }
        // The finish call hands over the list together with its cookies, so both are freed here,
        // after the names and values were copied into strings.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        r->done = true;
      },
      &read);
  // The answer arrives through the main loop, so the wait has to run the loop; only sleeping would
  // never see `done` set.
  vb::test::wait_until([&] { return read.done; }, 30s);
  return read.names;
}

// The pair must match in full, as in "p=secret". The same name with another value does not count.
bool has_cookie(WebKitWebView* view, const std::string& address, const std::string& pair) {
  auto all = cookies_of(view, address);
  return std::find(all.begin(), all.end(), pair) != all.end();
}

// The program's main window, signed in with a session cookie.
void signed_in_main_window() {
  // The window is made once and left open for the later tests that call this; the cookie is added
  // on each call.
  if (!app().has_window("main")) {
    vb::platform::WindowOptions w;
    w.label = "main";
    w.visible = false;
    vb::platform::ViewOptions v;
    v.label = "main";
    v.url = "about:blank";
    ASSERT_TRUE(app().create_window(w, v));
  }
  WebKitWebView* main = app().web_view("main");
  const std::string host = std::string(vb::build::kServiceOrigin).substr(8);
  SoupCookie* c = soup_cookie_new("qor_session", "s1", host.c_str(), "/", 3600);
  // A secure cookie is sent over https only, which fits the https origin the host was cut from.
  soup_cookie_set_secure(c, TRUE);
  bool done = false;
  webkit_cookie_manager_add_cookie(
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(main)), c, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer flag) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
        *static_cast<bool*>(flag) = true;
      },
      &done);
  // The add call does not take ownership of the cookie, so it is freed here and not in the
  // callback.
  soup_cookie_free(c);
  ASSERT_TRUE(vb::test::wait_until([&] { return done; }, 30s));
}

// Gives nothing both when the request was noted without headers and when this one is missing. The
// name is looked up exactly as written, and the tests ask in lower case.
std::optional<std::string> header(const json& entry, const std::string& name) {
  auto h = entry.find("headers");
  if (h == entry.end() || !h->contains(name)) return std::nullopt;
  return (*h)[name].get<std::string>();
}

// ---------------------------------------------------------------------------

TEST(BrowserLabels, OneCounterForWindowsAndTabs) {
  // The exact labels need a counter nobody has used, so this must be the first test in the process
  // to open a window. The first window takes 1 and its tab 2, the second takes 3 and 4. A tab's
  // label holds its window's number and then its own, and the chrome view reuses the window's
  // number.
  const std::string first = open_window();
  EXPECT_EQ(first, "browser-1");
  EXPECT_TRUE(app().has_view("bchrome-1"));
  EXPECT_EQ(tab_ids(first), std::vector<std::string>{"btab-1-2"});
  const std::string second = open_window(true);
  EXPECT_EQ(second, "browser-3");
  EXPECT_EQ(tab_ids(second), std::vector<std::string>{"btab-3-4"});
  EXPECT_EQ(shields_starts, 1);  // once, with the first window
  GtkWindow* win = app().gtk_window(second);
  EXPECT_STREQ(gtk_window_get_title(win), "Velbora Browser — Private");
  EXPECT_EQ(json(op(second, "init")["ok"]["private"]), json(true));
  close_window(first);
  close_window(second);
  EXPECT_FALSE(record(first));
  // A closed window has no state left to show, so asking for it gives an empty object and not an
  // error.
  EXPECT_EQ(br::chrome_state_json(browser(), first), json::object());
}

TEST(BrowserWindows, LayoutFollowsTheChromeHeightAndTheOverlay) {
  const std::string w = open_window();
  // A content area 360 high, below the menu bar.
  int width = 0, height = 0;
  gtk_window_get_size(app().gtk_window(w), &width, &height);
  // The size given to GTK includes the menu bar, so the bar's height, the difference between the
  // two heights, is added to the 360 wanted for the content.
  gtk_window_resize(app().gtk_window(w), 900, 360 + height - app().inner_size(w)->height);
  ASSERT_TRUE(vb::test::wait_until([&] { return br::window_logical_size(app(), w).height == 360; }, 30s));
  const std::string tab = active_of(w), chrome = br::chrome_label(w);
  // The chrome page reports the height of its strip itself.
  // Once its fonts are in, the strip keeps its height.
  const json bar_h = js(chrome,
                        "await document.fonts.ready;"
                        "await new Promise(function (r) { requestAnimationFrame(function () {"
                        "  requestAnimationFrame(r); }); });"
                        "return Math.ceil(document.getElementById('bar').getBoundingClientRect().height);");
  // js() gives a text when the script fails, and reading that as an int would throw. Stopping here
  // shows the text instead.
  ASSERT_TRUE(bar_h.is_number_integer()) << bar_h;
  const int h = bar_h.get<int>();
  // The page reports its strip again whenever the strip's own layout
  // changes, which a taller chrome view may cause: hold the strip at the
  // height it has, so that the steps below are the only reports.
  ASSERT_EQ(js(chrome, "const b = document.getElementById('bar'); b.style.height = '" + std::to_string(h) +
                           "px'; b.style.flex = 'none'; return true;"),
            json(true));
  ASSERT_TRUE(vb::test::wait_until([&] { return record(w)->chrome_height == h; }, 30s));
  ASSERT_TRUE(allocated(tab, h, 360 - h)) << allocation(tab).y << " " << allocation(tab).height << " window "
                                          << br::window_logical_size(app(), w).height;
  // The steps build on each other. In a content of 360, a chrome of 260 leaves 100 for the tab. A
  // height of 20 is raised to 40 and leaves 320, and a missing one becomes 84 and leaves 276.
  // Opening the overlay stretches the chrome to 360 but keeps the stored 84, which is how closing
  // it finds the old height again.
  struct Step {
    const char* op;
    json args;
    int chrome_h, tab_y, tab_h;
    double stored;
  } steps[] = {
      {"layout", {{"h", 260}}, 260, 260, 100, 260},
      {"layout", {{"h", 20}}, 40, 40, 320, 40},
      {"layout", json::object(), 84, 84, 276, 84},
      {"overlay", {{"open", true}}, 360, 84, 276, 84},   // the chrome covers the window; tabs keep their place
      {"overlay", {{"open", false}}, 84, 84, 276, 84},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(op(w, s.op, s.args), (json{{"ok", nullptr}})) << s.op << s.args;
    EXPECT_TRUE(allocated(chrome, 0, s.chrome_h)) << s.op << s.args << " chrome " << allocation(chrome).height;
    EXPECT_TRUE(allocated(tab, s.tab_y, s.tab_h)) << s.op << s.args << " tab " << allocation(tab).height;
    EXPECT_EQ(record(w)->chrome_height, s.stored);
  }
  close_window(w);
}

TEST(BrowserWindows, ChromeOpsOnTabs) {
  const std::string w = open_window();
  const std::string a = active_of(w);
  // Each new tab goes to the end and becomes the active one, so after two of them the order is a,
  // b, c with c active.
  ASSERT_EQ(op(w, "new_tab", {{"url", "about:blank"}}), (json{{"ok", nullptr}}));
  ASSERT_EQ(op(w, "new_tab", {{"url", "about:blank"}}), (json{{"ok", nullptr}}));
  auto ids = tab_ids(w);
  ASSERT_EQ(ids.size(), 3u);
  const std::string b = ids[1], c = ids[2];
  EXPECT_EQ(active_of(w), c);

  // Zoom steps on the active tab, applied to its view.
  struct Zoom {
    // Every delta is added to the result of the step before. 1.0 and 0.1 give 1.1; taking 1 away
    // would give 0.1, which is raised to 0.3; a delta of 0 resets to 1.0 instead of changing
    // nothing; 0.5 then gives 1.5.
    double delta, expected;
  } zooms[] = {{0.1, 1.1}, {-1, 0.3}, {0, 1.0}, {0.5, 1.5}};
  for (const auto& z : zooms) {
    op(w, "zoom", {{"delta", z.delta}});
    auto tab = record(w)->tabs[2];
    EXPECT_DOUBLE_EQ(tab.zoom, z.expected) << z.delta;
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(app().web_view(c)), z.expected) << z.delta;
  }
  EXPECT_EQ(op(w, "init")["ok"]["tabs"][2]["zoom"], 1.5);

  // Pinning moves c to the front, and the same op again unpins it but leaves it there. Places out
  // of range are pulled in: 99 means last and -1 means first. For activate_index, -1 is the last
  // tab, while index 3, one past the end, leaves c active.
  struct Step {
    const char* op;
    json args;
    std::vector<std::string> order;
    std::string active;
  } steps[] = {
      {"pin", {{"id", c}}, {c + "*", a, b}, c},
      {"pin", {{"id", c}}, {c, a, b}, c},
      {"move", {{"id", c}, {"to", 99}}, {a, b, c}, c},
      {"move", {{"id", b}, {"to", -1}}, {b, a, c}, c},
      {"activate_index", {{"i", 0}}, {b, a, c}, b},
      {"activate_index", {{"i", -1}}, {b, a, c}, c},
      {"activate_index", {{"i", 3}}, {b, a, c}, c},
      {"activate", {{"id", a}}, {b, a, c}, a},
      {"activate", {{"id", "btab-999-1"}}, {b, a, c}, a},
  };
  for (const auto& s : steps) {
    // An op that finds nothing to do, such as activating an id that does not exist, still answers
    // ok with null, so only order and active tab show that nothing changed.
    EXPECT_EQ(op(w, s.op, s.args), (json{{"ok", nullptr}})) << s.op << s.args;
    EXPECT_EQ(tab_ids(w), s.order) << s.op << s.args;
    EXPECT_EQ(active_of(w), s.active) << s.op << s.args;
  }
  // Only the active tab's view is shown.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app().web_view(a))));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app().web_view(b))));
  EXPECT_EQ(op(w, "frob"), (json{{"error", "unknown op frob"}}));
  // A query of blanks alone is answered with no items and no inline completion.
  EXPECT_EQ(op(w, "suggest", {{"q", "  "}}), (json{{"ok", {{"inline", nullptr}, {"items", json::array()}}}}));
  close_window(w);
}

// Runs once for a normal and once for a private window. The tab's record takes the page title in
// both, but the private window's own title stays the same, so the page's name does not appear
// there.
TEST(BrowserWindows, NavigationFeedsTitleProgressAndFocus) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.set_route({{"path", "/titled"},
                                  {"host", "site-b.test"},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body", "<title>Hello</title><p>hi</p>"}}));
  struct Case {
    bool is_private;
    const char* title;
  } cases[] = {{false, "Hello — Velbora Browser"}, {true, "Velbora Browser — Private"}};
  for (const auto& c : cases) {
    const std::string w = open_window(c.is_private);
    const std::string chrome = br::chrome_label(w);
    // A tab without an address shows the new-tab page with the address field focused.
    ASSERT_EQ(op(w, "new_tab"), (json{{"ok", nullptr}}));
    EXPECT_EQ(record(w)->tabs.back().url, "vbapp://localhost/browser/newtab.html");
    EXPECT_TRUE(vb::test::wait_until(
        [&] {
          return js(chrome, "return document.activeElement ? document.activeElement.id : '';") == json("url");
        },
        30s));
    // Wraps the page's progress function: each value is noted and then passed on with its id, so
    // the page still works as before. It has to be in place before the navigation, or early values
    // would be missed.
    ASSERT_EQ(js(chrome, "window.__seen = []; var p = window.__B.progress;"
                         "window.__B.progress = function (id, v) { window.__seen.push(v); p(id, v); }; return 1;"),
              json(1));
    // The input has no scheme; the state read further down shows that https was put in front. The
    // page loads in tab 1, because tab 0 is the about:blank tab the window opened with.
    EXPECT_EQ(op(w, "navigate", {{"input", "site-b.test/titled"}}), (json{{"ok", nullptr}}));
    EXPECT_TRUE(vb::test::wait_until([&] { return record(w)->tabs[1].title == "Hello"; }, 30s));
    EXPECT_TRUE(vb::test::wait_until(
        [&] { return std::string(gtk_window_get_title(app().gtk_window(w))) == c.title; }, 30s))
        << gtk_window_get_title(app().gtk_window(w));
    // The last progress a finished load sends is 1.
    EXPECT_TRUE(vb::test::wait_until(
        [&] { return js(chrome, "return window.__seen[window.__seen.length - 1];") == json(1); }, 30s));
    const json state = op(w, "init")["ok"];
    EXPECT_EQ(state["tabs"][1]["url"], "https://site-b.test/titled");
    EXPECT_EQ(state["tabs"][1]["title"], "Hello");
    EXPECT_EQ(state["site"], "site-b.test");
    // Only the answer to an input with a space is checked. The window closes straight after,
    // without waiting for a page.
    EXPECT_EQ(op(w, "navigate", {{"input", "two words"}}), (json{{"ok", nullptr}}));
    close_window(w);
  }
}

TEST(BrowserWindows, ClosingPicksTheNeighbourAndReopens) {
  const std::string w = open_window(false, "https://site-a.test/0");
  for (int i = 1; i < 4; ++i) op(w, "new_tab", {{"url", "https://site-a.test/" + std::to_string(i)}});
  auto ids = tab_ids(w);
  ASSERT_EQ(ids.size(), 4u);
  struct Step {
    // Each step goes on with the tabs the one before left. Four tabs become three, two and one,
    // and `ids` keeps the labels from the start so that closed tabs can still be named.
    std::string activate, close;
    std::vector<std::string> left;
    std::string active;
  } steps[] = {
      {ids[1], ids[1], {ids[0], ids[2], ids[3]}, ids[2]},  // active in the middle: its right neighbour
      {ids[3], ids[3], {ids[0], ids[2]}, ids[2]},          // active last: its left neighbour
      {ids[2], ids[0], {ids[2]}, ids[2]},                  // another tab: the active one stays
  };
  for (const auto& s : steps) {
    op(w, "activate", {{"id", s.activate}});
    op(w, "close_tab", {{"id", s.close}});
    EXPECT_EQ(tab_ids(w), s.left) << s.close;
    EXPECT_EQ(active_of(w), s.active) << s.close;
    EXPECT_FALSE(app().has_view(s.close));
  }
  EXPECT_EQ(op(w, "init")["ok"]["closed"], true);
  // The newest closed tab comes back at its old place.
  EXPECT_EQ(op(w, "reopen"), (json{{"ok", nullptr}}));
  // The tab closed last was the one for "/0", which stood first, so it must be first again and
  // active. It is recognised by its address, and its id is read anew from the record.
  auto now = record(w)->tabs;
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].url, "https://site-a.test/0");
  EXPECT_EQ(active_of(w), now[0].id);
  // Closing the last tabs closes the window.
  op(w, "close_tab", {{"id", now[0].id}});
  op(w, "close_tab", {{"id", now[1].id}});
  // The window goes away through the main loop some time after the last tab is closed, so this
  // waits instead of checking at once.
  EXPECT_TRUE(vb::test::wait_until([&] { return !app().has_window(w); }, 30s));
  EXPECT_FALSE(record(w));
}

TEST(BrowserWindows, OnlyTheChromePageMayCall) {
  const std::string w = open_window();
  const std::string tab = active_of(w);
  const std::string chrome_url = "vbapp://localhost/browser/chrome.html?private=0";
  // A tab never shows the chrome page: the navigation policy refuses it,
  // with or without a click.
  for (bool click : {false, true})
    EXPECT_EQ(br::navigation_policy(app(), tab, {chrome_url, click}), vb::platform::Decision::Deny);
  // The command itself refuses such a caller too, whatever lets it through.
  vb::Caller caller{tab, w, chrome_url};
  auto answer = br::browser_chrome_command(app(), caller, vb::BrowserOpArgs{"init", json::object()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "forbidden");
  // Now the label is right and the address wrong: first another page of the program, then the
  // chrome page's path on a web origin. Both the path and the origin have to match.
  for (const char* address : {"vbapp://localhost/browser/newtab.html", "https://velbora.com/browser/chrome.html"}) {
    auto other = br::browser_chrome_command(app(), vb::Caller{br::chrome_label(w), w, address},
                                            vb::BrowserOpArgs{"init", json::object()});
    EXPECT_EQ(other ? std::string("accepted") : other.error(), "forbidden") << address;
  }
  // An extra query parameter does no harm, so the address is not compared as a whole text.
  auto accepted = br::browser_chrome_command(app(), vb::Caller{br::chrome_label(w), w, chrome_url + "&x=1"},
                                             vb::BrowserOpArgs{"init", json::object()});
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["active"], tab);
  close_window(w);
}

TEST(BrowserWindows, ABlockedMainThreadAnswersTimeout) {
  const std::string w = open_window();
  // The caller is put together before the thread starts, so that nothing but the command itself
  // runs over there.
  const vb::Caller caller{br::chrome_label(w), w, "vbapp://localhost/browser/chrome.html?private=0"};
  // The main thread waits for the command's answer and runs nothing else meanwhile.
  auto answer = std::async(std::launch::async, [&] {
    // std::launch::async is needed for a real second thread. A deferred call would run inside
    // get(), on the main thread, and nothing would be blocked.
    return br::browser_chrome_command(app(), caller, vb::BrowserOpArgs{"init", json::object()});
  });
  // get() holds the main thread without running its loop, so the work the command hands over
  // cannot start. The command has to give up by itself, or this line would never return.
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "timeout");
  vb::test::wait_until([] { return false; }, 200ms);  // let the late task run and drop its answer
  close_window(w);
}

TEST(BrowserCookies, PrivateCookiesStayInTheirWindow) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.set_route({{"path", "/set"},
                                  {"host", "site-a.test"},
                                  {"headers", {{"content-type", "text/html"},
                                               {"set-cookie", "p=secret; Secure; SameSite=None; Path=/"}}},
                                  {"body", "<p>set</p>"}}));
  ASSERT_TRUE(stand_in.set_route(
      {{"path", "/page"}, {"host", "site-a.test"}, {"headers", {{"content-type", "text/html"}}}, {"body", "<p>hi</p>"}}));
  // Taken before the window opens, so that the wait below accepts only requests made after this
  // point and not ones from an earlier test.
  const long since = stand_in.last_seq();
  const std::string priv = open_window(true, "https://site-a.test/set");
  const std::string priv_tab = active_of(priv);
  ASSERT_TRUE(stand_in.wait_for_request([](const json& e) { return e["path"] == "/set"; }, 20s, since));
  // Seeing the request is not enough: the cookie comes with the response and reaches the store
  // later. Without this wait the checks for its absence elsewhere could pass before it existed at
  // all.
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return has_cookie(app().web_view(priv_tab), "https://site-a.test/", "p=secret"); }, 30s));
  // The private window's chrome shares its store.
  EXPECT_EQ(webkit_web_view_get_website_data_manager(app().web_view(br::chrome_label(priv))),
            webkit_web_view_get_website_data_manager(app().web_view(priv_tab)));

  const long before = stand_in.last_seq();
  const std::string normal = open_window(false, "https://site-a.test/page");
  auto seen = stand_in.wait_for_request([](const json& e) { return e["path"] == "/page"; }, 20s, before);
  ASSERT_TRUE(seen);
  // A request without a cookie header counts as an empty text, so it passes as well; only a header
  // that holds the pair fails.
  EXPECT_EQ(header(*seen, "cookie").value_or("").find("p=secret"), std::string::npos);
  EXPECT_FALSE(has_cookie(app().web_view(active_of(normal)), "https://site-a.test/", "p=secret"));
  EXPECT_FALSE(has_cookie(app().web_view(br::chrome_label(normal)), "https://site-a.test/", "p=secret"));
  // A second private window has a store of its own.
  const std::string other = open_window(true);
  EXPECT_FALSE(has_cookie(app().web_view(active_of(other)), "https://site-a.test/", "p=secret"));
  close_window(priv);
  close_window(normal);
  close_window(other);
}

// The session cookie is put into the main window's store only, so finding it in a normal tab shows
// that it got there from the main window.
TEST(BrowserCookies, TheSessionCookieReachesNormalTabsOnly) {
  signed_in_main_window();
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.set_route({{"path", "/whoami"}, {"headers", {{"content-type", "text/html"}}}, {"body", "<p>me</p>"}}));
  const std::string service_page = vb::test::StandIn::url("/whoami");
  const std::string normal = open_window(false, service_page);
  const std::string tab = active_of(normal);
  // The first load may have gone out before the cookie was in the tab's store. The test waits for
  // the store, and then looks only at the request the reload makes.
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return has_cookie(app().web_view(tab), service_page, "qor_session=s1"); }, 30s));
  const long since = stand_in.last_seq();
  op(normal, "reload");
  auto seen = stand_in.wait_for_request([](const json& e) { return e["path"] == "/whoami"; }, 20s, since);
  ASSERT_TRUE(seen);
  EXPECT_NE(header(*seen, "cookie").value_or("").find("qor_session=s1"), std::string::npos);

  const std::string priv = open_window(true, service_page);
  // A check that something is missing passes at once, so the page must first finish loading; by
  // then a cookie that leaked would have had time to show.
  ASSERT_TRUE(vb::test::wait_until([&] { return !record(priv)->tabs[0].loading; }, 30s));
  EXPECT_FALSE(has_cookie(app().web_view(active_of(priv)), service_page, "qor_session=s1"));
  close_window(normal);
  close_window(priv);
}

TEST(BrowserReport, PostsTheReportWithTheSessionOfNormalWindowsOnly) {
  signed_in_main_window();
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.set_route({{"method", "POST"}, {"path", "/v1/browser/report"}, {"status", 204}}));
  // Longer than a report may carry: of the 600 characters the first 500 are expected to arrive.
  const std::string note(600, 'n');
  struct Case {
    bool is_private;
    bool cookie;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    const std::string w = open_window(c.is_private);
    const long since = stand_in.last_seq();
    EXPECT_EQ(op(w, "report", {{"site", "example.com"}, {"note", note}}), (json{{"ok", nullptr}}));
    auto seen = stand_in.wait_for_request([](const json& e) { return e["path"] == "/v1/browser/report"; }, 20s, since);
    ASSERT_TRUE(seen) << c.is_private;
    EXPECT_EQ((*seen)["method"], "POST");
    const auto cookie = header(*seen, "cookie");
    // A private window's report must have no cookie header at all, which is stricter than just
    // lacking the session cookie.
    EXPECT_EQ(cookie.has_value(), c.cookie) << c.is_private;
    if (cookie) EXPECT_NE(cookie->find("qor_session=s1"), std::string::npos);
    auto body = vb::parse_json_strict(vb::test::StandIn::body_of(*seen));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["note"], std::string(500, 'n'));
    EXPECT_EQ((*body)["site"], "example.com");
    EXPECT_EQ((*body)["os"], "linux");
    close_window(w);
  }
}

}  // namespace
