// The chrome page of dist/ for real under the test desktop: what it draws
// for a state, the address field typing against the real suggestion engine
// and the stand-in service, and the page's script policy.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/tab_rules.h"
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

// Builds the one App that the tests in this file share, on first call, and keeps it for the rest
// of the process; nothing deletes it. Browser state such as recorded history therefore carries
// over from one test to the next.
App& app() {
  static App* a = [] {
    // This inner pointer hides the static that is still being initialised. The setup below has to
    // use it and not app(), because re-entering the initialiser of a function-local static is
    // undefined behaviour.
    auto* a = new App({.app_id = "com.velbora.desktop.chromepagetest"});
    a->attach();
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    // Commands from a page are judged by name, window, view and address through the same
    // command_allowed rule the test links in, so the chrome page gets no shortcut here.
    a->set_command_check([](const vb::ipc::Invocation& inv) {
      return vb::command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(vb::invoke_handler);
    vb::set_async_runner([](std::function<void()> f) { vb::platform::spawn_task(std::move(f)); });
    br::install_browser_commands(*a);
    vb::connect_browser_hooks();
    // Set after connect_browser_hooks so that this empty hook is the one left in place; no shields
    // start-up work runs through it during the tests.
    br::browser_app_hooks().start_shields = [](App&) {};
    a->on_window_event(
        [a](const std::string& w, vb::platform::WindowEvent& e) { vb::handle_window_event(*a, w, e); });
    return a;
  }();
  return *a;
}

// Goes through app(), so whichever test calls this first also triggers the whole setup. The state
// pointer is dereferenced unchecked.
br::Browser& browser() { return *br::browser_state(app()); }

// Runs `body` as an async function in the page; its value.
json js(const std::string& view, const std::string& body) {
  // A failed or timed-out script comes back as a JSON string instead of ending the test. Pollers
  // that wait for an array or for true just try again, and a comparison fails with the error text
  // in its message.
  auto r = vb::test::call_page_function(app().web_view(view), body, 30s);
  return r ? *r : json("script failed: " + r.error());
}

// Uses EXPECT and not ASSERT because a function that returns a value cannot use the fatal form. If
// no window was made it returns an empty label; if the page is merely late it records a failure
// and still returns the label.
std::string open_window(bool is_private = false, std::optional<std::string> address = "about:blank") {
  auto label = br::create_browser_window(app(), is_private, std::move(address));
  EXPECT_TRUE(label);
  if (!label) return "";
  const std::string chrome = br::chrome_label(*label);
  // Ready once the first state has been drawn.
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        // The address is checked first, so no script is sent until the chrome view has one. Both
        // the __B object and a drawn tab are required, since draw() calls into __B directly.
        return app().view_url(chrome).has_value() &&
               js(chrome, "return !!window.__B && document.querySelectorAll('#tabs .tab').length > 0;") ==
                   json(true);
      },
      30s))
      << *label;
  return *label;
}

// A window that is already gone is left alone. The wait lets the main loop finish the removal
// before the next step; running out of time here is not reported as a failure.
void close_window(const std::string& window) {
  if (app().has_window(window)) app().destroy(window);
  vb::test::wait_until([&] { return !app().has_window(window); }, 30s);
}

// Returns a copy, so the value stays usable after the callback ends. An unknown window and a
// window without an active tab both give an empty string.
std::string active_of(const std::string& window) {
  return browser().windows.with([&](auto& ws) -> std::string {
    auto it = ws.find(window);
    return it == ws.end() || !it->second.active ? "" : *it->second.active;
  });
}

// Starts from an idle tab with no title and nothing blocked; members in `extra` replace the
// defaults or are added to them.
json tab(std::string id, std::string url, json extra = json::object()) {
  json t = {{"id", id},    {"url", url}, {"title", ""},   {"loading", false}, {"pinned", false},
            {"zoom", 1.0}, {"ads", 0},   {"trackers", 0}, {"prompt", nullptr}};
  t.update(extra);
  return t;
}

