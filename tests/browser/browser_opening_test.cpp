// The browser's doors under the test desktop: the one restore of the saved
// session per process, addresses, application links, imported tabs, the
// tray's items and the session gate.
#include <filesystem>
#include <map>
#include <set>

#include "browser/browser_files.h"
#include "browser/browser_opening.h"
#include "browser/browser_store.h"
#include "browser_desktop.h"
#include "main/app_commands.h"
#include "main/tray_menu.h"
#include "offline/session_gate_app.h"
#include "platform/threads.h"
#include "shell/dispatcher_bodies.h"

namespace {

using namespace vbtest;

// The gate of these tests lets everything through at once, except where a
// test puts the program's own gate back.
void open_gate() {
  br::browser_app_hooks().session_gate = [](App& a, std::function<void(App&)> action) { action(a); };
}

struct Restored {
  std::vector<std::string> first_urls;   // of each window, by window number
  std::vector<std::size_t> tab_counts;
  std::vector<std::size_t> active;       // position of the active tab
  std::vector<std::vector<bool>> pinned;
};

Restored snapshot() {
  Restored out;
  auto windows = browser().windows.with([](auto& ws) {
    std::vector<br::BrowserWindow> v;
    for (auto& [label, w] : ws) v.push_back(w);
    return v;
  });
  std::sort(windows.begin(), windows.end(), [](auto& a, auto& b) { return a.n < b.n; });
  for (const auto& w : windows) {
    out.first_urls.push_back(w.tabs.empty() ? "" : w.tabs[0].url);
    out.tab_counts.push_back(w.tabs.size());
    std::size_t active = 0;
    std::vector<bool> pins;
    for (std::size_t i = 0; i < w.tabs.size(); ++i) {
      if (w.active == w.tabs[i].id) active = i;
      pins.push_back(w.tabs[i].pinned);
    }
    out.active.push_back(active);
    out.pinned.push_back(pins);
  }
  return out;
}

class Opening : public ::testing::Test {
 protected:
  void SetUp() override {
    app();  // its wiring first, then the gate of these tests
    open_gate();
    ASSERT_TRUE(stand_in.set_route(
        {{"path", "/r/"}, {"prefix", true}, {"host", "site-a.test"}, {"headers", {{"content-type", "text/html"}}},
         {"body", "<p>page</p>"}}));
  }
  void TearDown() override {
    close_all_browser_windows();
    vb::connect_browser_hooks();
  }
  // A fresh process as far as the restore goes, with this session file.
  void restore_from(const std::string& session) {
    close_all_browser_windows();
    std::filesystem::create_directories(browser().env.dir);
    vb::test::write_text(br::browser_file(browser(), br::kSessionFile), session);
    browser().restored.store(false);
    // The keeper must not rewrite the file under the test.
    browser().session_dirty.store(false);
    br::open_or_restore_browser(app(), false, std::nullopt);
    ASSERT_TRUE(restore_ended());
  }
  // The restore makes its tabs in steps from the main loop.
  static bool restore_ended() {
    return vb::test::wait_until([] { return !browser().restoring.load(); }, 120s);
  }
  vb::test::StandIn stand_in;
};

TEST_F(Opening, TheSavedSessionComesBackOnce) {
  const std::string newtab = *br::internal_page_url("newtab");
  const auto a = [](int i) { return "https://site-a.test/r/" + std::to_string(i); };
  // One window of 100 tabs, every tenth a blank page: 90 that can come back.
  // The 80th of them ("r/87") and the 81st ("r/88") are pinned; the 80th is
  // active.
  const auto hundred_tabs = [&] {
    json tabs = json::array();
    for (int i = 0; i < 100; ++i)
      tabs.push_back(i % 10 == 9 ? json{{"url", "about:blank"}}
                                 : json{{"url", a(i)}, {"pinned", i == 87 || i == 88}});
    json window = {{"n", 1}, {"active", 79}, {"tabs", tabs}};
    return json{{"windows", json::array({window})}}.dump();
  };
  const auto pins_at = [](std::size_t count, std::size_t at) {
    std::vector<bool> v(count, false);
    v[at] = true;
    return v;
  };
  struct Case {
    const char* name;
    std::string session;
    Restored expected;
  };
  const Case cases[] = {
      {"windows by their n, equal n in file order",
       R"({"windows": [{"n": 9, "active": 0, "tabs": [{"url": ")" + a(1) + R"("}]},
                       {"n": 2, "active": 1, "tabs": [{"url": ")" +
           a(2) + R"("}, {"url": ")" + a(3) + R"("}]},
                       {"n": 2, "active": 0, "tabs": [{"url": ")" +
           a(4) + R"("}]}]})",
       {{a(2), a(4), a(1)}, {2, 1, 1}, {1, 0, 0}, {{false, false}, {false}, {false}}}},
      {"only blank and data pages: no window",
       R"({"windows": [{"n": 1, "active": 0, "tabs": [{"url": "about:blank"}, {"url": "data:text/html,x"}]}]})",
       {}},
      {"active 5 of 3 leaves the first; pinned flags by kept position",
       R"({"windows": [{"n": 1, "active": 5, "tabs": [{"url": ")" + a(5) + R"(", "pinned": true},
                       {"url": "about:blank", "pinned": true}, {"url": ")" +
           newtab + R"("},
                       {"url": ")" +
           a(6) + R"(", "pinned": true}]}]})",
       {{a(5)}, {3}, {0}, {{true, false, true}}}},
      {"unreadable: one new-tab window", "{", {{newtab}, {1}, {0}, {{false}}}},
      // Pins on the last kept entry and on the first one past the cap show
      // where the cap falls; the blanks in between are not counted.
      {"100 tabs: the first 80 kept addresses", hundred_tabs(), {{a(0)}, {80}, {79}, {pins_at(80, 79)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore_from(c.session);
    const Restored got = snapshot();
    EXPECT_EQ(got.first_urls, c.expected.first_urls);
    EXPECT_EQ(got.tab_counts, c.expected.tab_counts);
    EXPECT_EQ(got.active, c.expected.active);
    EXPECT_EQ(got.pinned, c.expected.pinned);
  }

  // Once per process: any later open shows or makes a plain window.
  restore_from(cases[0].session);
  ASSERT_EQ(snapshot().tab_counts.size(), 3u);
  close_all_browser_windows();
  br::show_browser(app());
  EXPECT_EQ(snapshot().first_urls, std::vector<std::string>{newtab});
  br::show_browser(app());
  EXPECT_EQ(browser_window_labels().size(), 1u);

  // An address or a private window first uses the restore up as well.
  for (bool is_private : {false, true}) {
    close_all_browser_windows();
    vb::test::write_text(br::browser_file(browser(), br::kSessionFile), cases[0].session);
    browser().restored.store(false);
    br::open_or_restore_browser(app(), is_private, is_private ? std::nullopt : std::optional(a(7)));
    br::open_or_restore_browser(app(), false, std::nullopt);
    EXPECT_EQ(browser_window_labels().size(), 2u) << is_private;
    EXPECT_EQ(snapshot().first_urls.back(), newtab) << is_private;
  }
}

TEST_F(Opening, ARestoreRunsInStepsBesideTheUsersWindows) {
  const auto a = [](int w, int i) {
    return "https://site-a.test/r/" + std::to_string(w) + "-" + std::to_string(i);
  };
  json windows = json::array();
  for (int w : {0, 1, 2}) {
    json tabs = json::array();
    for (int i = 0; i < 12; ++i) tabs.push_back({{"url", a(w, i)}, {"pinned", i == 0}});
    windows.push_back({{"n", w}, {"active", 11}, {"tabs", tabs}});
  }
  const std::string session = json{{"windows", windows}}.dump();
  close_all_browser_windows();
  std::filesystem::create_directories(browser().env.dir);
  const std::string file = br::browser_file(browser(), br::kSessionFile);
  vb::test::write_text(file, session);
  browser().restored.store(false);

  // The call shows the first window and returns; the main loop runs the
  // rest, its tabs included.
  br::open_or_restore_browser(app(), false, std::nullopt);
  ASSERT_TRUE(browser().restoring.load());
  ASSERT_EQ(browser_window_labels().size(), 1u);
  const std::string first = browser_window_labels()[0];
  EXPECT_EQ(tab_ids(first).size(), 0u);
  bool ran_meanwhile = false;
  vb::platform::post_to_main([&] { ran_meanwhile = browser().restoring.load(); });

  // The user opens a window of their own (it has the greatest number), and
  // closes the second restored window as soon as it shows.
  const std::string own = *br::create_browser_window(app(), false, std::string("about:blank"));
  std::string second;
  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        for (const auto& w : browser_window_labels())
          if (w != first && w != own) second = w;
        return !second.empty() || !browser().restoring.load();
      },
      120s));
  ASSERT_FALSE(second.empty());
  close_window(second);
  ASSERT_TRUE(restore_ended());
  EXPECT_TRUE(ran_meanwhile);

  // The first and third windows come back whole; the user's window keeps its
  // one tab and the closed window's tabs went nowhere.
  const auto labels = browser_window_labels();
  ASSERT_EQ(labels.size(), 3u);
  std::string third;
  for (const auto& w : labels)
    if (w != first && w != own) third = w;
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(tab_ids(own).size(), 1u);
  for (const auto& [w, saved] : {std::pair{first, 0}, std::pair{third, 2}}) {
    SCOPED_TRACE(w);
    const auto tabs = tab_ids(w);
    ASSERT_EQ(tabs.size(), 12u);
    EXPECT_EQ(br::tab_url(browser(), tabs[0]), a(saved, 0));
    EXPECT_EQ(br::tab_url(browser(), tabs[11]), a(saved, 11));
    EXPECT_EQ(active_of(w), tabs[11]);
    EXPECT_TRUE(record(w)->tabs[0].pinned);
  }
}

