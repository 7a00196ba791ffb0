// The internal pages of dist/ in real tabs under the test desktop: which
// page may call which operation through the real command, each page drawing
// fixture data as text only, the new-tab page with the stand-in service up
// and down, private windows' language, and import from genuine files.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "browser/browser_lists.h"
#include "browser/page_command.h"
#include "browser/page_ops_rules.h"
#include "browser_desktop.h"

namespace {

using namespace vbtest;
namespace fs = std::filesystem;

std::string page_url(const std::string& page) { return br::own_page_address(page); }

// A tab whose page script is ready to call.
bool page_ready(const std::string& tab) {
  return vb::test::wait_until(
      [&] {
        return app().view_url(tab).has_value() &&
               js(tab, "return !!window.P && !!window.__VELBORA_IPC__ && document.readyState === 'complete';",
                  std::chrono::seconds(2)) == json(true);
      },
      30s);
}

json call(const std::string& tab, const std::string& op, const json& args = json::object()) {
  return js(tab, "try { return {ok: await P.call(" + json(op).dump() + ", " + args.dump() +
                     ")}; } catch (e) { return {error: String(e)}; }");
}

class InternalPages : public ::testing::Test {
 protected:
  void SetUp() override {
    app();  // its wiring first, then a session gate that lets the imported tabs through
    br::browser_app_hooks().session_gate = [](App& a, std::function<void(App&)> action) { action(a); };
    // A stub "xdg-settings" first on PATH: nothing here reaches the desktop's.
    const std::string bin = tmp.str() + "/bin";
    fs::create_directories(bin);
    vb::test::write_text(bin + "/xdg-settings", "#!/bin/sh\necho \"$@\" >> '" + tmp.str() + "/xdg.log'\necho firefox.desktop\n");
    fs::permissions(bin + "/xdg-settings", fs::perms::owner_all);
    old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    close_all_browser_windows();
    (void)stand_in.clear();
    browser().history.with([](br::History& h) { h.visits.clear(); });
    browser().downloads.with([](std::vector<br::Download>& d) { d.clear(); });
    browser().bookmarks.with([](br::BookmarkTree& t) { t = br::default_bookmarks(); });
    setenv("PATH", old_path.c_str(), 1);
    (void)stand_in.up();
  }
  // A window whose tabs show the given pages, in order; their labels.
  std::vector<std::string> open_pages(const std::vector<std::string>& pages, bool is_private = false) {
    auto w = br::create_browser_window(app(), is_private, page_url(pages[0]));
    EXPECT_TRUE(w);
    window = w.value_or("");
    for (std::size_t i = 1; i < pages.size(); ++i) br::create_tab(app(), window, page_url(pages[i]), false);
    // Tabs opened in the background go next to the active one: find each
    // page's tab by what it shows.
    const auto all = tab_ids(window);
    EXPECT_EQ(all.size(), pages.size());
    for (const auto& t : all) EXPECT_TRUE(page_ready(t)) << t;
    std::vector<std::string> tabs;
    for (const auto& page : pages)
      for (const auto& t : all)
        if (app().view_url(t) == page_url(page) && std::find(tabs.begin(), tabs.end(), t) == tabs.end()) {
          tabs.push_back(t);
          break;
        }
    EXPECT_EQ(tabs.size(), pages.size());
    return tabs;
  }
  vb::test::TempDir tmp;
  std::string old_path;
  std::string window;
  vb::test::StandIn stand_in;
};

// Arguments that leave the records as they are, or nearly.
json harmless_args(std::string_view op) {
  if (op == "bookmark_add") return {{"folder", "nowhere"}};
  if (op == "bookmark_remove" || op == "bookmark_move") return {{"id", "bar"}};
  if (op.starts_with("download_")) return {{"id", "none"}};
  if (op == "import") return {{"id", "nope"}};
  if (op == "history_clear") return {{"since", 1}};
  if (op == "open") return {{"url", "javascript:void(0)"}};  // refused: the tab stays
  return json::object();
}

TEST_F(InternalPages, EachPageMayCallOnlyItsOperations) {
  const auto& pages = br::internal_pages();
  const auto tabs = open_pages(std::vector<std::string>(pages.begin(), pages.end()));
  ASSERT_EQ(tabs.size(), 6u);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (auto op : br::page_ops()) {
      const json r = call(tabs[p], std::string(op), harmless_args(op));
      const bool refused = r == json({{"error", "forbidden"}});
      EXPECT_EQ(refused, !br::page_may_call(pages[p], op)) << op << " from " << pages[p] << ": " << r.dump();
    }
    EXPECT_EQ(call(tabs[p], "init"), json({{"error", "forbidden"}}));
  }
  // The chrome page in a tab, a chrome view and a web page: the command
  // refuses them whatever let them through.
  const std::string tab = tabs[4];
  struct Case {
    std::string label, address;
  } callers[] = {{tab, page_url("chrome")},
                 {br::chrome_label(window), page_url("settings")},
                 {tab, "https://site-a.test/browser/settings.html"}};
  for (const auto& c : callers) {
    auto r = br::browser_page_command(app(), vb::Caller{c.label, window, c.address}, {"settings", json::object()});
    EXPECT_EQ(r ? std::string("accepted") : r.error(), "forbidden") << c.label << " " << c.address;
  }
  auto orphan = br::browser_page_command(app(), vb::Caller{"btab-999999-1", "browser-999999", page_url("settings")},
                                         {"set_lang", {{"lang", "hi"}}});
  ASSERT_TRUE(orphan);
  EXPECT_EQ(*orphan, json({{"stored", false}}));  // a window not in the list counts as private