// The merge with `extra` is shallow: a nested object replaces the default one as a whole. A caller
// that passes "settings" must therefore repeat language, bookmarks_bar and search, even to change
// just one of them.
json state_with(json tabs, std::string active, json extra = json::object()) {
  json s = {{"private", false},
            {"tabs", tabs},
            {"active", active},
            {"settings", {{"language", "en"}, {"bookmarks_bar", false}, {"search", "velbora"}}},
            {"bar", nullptr},
            {"bookmarked", false},
            {"site", ""},
            {"level", "standard"},
            {"downloads_active", 0},
            {"closed", false},
            {"platform", "linux"}};
  s.update(extra);
  return s;
}

// Draws the state and reads back what the toolbar and the tabs show, in one
// go, before the native side pushes its own state again.
json draw(const std::string& chrome, const json& state) {
  // The dumped JSON serves directly as a JavaScript object literal. The flags negate `hidden`, so
  // true means shown, while spinners and labels are arrays with one entry per drawn tab, even when
  // there is a single tab.
  return js(chrome,
            "window.__B.state(" + state.dump() +
                ");"
                "var q = function (id) { return document.getElementById(id); };"
                "return {url: q('url').value, placeholder: q('url').placeholder,"
                " star: !q('star').hidden, shield: !q('shield').hidden, count: q('count').textContent,"
                " muted: q('shield').classList.contains('muted'), docs: !q('editdocs').hidden,"
                " docsText: q('editdocs').textContent, dl: !q('dl').hidden,"
                " spinners: Array.from(document.querySelectorAll('#tabs .tab')).map("
                "   function (t) { return !!t.querySelector('.spin'); }),"
                " labels: Array.from(document.querySelectorAll('#tabs .tab .label')).map("
                "   function (l) { return l.textContent; })};");
}

// Feeds made-up states to the page of a real window and compares what it draws. The tabs need not
// exist on the native side, because the state is handed to the page directly.
TEST(ChromePage, DrawsEveryKindOfTab) {
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);
  const std::string settings = "vbapp://localhost/browser/settings.html";
  const std::string newtab = "vbapp://localhost/browser/newtab.html";
  struct Case {
    const char* name;
    json tab_extra;
    std::string url;
    json state_extra;
    json expected;  // members of draw()'s answer
  } cases[] = {
      {"internal settings page",
       json::object(),
       settings,
       json::object(),
       {{"url", "velbra://settings"}, {"star", false}, {"shield", false}, {"labels", {"Settings"}}}},
      {"new-tab page",
       {{"loading", true}},
       newtab,
       json::object(),
       {{"url", ""},
        {"placeholder", "Search Velbora or type a web address"},
        {"spinners", {false}},
        {"labels", {"New Tab"}}}},
      {"web page loading, blocked ads",
       {{"loading", true}, {"ads", 100}, {"trackers", 20}},
       "https://www.site-a.test/x",
       {{"bookmarked", true}, {"downloads_active", 2}},
       {{"url", "https://www.site-a.test/x"},
        {"star", true},
        {"shield", true},
        {"count", "99+"},
        {"muted", false},
        {"spinners", {true}},
        {"labels", {"site-a.test"}},
        {"dl", true}}},
      {"shields off",
       {{"ads", 5}},
       "https://site-a.test/",
       {{"level", "off"}},
       {{"count", ""}, {"muted", true}, {"shield", true}}},
      {"nothing blocked",
       json::object(),
       "https://site-a.test/",
       json::object(),
       {{"count", ""}, {"muted", false}}},
      {"local PDF",
       json::object(),
       "file:///tmp/Report%20Q1.PDF",
       json::object(),
       {{"star", false}, {"shield", false}, {"docs", true}, {"docsText", "Open in Docs"}}},
      {"local text file",
       json::object(),
       "file:///tmp/notes.txt",
       json::object(),
       {{"star", false}, {"shield", false}, {"docs", false}}},
      {"spreadsheet with a query",
       json::object(),
       "file:///tmp/a.xlsx?x=1",
       json::object(),
       {{"docs", true}}},
  };
  for (const auto& c : cases) {
    const json seen =
        draw(chrome, state_with(json::array({tab("btab-x-1", c.url, c.tab_extra)}), "btab-x-1", c.state_extra));
    // A script error arrives as a string and has to stop the test here. The lookups below index a
    // const object, where a missing key is undefined behaviour, so expected keys must be ones that
    // draw() returns.
    ASSERT_TRUE(seen.is_object()) << c.name << " " << seen;
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(seen[key], value) << c.name << ": " << key;
  }
  // In another language the labels follow, falling back to English.
  json ne = state_with(json::array({tab("btab-x-1", newtab)}), "btab-x-1");
  ne["settings"]["language"] = "ne";
  // The made-up tab has an empty title, so this label can come only from the page's address and
  // the chosen language.
  EXPECT_EQ(draw(chrome, ne)["labels"], json({"नयाँ ट्याब"}));
  close_window(w);
}