TEST_F(Opening, BackgroundTabsLoadOnlyOnceTheFocusedTabHasLoaded) {
  // Two windows of four tabs; the second, restored last, keeps the focus and
  // its active tab is "focus", whose page answers after 3 s, fails, or never
  // answers. Every other window's active tab loads at once; the background
  // tabs only when the focused tab's load has ended or the tab is closed.
  const auto path = [](int w, int i) { return "/h/" + std::to_string(w) + "-" + std::to_string(i); };
  json windows = json::array();
  for (int w : {1, 2}) {
    json tabs = json::array();
    for (int i = 0; i < 4; ++i)
      tabs.push_back(
          {{"url", "https://site-a.test" + (w == 2 && i == 1 ? std::string("/h/focus") : path(w, i))}});
    windows.push_back({{"n", w}, {"active", w == 1 ? 2 : 1}, {"tabs", tabs}});
  }
  const std::string session = json{{"windows", windows}}.dump();
  std::set<std::string> background;
  for (int w : {1, 2})
    for (int i = 0; i < 4; ++i)
      if (!(w == 1 && i == 2) && !(w == 2 && i == 1)) background.insert(path(w, i));
  ASSERT_TRUE(stand_in.set_route({{"path", "/h/"},
                                  {"prefix", true},
                                  {"host", "site-a.test"},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body", "<p>page</p>"}}));

  struct Case {
    const char* name;
    json answer;
    bool close_focused;  // the user closes the focused tab while it loads
  };
  const Case cases[] = {
      {"the focused page answers late", {{"delay_ms", 3000}, {"body", "<p>focus</p>"}}, false},
      {"the focused page fails", {{"action", "reset"}}, false},
      {"the focused tab is closed while its page hangs", {{"action", "hang"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json route = c.answer;
    route.update(
        {{"path", "/h/focus"}, {"host", "site-a.test"}, {"headers", {{"content-type", "text/html"}}}});
    auto focus_route = stand_in.set_route(route);
    ASSERT_TRUE(focus_route);
    close_all_browser_windows();
    std::filesystem::create_directories(browser().env.dir);
    vb::test::write_text(br::browser_file(browser(), br::kSessionFile), session);
    browser().restored.store(false);
    const long since = stand_in.last_seq();
    br::open_or_restore_browser(app(), false, std::nullopt);

    // When the focused page was asked for, and the other window's active tab
    // did not wait for it.
    const auto asked = stand_in.wait_for_request(
        [](const json& e) { return e.value("path", "") == "/h/focus"; }, 60s, since);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(stand_in.wait_for_request([&](const json& e) { return e.value("path", "") == path(1, 2); },
                                          60s, since));
    std::string focused;
    if (c.close_focused) {
      ASSERT_TRUE(vb::test::wait_until(
          [&] {
            for (const auto& w : browser_window_labels())
              for (const auto& t : tab_ids(w))
                if (br::tab_url(browser(), t) == "https://site-a.test/h/focus") focused = t;
            return !focused.empty();
          },
          60s));
      br::close_tab_by_label(app(), focused);
    }
    const double closed_at = static_cast<double>(g_get_real_time()) / 1e6;

    // Every background tab loads, and none before the focused page's answer
    // (or, for the closed tab, before it was closed).
    std::map<std::string, double> loaded;
    ASSERT_TRUE(vb::test::wait_until(
        [&] {
          auto log = stand_in.log(since);
          if (!log) return false;
          for (const auto& e : *log)
            if (background.count(e.value("path", "")) && !loaded.count(e.value("path", "")))
              loaded[e.value("path", "")] = e.value("time", 0.0);
          return loaded.size() == background.size();
        },
        120s));
    const double focus_asked = asked->value("time", 0.0);
    for (const auto& [p, at] : loaded) {
      SCOPED_TRACE(p + " at " + std::to_string(at - focus_asked));
      if (c.answer.contains("delay_ms")) EXPECT_GE(at, focus_asked + 2.9);
      if (c.close_focused) EXPECT_GE(at, closed_at - 0.5);
    }
    ASSERT_TRUE(restore_ended());
    ASSERT_TRUE(stand_in.remove_route(*focus_route));
  }
}

TEST_F(Opening, AddressesLinksAndImportsFindTheirWindow) {
  // No window: the address opens one; then tabs join the newest normal window.
  br::open_url_in_browser(app(), "https://site-a.test/r/1");
  ASSERT_EQ(browser_window_labels().size(), 1u);
  const std::string first = browser_window_labels()[0];
  const std::string priv = *br::create_browser_window(app(), true, std::nullopt);
  br::open_url_in_browser(app(), "https://site-a.test/r/2");
  EXPECT_EQ(tab_ids(first).size(), 2u);
  EXPECT_EQ(tab_ids(priv).size(), 1u);
  EXPECT_TRUE(br::is_private_browser_window(app(), priv));
  EXPECT_FALSE(br::is_private_browser_window(app(), first));
  EXPECT_TRUE(br::is_private_browser_window(app(), "browser-999"));

  // Application links name internal pages; unknown names open nothing.
  for (const char* link : {"velbra://nonsense", "velbra:settings", "VELBRA://"}) br::open_app_link(app(), link);
  EXPECT_EQ(tab_ids(first).size(), 2u);
  br::open_app_link(app(), "velbra://settings");
  ASSERT_EQ(tab_ids(first).size(), 3u);
  EXPECT_TRUE(shows(active_of(first), "vbapp://localhost/browser/settings.html"));

  // Imported tabs: a new window with the first, then at most 60 more in the
  // background behind it, in list order.
  const std::size_t before = browser_window_labels().size();
  std::vector<std::string> addresses;
  for (int i = 0; i < 70; ++i) addresses.push_back("https://site-a.test/r/i" + std::to_string(i));
  br::open_imported_tabs(app(), addresses);
  ASSERT_EQ(browser_window_labels().size(), before + 1);
  const std::string imported = browser_window_labels().back();
  const auto tabs = tab_ids(imported);
  ASSERT_EQ(tabs.size(), 61u);
  EXPECT_EQ(active_of(imported), tabs[0]);
  EXPECT_EQ(br::tab_url(browser(), tabs[0]), addresses[0]);
  EXPECT_EQ(br::tab_url(browser(), tabs[60]), addresses[60]);
}

TEST_F(Opening, TheTrayOpensTheBrowserAndAClosedGateShowsTheSignInPage) {
  browser().restored.store(true);
  vb::handle_menu_event(app(), "br:new_private");
  ASSERT_EQ(browser_window_labels().size(), 1u);
  EXPECT_TRUE(record(browser_window_labels()[0])->is_private);
  vb::handle_menu_event(app(), "br:open_browser");
  ASSERT_EQ(browser_window_labels().size(), 2u);
  close_all_browser_windows();

  // The main page's command: a kept https address opens in a tab; another
  // address is dropped and the browser only shown.
  vb::install_app_commands(app());
  const vb::Caller main{"main", "main", vb::test::StandIn::url("/next/home")};
  auto answer = vb::command_bodies().open_browser(main, {std::nullopt, "https://site-a.test/r/cmd"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json(nullptr));
  ASSERT_EQ(browser_window_labels().size(), 1u);
  const std::string w = browser_window_labels()[0];
  EXPECT_TRUE(shows(active_of(w), "https://site-a.test/r/cmd"));
  ASSERT_TRUE(vb::command_bodies().open_browser(main, {false, "http://site-a.test/r/plain"}));
  EXPECT_EQ(browser_window_labels().size(), 1u);
  EXPECT_EQ(tab_ids(w).size(), 1u);
  close_all_browser_windows();

  // The program's own gate, without a signed-in session: the sign-in page
  // instead of the browser.
  vb::connect_browser_hooks();
  int signin = 0;
  vb::offline::offline_app_hooks().go_signin_home = [&](App&) { ++signin; };
  br::window_op_when_ready(app());
  br::open_url_when_ready(app(), "https://site-a.test/r/x");
  vb::handle_menu_event(app(), "br:new_private");
  ASSERT_TRUE(vb::test::wait_until([&] { return signin == 3; }, 60s)) << signin;
  EXPECT_TRUE(browser_window_labels().empty());
  vb::offline::offline_app_hooks().go_signin_home = nullptr;
}

}  // namespace