  // A web page in a tab gets no answer from the command at all.
  serve_page(stand_in, "site-a.test", "/page", "<p>web</p>");
  auto web = br::create_tab(app(), window, std::string("https://site-a.test/page"), true);
  ASSERT_TRUE(web);
  ASSERT_TRUE(shows(*web, "https://site-a.test/page"));
  ASSERT_TRUE(vb::test::wait_until([&] { return js(*web, "return document.readyState;", 2s) == json("complete"); }, 30s));
  const json r = js(*web, "try { await window.__VELBORA_IPC__.invoke('browser_page', {op: 'settings', args: null});"
                          " return 'answered'; } catch (e) { return 'refused'; }");
  EXPECT_EQ(r, json("refused"));
}

TEST_F(InternalPages, PagesShowFixtureDataAsTextOnly) {
  const std::string evil = "<img id=pwn src=x onerror=\"document.title='pwned'\"><b id=bold>x</b>";
  auto& b = browser();
  b.history.with([&](br::History& h) {
    h.visits.push_back({"https://a.test/", evil, 1000, 2});
    h.visits.push_back({"https://b.test/page", "Plain page", 2000, 1});
  });
  b.bookmarks.with([&](br::BookmarkTree& t) {
    for (auto& n : t)
      if (n.id == "bar") n.children->push_back({"aaaaaaaaaaaa", evil, "https://mark.test/", std::nullopt});
  });
  b.downloads.with([&](std::vector<br::Download>& d) {
    d.insert(d.begin(), br::Download{"1", "https://dl.test/f", "/nonexistent/f", evil, 1, "failed", 0, 0, false});
    d.insert(d.begin(), br::Download{"2", "blob:https://dl.test/x", "/nonexistent/g", "g.bin", 2, "failed", 0, 0, false});
  });
  serve_page(stand_in, "site-a.test", "/src", "<html><body><script>bad()</script>hello</body></html>");
  ASSERT_TRUE(stand_in.set_route({{"path", "/v1/hero"},
                                  {"body", json({{"src", "/h.jpg"}, {"title", evil}, {"artist", "<i>me</i>"}}).dump()}}));
  const auto tabs = open_pages({"history", "bookmarks", "downloads", "newtab"});
  auto source = br::create_tab(app(), window, page_url("source") + "?u=https%3A%2F%2Fsite-a.test%2Fsrc", true);
  ASSERT_TRUE(source && page_ready(*source));

  const std::string no_markup = "return !document.getElementById('pwn') && !document.getElementById('bold') && "
                                "document.title !== 'pwned';";
  EXPECT_TRUE(vb::test::wait_until(
      [&] { return js(tabs[0], "return document.querySelectorAll('#list .row').length;", 2s) == json(2); },
      30s));
  EXPECT_EQ(js(tabs[0], "return [...document.querySelectorAll('#list .row .title')].map(e => e.textContent);"),
            json::array({"Plain page", evil}));
  // The search runs after the typing pauses: wait for its list.
  js(tabs[0],
     "document.getElementById('q').value = 'PLAIN'; document.getElementById('q')"
     ".dispatchEvent(new Event('input')); return 1;");
  EXPECT_TRUE(vb::test::wait_until(
      [&] { return js(tabs[0], "return document.querySelectorAll('#list .row').length;", 2s) == json(1); },
      30s));
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        return js(tabs[1], "return document.body.textContent.includes('https://mark.test/');", 2s) ==
               json(true);
      },
      30s));
  EXPECT_EQ(js(tabs[1], "return [...document.querySelectorAll('#folder option')].map(o => o.value).slice(0, 2);"),
            json::array({"bar", "other"}));
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        return js(tabs[2], "return document.querySelectorAll('#list .row').length;", 2s).get<int>() >= 2;
      },
      30s));
  // The blob download has no retry; the web one has.
  EXPECT_EQ(js(tabs[2], "return [...document.querySelectorAll('#list .row')].slice(0, 2).map(r => "
                        "[r.querySelector('.title').textContent, r.querySelectorAll('button').length]);"),
            json::array({json::array({"g.bin", 1}), json::array({evil, 2})}));
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        return js(tabs[3], "return document.getElementById('credit').textContent;", 2s) ==
               json("Image of the day: " + evil + " · <i>me</i>");
      },
      30s));
  EXPECT_TRUE(vb::test::wait_until([&] {
    return js(*source, "return document.getElementById('code').textContent;", 2s) ==
           json("<html><body><script>bad()</script>hello</body></html>");
  }, 30s));
  for (const auto& t : {tabs[0], tabs[1], tabs[2], tabs[3], *source}) EXPECT_EQ(js(t, no_markup), json(true)) << t;
  EXPECT_EQ(js(*source, "return document.title;"), json("Source: https://site-a.test/src"));
}