// The served title is entity-encoded, so once parsed it is literal text that looks like markup.
// Inserted as HTML, it would create a #bold element and an image, and the label's text would
// shrink to "Bold".
TEST(ChromePage, PageTitlesStayText) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.set_route({{"path", "/markup"},
                                  {"host", "site-a.test"},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body",
                                   "<title>&lt;b id=bold&gt;Bold&lt;/b&gt;&lt;img src=x onerror=alert(1)&gt;"
                                   "</title><p>x</p>"}}));
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);
  const std::string title = "<b id=bold>Bold</b><img src=x onerror=alert(1)>";
  // Setting `value` from script fires no key event, so Enter is dispatched by hand to start the
  // navigation. The returned 1 just proves that the script ran to its end.
  ASSERT_EQ(js(chrome,
               "var f = document.getElementById('url'); f.focus(); f.value = 'site-a.test/markup';"
               "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return 1;"),
            json(1));
  // The title reaches the label only after the page has loaded and a new state has been drawn,
  // hence the polling.
  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        return js(chrome,
                  "var l = document.querySelector('#tabs .tab.active .label'); return l ? l.textContent : "
                  "'';") == json(title);
      },
      30s));
  // The tooltip must carry the same literal text, and the count of 0 shows that neither of the two
  // elements was created from it.
  EXPECT_EQ(js(chrome,
               "var t = document.querySelector('#tabs .tab.active');"
               "return [t.title, document.querySelectorAll('#bold, #tabs img[src=\"x\"]').length];"),
            json({title, 0}));
  close_window(w);
}

// Types into the real address field as a keyboard would, then waits for the
// suggestion rows: [{kind, title, url}] ("timeout" when none came).
json type_and_read(const std::string& chrome, const std::string& text) {
  // Assigning `value` fires no input event, so one is dispatched by hand. The caret is put at the
  // end and the event is marked insertText, as after a typed character.
  js(chrome,
     "var f = document.getElementById('url'); f.focus(); f.value = " + json(text).dump() +
         "; f.setSelectionRange(f.value.length, f.value.length);"
         "f.dispatchEvent(new InputEvent('input', {inputType: 'insertText', bubbles: true})); return 1;");
  json rows;
  const bool came = vb::test::wait_until(
      [&] {
        // A hidden list gives null, which keeps the wait going. The first visible list with at
        // least one row is taken, so rows still open from earlier typing would be mistaken for the
        // new answer.
        rows = js(chrome,
                  "var s = document.getElementById('sugg'); if (s.hidden) return null;"
                  "return Array.from(s.querySelectorAll('.row')).map(function (r) {"
                  "  return {kind: r.dataset.kind, title: r.querySelector('.t').textContent}; });");
        return rows.is_array() && !rows.empty();
      },
      30s);
  return came ? rows : json("timeout");
}

// Call this between two uses of type_and_read: Escape dismisses the suggestions and blur ends the
// editing, so the next read starts from a closed list.
void end_typing(const std::string& chrome) {
  js(chrome,
     "document.getElementById('url').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: "
     "true}));"
     "document.getElementById('url').blur(); return 1;");
}

// The "timeout" string is not an array and gives an empty list, so callers can compare or count
// without checking first.
std::vector<std::string> kinds(const json& rows) {
  std::vector<std::string> out;
  if (rows.is_array())
    for (const auto& r : rows) out.push_back(r["kind"].get<std::string>());
  return out;
}

TEST(ChromePage, TypingShowsLocalAndServiceSuggestions) {
  vb::test::StandIn stand_in;
  // The visit goes into the shared browser state and stays there. The expectations below count
  // exactly one history row, so another test in this process must not record a visit that matches
  // "velbt".
  br::record_history_visit(browser(), "https://site-a.test/velbtest", "Velb history page");
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);

  const long since = stand_in.last_seq();
  // On a heavily loaded machine the stand-in's answer can miss the service's
  // time limit, which rightly leaves the local rows alone: type again then.
  json rows;
  for (int attempt = 0; attempt < 5; ++attempt) {
    rows = type_and_read(chrome, "velbt");
    // Four rows mean that the service answered in time: one search row, one history row and the
    // two from the service. Fewer lead to another try, and after five tries the last rows go to
    // the check below.
    if (kinds(rows).size() == 4) break;
    end_typing(chrome);
  }
  EXPECT_EQ(kinds(rows), (std::vector<std::string>{"search", "history", "velbora", "velbora"})) << rows;
  EXPECT_EQ(rows[0]["title"], "velbt — Search with Velbora");
  EXPECT_EQ(rows[2]["title"], "velbt on Velbora");
  auto asked =
      stand_in.wait_for_request([](const json& e) { return e["path"] == "/v1/search/suggest"; }, 10s, since);
  ASSERT_TRUE(asked);
  // The service receives exactly the typed text.
  EXPECT_EQ((*asked)["query"], "q=velbt");
  end_typing(chrome);

  // A service slower than the limit: the local answer comes alone.
  ASSERT_TRUE(stand_in.set_route(
      {{"path", "/v1/search/suggest"},
       {"delay_ms", 6000},
       {"body", {{"items", {{{"title", "late"}, {"url", "https://velbora.com/late"}}}}}}}));
  // A new mark, so the requests for "velbt" above cannot satisfy the wait below. The longer text
  // still matches the recorded visit, which keeps the history row in the expected answer.
  const long slow_since = stand_in.last_seq();
  rows = type_and_read(chrome, "velbte");
  EXPECT_EQ(kinds(rows), (std::vector<std::string>{"search", "history"})) << rows;
  // Shows that the service was asked all the same; without this, the two rows could also mean that
  // no request was sent.
  EXPECT_TRUE(stand_in.wait_for_request([](const json& e) { return e["path"] == "/v1/search/suggest"; }, 10s,
                                        slow_since));
  end_typing(chrome);
  close_window(w);

  // Private windows ask nobody and show no history.
  const std::string p = open_window(true);
  // The matching visit is already in the history, so its absence from the rows is due to the
  // window being private. The mark limits the log check to requests made from here on.
  const long private_since = stand_in.last_seq();
  rows = type_and_read(br::chrome_label(p), "velbt");
  EXPECT_EQ(kinds(rows), (std::vector<std::string>{"search"})) << rows;
  auto log = stand_in.log(private_since);
  ASSERT_TRUE(log);
  for (const auto& e : *log) EXPECT_NE(e["path"], "/v1/search/suggest");
  close_window(p);
}