TEST_F(InternalPages, HiddenPartsTakeNoRoom) {
  const auto& pages = br::internal_pages();
  const auto tabs = open_pages(std::vector<std::string>(pages.begin(), pages.end()));
  ASSERT_EQ(tabs.size(), 6u);
  // The settings page's import result waits hidden until an import runs.
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        return js(tabs[4], "var r = document.getElementById('importResult'); return !!r && r.hidden;", 2s) ==
               json(true);
      },
      20s));
  for (std::size_t p = 0; p < tabs.size(); ++p)
    EXPECT_EQ(js(tabs[p],
                 "return [...document.querySelectorAll('[hidden]')].filter(e => "
                 "getComputedStyle(e).display !== 'none').map(e => e.id || e.className);"),
              json::array())
        << pages[p];
}

TEST_F(InternalPages, NewTabWithTheServiceAndWithout) {
  const auto tabs = open_pages({"newtab"});
  const json up = call(tabs[0], "newtab");
  ASSERT_TRUE(up.contains("ok")) << up.dump();
  EXPECT_EQ(up["ok"]["hero"]["src"], "https://velbora.com/media/hero.jpg");
  EXPECT_EQ(up["ok"]["hero"]["title"], "Phewa Lake");
  EXPECT_EQ(up["ok"]["today"]["title"], "Plan the week");
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        return js(tabs[0], "return document.getElementById('pick').textContent;", 2s) ==
               json("Today: Plan the week");
      },
      30s));
  EXPECT_EQ(js(tabs[0], "return [...document.querySelectorAll('.tile .name')].map(e => e.textContent);"),
            json::array({"Velbora", "Mail", "Office"}));

  ASSERT_TRUE(stand_in.down());
  const json down = call(tabs[0], "newtab");
  ASSERT_TRUE(down.contains("ok")) << down.dump();
  EXPECT_TRUE(down["ok"]["hero"].is_null());
  EXPECT_TRUE(down["ok"]["today"].is_null());
  // Pages load again through the command: the tab's policy lets an own page
  // in only when the browser sent it there.
  js(tabs[0], "P.open(location.href); return 1;");
  EXPECT_TRUE(vb::test::wait_until([&] {
    // The counters come with the page's own "newtab" answer.
    return js(tabs[0], "return !!window.P && document.querySelectorAll('.tile').length === 3 && "
                       "document.getElementById('stats').children.length === 3 && "
                       "document.getElementById('pick').hidden && document.title === 'New Tab';", 2s) == json(true);
  }, 30s));
  ASSERT_TRUE(stand_in.up());
}