// Covers two things the field does with typed text: completing it in place from a visited address,
// and choosing what the first row offers.
TEST(ChromePage, InlineCompletionAndFirstRow) {
  br::record_history_visit(browser(), "https://www.example.com/", "Example");
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);
  ASSERT_NE(type_and_read(chrome, "exa"), json("timeout"));
  EXPECT_EQ(js(chrome,
               "var f = document.getElementById('url'); return [f.value, f.selectionStart, f.selectionEnd];"),
            json({"example.com", 3, 11}));
  // Tab accepts the completion: the text is unchanged and the selection collapses to the end at
  // 11. The key and the reading share one script, so nothing can redraw the field in between.
  EXPECT_EQ(js(chrome,
               "var f = document.getElementById('url');"
               "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Tab', bubbles: true}));"
               "return [f.value, f.selectionStart, f.selectionEnd];"),
            json({"example.com", 11, 11}));
  end_typing(chrome);

  // A colon alone does not make an address: "12:30" is searched, while "localhost:3000" and
  // "mailto:x" are opened. Text with a space is searched.
  struct Case {
    const char* text;
    const char* first;
  } cases[] = {{"two words", "search"}, {"mailto:x", "go"}, {"12:30", "search"}, {"localhost:3000", "go"}};
  for (const auto& c : cases) {
    const json rows = type_and_read(chrome, c.text);
    // Needed before rows[0], because indexing the "timeout" string by number would throw instead
    // of failing with a clear message.
    ASSERT_TRUE(rows.is_array()) << c.text << rows;
    EXPECT_EQ(rows[0]["kind"], c.first) << c.text;
    end_typing(chrome);
  }
  close_window(w);
}

// The keys of the main menu's rows once it is shown; the menu is closed again.
json main_menu_rows(const std::string& chrome) {
  // If the menu does not show in time, the result is null or a script error string, so callers
  // have to check for an array before using the keys.
  js(chrome, "document.getElementById('menu').click(); return 1;");
  json rows;
  vb::test::wait_until(
      [&] {
        rows = js(chrome,
                  "var p = document.getElementById('panel'); if (p.hidden) return null;"
                  "return Array.from(p.querySelectorAll('.row[data-key]')).map(function (r) {"
                  "  return r.dataset.key; });");
        return rows.is_array();
      },
      30s);
  js(chrome, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return 1;");
  return rows;
}

// Compares the menu of the same window before and after a tab is closed, so the closed tab is what
// makes the difference.
TEST(ChromePage, MainMenuOffersToReopenOnlyAfterAClose) {
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);
  const json before = main_menu_rows(chrome);
  ASSERT_TRUE(before.is_array()) << before;
  EXPECT_EQ(before.front(), "newTab");
  EXPECT_EQ(before.back(), "menuSettings");
  EXPECT_EQ(std::count(before.begin(), before.end(), json("menuReopen")), 0);

  // The tab is made and removed through the native functions, so the page learns of both only from
  // the states pushed to it.
  const auto second = br::create_tab(app(), w, std::string("https://site-b.test/"), true);
  ASSERT_TRUE(second);
  br::remove_tab(app(), w, *second);
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return js(chrome, "return document.querySelectorAll('#tabs .tab').length;") == json(1); }, 30s));
  const json after = main_menu_rows(chrome);
  EXPECT_EQ(std::count(after.begin(), after.end(), json("menuReopen")), 1) << after;
  close_window(w);
}

// The bookmarks bar is switched on with one entry so that its top edge can be measured. If the
// load bar took up space in the toolbar, the toolbar's height or that edge would differ between
// the two readings around the progress call.
TEST(ChromePage, TheLoadBarMovesNeitherTheBarsNorThePage) {
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);
  const json state = state_with(
      json::array({tab("btab-x-1", "https://site-a.test/", {{"loading", true}})}), "btab-x-1",
      {{"settings", {{"language", "en"}, {"bookmarks_bar", true}, {"search", "velbora"}}},
       {"bar",
        {{"id", "bar"},
         {"title", "Bar"},
         {"children", json::array({{{"id", "x"}, {"title", "X"}, {"url", "https://site-a.test/"}}})}}}});
  // One script: no state from the native side comes in between.
  const json seen = js(
      chrome, "window.__B.state(" + state.dump() +
                  ");"
                  "var q = function (id) { return document.getElementById(id); };"
                  "var where = function () { return [q('bar').getBoundingClientRect().height,"
                  " q('bmbar').getBoundingClientRect().top]; };"
                  "var before = where(); window.__B.progress('btab-x-1', 0.5); var after = where();"
                  "var p = q('progress').getBoundingClientRect(), b = q('bar').getBoundingClientRect();"
                  "return {bmbar: !q('bmbar').hidden, same: JSON.stringify(before) === JSON.stringify(after),"
                  " shown: getComputedStyle(q('progress')).display !== 'none', height: p.height,"
                  " lowerEdge: p.bottom > b.bottom - 2 && p.bottom <= b.bottom};");
  // The load bar is 2 pixels high and must end within the toolbar's last 2 pixels: for a toolbar
  // ending at 40, its bottom has to lie above 38 and at most at 40. The readings are compared as
  // JSON text because two JavaScript arrays are equal only if they are the same object.
  EXPECT_EQ(seen,
            json({{"bmbar", true}, {"same", true}, {"shown", true}, {"height", 2}, {"lowerEdge", true}}));
  close_window(w);
}

// Reads the order from the native state, not from the drawn strip, and copies the ids out. An
// unknown window gives an empty list.
std::vector<std::string> tab_order(const std::string& window) {
  return browser().windows.with([&](auto& ws) {
    std::vector<std::string> out;
    if (auto it = ws.find(window); it != ws.end())
      for (const auto& t : it->second.tabs) out.push_back(t.id);
    return out;
  });
}

TEST(ChromePage, DraggingATabOntoTheStripMovesItLast) {
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);
  const std::string first = active_of(w);
  // Both tabs open in the background, so the first one stays the active tab.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(br::create_tab(app(), w, std::nullopt, false));
  // The drag needs the tab elements in the page, so it waits until all three have been drawn.
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return js(chrome, "return document.querySelectorAll('#tabs .tab').length;") == json(3); }, 30s));
  const auto before = tab_order(w);
  ASSERT_EQ(before.front(), first);
  // A drag that ends on the empty part of the strip, as the engine delivers it.
  js(chrome, "var t = document.querySelector('#tabs .tab[data-id=" + json(first).dump() + "]');"
             "var dt = new DataTransfer();"
             "t.dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: dt}));"
             "document.getElementById('dragfill').dispatchEvent("
             "  new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: dt}));"
             "return 1;");
  // With tabs A, B and C, dropping A on the filler gives B, C, A. The drop is handled in the page,
  // so the wait covers the request's way to the native side.
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        return tab_order(w) == std::vector<std::string>{before[1], before[2], first};
      },
      30s));
  close_window(w);
}

// The violation listener is added before the script is inserted, or the event would be missed. The
// extra 50 ms give a script that did run time to set its mark. Without a violation the promise
// never settles and the comparison fails at the time limit.
TEST(ChromePage, InlineScriptsAreRefusedAndTheCloseHookWorks) {
  const std::string w = open_window();
  const std::string chrome = br::chrome_label(w);
  // A script slipped into the page without the build's hash never runs.
  EXPECT_EQ(js(chrome,
               "return await new Promise(function (done) {"
               "  document.addEventListener('securitypolicyviolation', function (e) {"
               "    setTimeout(function () { done([e.violatedDirective.indexOf('script-src') === 0, "
               "window.__injected === 1]); }, 50); });"
               "  var s = document.createElement('script'); s.textContent = 'window.__injected = 1;';"
               "  document.body.appendChild(s); });"),
            json({true, false}));

  ASSERT_EQ(js(br::chrome_label(w), "return 1;"), json(1));
  // The new tab opens in front, so active_of() names it below, and closing it must make another
  // tab active.
  br::create_tab(app(), w, std::nullopt, true);
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return js(chrome, "return document.querySelectorAll('#tabs .tab').length;") == json(2); }, 30s));
  const std::string second = active_of(w);
  // The hook reports whether it knows the id: false for an unknown tab, true for one in the strip.
  // Its answer does not prove the close is finished, which is why the active tab is polled
  // afterwards.
  EXPECT_EQ(js(chrome, "return window.__vbTestClose('nosuchtab');"), json(false));
  EXPECT_EQ(js(chrome, "return window.__vbTestClose(" + json(second).dump() + ");"), json(true));
  EXPECT_TRUE(vb::test::wait_until([&] { return active_of(w) != second; }, 30s));
  close_window(w);
}

}  // namespace