TEST_F(InternalPages, PrivateWindowsKeepTheLanguageInTheTab) {
  const std::string before = br::current_settings(app()).language;
  const auto tabs = open_pages({"newtab", "settings"}, true);
  EXPECT_EQ(call(tabs[1], "set", {{"language", "hi"}, {"suggest", false}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(vb::test::wait_until([&] { return !br::current_settings(app()).suggest; }, 30s));
  EXPECT_EQ(br::current_settings(app()).language, before);
  // The switch on the new-tab page: nothing stored, the tab shows Nepali.
  js(tabs[0], "document.querySelector('[data-lang=ne]').click(); return 1;");
  EXPECT_TRUE(vb::test::wait_until([&] {
    return js(tabs[0], "return window.name + '|' + document.title + '|' + "
                       "document.getElementById('stats').children.length;", 2s) == json("vblang=ne|नयाँ ट्याब|3");
  }, 30s));
  EXPECT_EQ(br::current_settings(app()).language, before);
  EXPECT_EQ(js(tabs[1], "return document.title;"), json("Settings"));
  (void)call(tabs[1], "set", {{"suggest", true}});
}

TEST_F(InternalPages, ImportFromGenuineFilesThroughTheSettingsPage) {
  const fs::path home = tmp.path() / "home";
  const fs::path fixtures = fs::path(VB_SHARED_DIR) / "fixtures" / "import" / "chromium";
  const fs::path profile = home / ".config" / "google-chrome" / "Default";
  fs::create_directories(profile);
  for (const char* f : {"Bookmarks", "History", "Sessions"}) fs::create_symlink(fixtures / f, profile / f);
  const std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  const auto tabs = open_pages({"settings"});
  const json sources = call(tabs[0], "import_sources");
  EXPECT_EQ(sources["ok"][0], json({{"available", true}, {"id", "chrome"}, {"name", "Google Chrome"}}));
  const json r = call(tabs[0], "import", {{"id", "chrome"}});
  setenv("HOME", old_home.c_str(), 1);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], json({{"bookmarks", 5}, {"history", 4}, {"note", nullptr}, {"source", "Chrome"}, {"tabs", 3}}));
  // The bookmarks under "Other bookmarks" in their own folder.
  const std::string file = vb::test::read_text(br::browser_dir(app()) + "/bookmarks.json");
  EXPECT_NE(file.find("\"Imported from Chrome\""), std::string::npos);
  EXPECT_NE(file.find("http://127.0.0.1:8765/p2.html"), std::string::npos);
  // The history has the four pages; the three tabs open in a normal window.
  for (const char* u : {"http://127.0.0.1:8765/p1.html", "http://127.0.0.1:8765/p3.html",
                        "http://127.0.0.1:8765/p1.html?fbclid=abc"})
    EXPECT_TRUE(browser().history.with([&](br::History& h) {
      return std::any_of(h.visits.begin(), h.visits.end(), [&](const br::Visit& v) { return v.url == u; });
    })) << u;
  EXPECT_TRUE(vb::test::wait_until([&] {
    std::size_t opened = 0;
    for (const auto& w : browser_window_labels())
      if (auto rec = record(w); rec && !rec->is_private)
        for (const auto& t : rec->tabs) opened += t.url.find("127.0.0.1:8765/p") != std::string::npos;
    return opened == 3;
  }, 30s));
  // An id the import does not know: its error text, nothing changes.
  EXPECT_EQ(call(tabs[0], "import", {{"id", "lynx"}}), json({{"error", "unknown browser"}}));
}

}  // namespace
