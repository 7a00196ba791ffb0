// What the user does in the browser reaching what the user sees, under the
// test desktop: settings changed from the menu, the settings page and the
// chrome reach every chrome page; a site change reloads the site's tabs;
// local files typed or opened through the browser's own pages open; a
// reload repeats an internal page's start; a failed task still answers; a
// window goes on without a chrome view it cannot make.
#include <algorithm>
#include <stdexcept>

#include "browser/browser_menu.h"
#include "browser/browser_opening.h"
#include "browser/input_resolution.h"
#include "browser/navigation_policy.h"
#include "browser/page_command.h"
#include "browser_desktop.h"

namespace {

using namespace vbtest;
using vb::platform::Decision;

std::string own_page(const std::string& page) { return br::own_page_address(page); }

// The page in the view is `address`, fully loaded. A question put to a page
// while it is replaced may go unanswered, so each one is short and repeated.
bool settled_on(const std::string& view, const std::string& address) {
  return shows(view, address) && vb::test::wait_until(
                                     [&] {
                                       return js(view, "return [document.readyState, location.href];", 2s) ==
                                              json::array({"complete", address});
                                     },
                                     60s);
}

// An internal page whose script can call the command.
bool internal_ready(const std::string& tab) {
  return vb::test::wait_until(
      [&] {
        return app().view_url(tab).has_value() &&
               js(tab, "return !!window.P && !!window.__VELBORA_IPC__ && document.readyState === 'complete';",
                  2s) == json(true);
      },
      60s);
}

json page_call(const std::string& tab, const std::string& name, const json& args) {
  return js(tab,
            "try { return {ok: await P.call(" + json(name).dump() + ", " + args.dump() +
                ")}; } catch (e) { return {error: String(e)}; }",
            60s);
}

// A mark in the page's script world: a reload takes it away.
void mark(const std::string& view) { ASSERT_EQ(js(view, "window.__vbMark = 1; return 1;"), json(1)) << view; }
bool marked(const std::string& view) { return js(view, "return window.__vbMark === 1;", 2s) == json(true); }
bool reloaded(const std::string& view, const std::string& address) {
  return vb::test::wait_until(
             [&] { return js(view, "return window.__vbMark === undefined;", 2s) == json(true); }, 60s) &&
         settled_on(view, address);
}

// The chrome page keeps every state it receives, as it received it.
void keep_states(const std::string& window) {
  ASSERT_TRUE(chrome_ready(window));
  ASSERT_EQ(js(br::chrome_label(window),
               "if (!window.__vbStates) { var shown = __B.state; window.__vbStates = [];"
               " __B.state = function (s) { window.__vbStates.push(s); return shown(s); }; } return 1;"),
            json(1));
}

// What the chrome of the window shows of the settings: the bookmarks bar,
// the page language and the last state's search engine.
json chrome_shows(const std::string& window) {
  return js(br::chrome_label(window),
            "var s = window.__vbStates[window.__vbStates.length - 1];"
            "return [!document.getElementById('bmbar').hidden, document.documentElement.lang,"
            " s ? s.settings.search : null];",
            2s);
}

bool every_chrome_shows(const std::vector<std::string>& windows, const json& expected) {
  return vb::test::wait_until(
      [&] {
        return std::all_of(windows.begin(), windows.end(),
                           [&](const auto& w) { return chrome_shows(w) == expected; });
      },
      30s);
}

class BrowserActions : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    br::browser_app_hooks().session_gate = [](App& a, std::function<void(App&)> action) { action(a); };
    browser().restored.store(true);
    browser().settings.with([](br::Settings& s) {
      s.language = "en";
      s.search = "velbora";
      s.bookmarks_bar = false;
    });
    serve_page(stand_in, "site-a.test", "/one", "<title>one</title><p>one</p>");
    serve_page(stand_in, "site-a.test", "/two", "<title>two</title><p>two</p>");
    serve_page(stand_in, "site-b.test", "/other", "<title>other</title><p>other</p>");
  }
  void TearDown() override {
    close_all_browser_windows();
    for (const auto& w : app().window_labels())
      if (w.starts_with("vbtest-")) close_window(w);
    vb::connect_browser_hooks();
    browser().sites.with([](br::SiteMap& s) { s.clear(); });
    browser().settings.with([](br::Settings& s) {
      s.language = "en";
      s.search = "velbora";
      s.bookmarks_bar = false;
    });
    (void)stand_in.clear();
  }
  std::string window_at(const std::string& address, bool is_private = false) {
    auto w = br::create_browser_window(app(), is_private, address);
    EXPECT_TRUE(w);
    return w.value_or("");
  }
  vb::test::StandIn stand_in;
};

TEST_F(BrowserActions, SettingsReachEveryChromePage) {
  browser().bookmarks.with([](br::BookmarkTree& t) {
    for (auto& n : t)
      if (n.id == "bar" && n.children->empty())
        n.children->push_back({"bbbbbbbbbbbb", "Mark", "https://site-a.test/one", std::nullopt});
  });
  const std::string first = window_at(own_page("settings")), second = window_at("https://site-b.test/other");
  const std::string settings = active_of(first);
  ASSERT_TRUE(internal_ready(settings));
  keep_states(first);
  keep_states(second);
  // A state that has not come from the native side yet: ask for one.
  (void)op(first, "copy");
  (void)op(second, "copy");
  ASSERT_TRUE(every_chrome_shows({first, second}, json::array({false, "en", "velbora"})));

  // The menu's item, twice: every window's bar comes and goes.
  ASSERT_TRUE(br::on_browser_menu(app(), "br:bookmarks_bar"));
  EXPECT_TRUE(every_chrome_shows({first, second}, json::array({true, "en", "velbora"})));
  ASSERT_TRUE(br::on_browser_menu(app(), "br:bookmarks_bar"));
  EXPECT_TRUE(every_chrome_shows({first, second}, json::array({false, "en", "velbora"})));

  // The settings page: the bar, the language and the search engine.
  EXPECT_EQ(page_call(settings, "set", {{"bookmarks_bar", true}, {"language", "ne"}, {"search", "bing"}}),
            json({{"ok", nullptr}}));
  EXPECT_TRUE(every_chrome_shows({first, second}, json::array({true, "ne", "bing"})));

  // The chrome of one window: the other one follows.
  EXPECT_EQ(op(first, "set", {{"bookmarks_bar", false}, {"language", "en"}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(every_chrome_shows({first, second}, json::array({false, "en", "bing"})));
}

TEST_F(BrowserActions, ASiteChangeReloadsTheSitesOpenTabsOnly) {
  const std::string first = window_at("https://site-a.test/one"),
                    second = window_at("https://site-a.test/two");
  const std::string one = active_of(first), two = active_of(second);
  auto other = br::create_tab(app(), first, std::string("https://site-b.test/other"), false);
  ASSERT_TRUE(other);
  ASSERT_TRUE(settled_on(one, "https://site-a.test/one"));
  ASSERT_TRUE(settled_on(two, "https://site-a.test/two"));
  ASSERT_TRUE(settled_on(*other, "https://site-b.test/other"));

  // Told not to reload: nothing is; the shields switch of the chrome reloads.
  for (const auto& t : {one, two, *other}) mark(t);
  ASSERT_EQ(op(first, "site_set", {{"site", "site-a.test"}, {"scripts_blocked", true}, {"reload", false}}),
            json({{"ok", nullptr}}));
  ASSERT_EQ(op(first, "site_set", {{"site", "site-a.test"}, {"shields", "off"}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(reloaded(one, "https://site-a.test/one"));
  EXPECT_TRUE(reloaded(two, "https://site-a.test/two"));
  EXPECT_TRUE(marked(*other));
  const auto site = browser().sites.with([](br::SiteMap& s) { return s["site-a.test"]; });
  EXPECT_EQ(site.shields, "off");
  EXPECT_TRUE(site.scripts_blocked);
}

TEST_F(BrowserActions, TypedAndPickedLocalFilesOpen) {
  vb::test::TempDir dir;
  const std::string note = dir.at("note.txt"), other = dir.at("other.txt"), third = dir.at("third.txt"),
                    doc = dir.at("report.docx");
  for (const auto& f : {note, other, third}) vb::test::write_text(f, "local " + f);
  vb::test::write_text(doc, "PK");
  const auto file_url = [](const std::string& p) { return "file://" + p; };
  const auto file_of = [](const std::string& tab) {
    return browser().file_tabs.with([&](auto& f) { return f.count(tab) ? f[tab] : std::string(); });
  };
  std::vector<std::string> documents;
  br::browser_app_hooks().open_document = [&](App&, const std::string& p) { documents.push_back(p); };

  // Typed in the address field: a path, then a file address.
  const std::string w = window_at("https://site-a.test/one");
  const std::string tab = active_of(w);
  ASSERT_TRUE(settled_on(tab, "https://site-a.test/one"));
  EXPECT_EQ(op(w, "navigate", {{"input", note}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(settled_on(tab, file_url(note)));
  EXPECT_EQ(file_of(tab), note);
  EXPECT_EQ(op(w, "navigate", {{"input", file_url(other)}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(settled_on(tab, file_url(other)));

  // Control+Enter: a new tab for a file, the documents for a document.
  EXPECT_EQ(op(w, "new_tab", {{"url", file_url(note)}}), json({{"ok", nullptr}}));
  ASSERT_EQ(tab_ids(w).size(), 2u);
  EXPECT_TRUE(settled_on(active_of(w), file_url(note)));
  EXPECT_EQ(op(w, "new_tab", {{"url", doc}}), json({{"ok", nullptr}}));
  EXPECT_EQ(documents, std::vector<std::string>{doc});
  EXPECT_EQ(tab_ids(w).size(), 2u);

  // The new-tab page's search box makes its own tab the file's.
  auto newtab = br::create_tab(app(), w, std::nullopt, true);
  ASSERT_TRUE(newtab && internal_ready(*newtab));
  // The box is the page's once its language switch is drawn (the same step).
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return js(*newtab, "return !!document.querySelector('#top [data-lang]');", 2s) == json(true); },
      30s));
  js(*newtab, "document.getElementById('q').value = " + json(third).dump() +
                  "; document.getElementById('go').click(); return 1;");
  EXPECT_TRUE(settled_on(*newtab, file_url(third)));
  EXPECT_EQ(file_of(*newtab), third);

  // A bookmarked (imported) file address opened from the bookmarks page,
  // in a new tab as Control asks.
  browser().bookmarks.with([&](br::BookmarkTree& t) {
    for (auto& n : t)
      if (n.id == "other")
        n.children->push_back({"cccccccccccc", "Local note", file_url(note), std::nullopt});
  });
  auto bookmarks = br::create_tab(app(), w, own_page("bookmarks"), true);
  ASSERT_TRUE(bookmarks && internal_ready(*bookmarks));
  const std::size_t before = tab_ids(w).size();
  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        return js(*bookmarks,
                  "var r = [...document.querySelectorAll('.row')].find(r => r.textContent.includes("
                  "'Local note')); if (!r) return false; r.dispatchEvent(new MouseEvent('click', "
                  "{bubbles: true, ctrlKey: true})); return true;",
                  2s) == json(true);
      },
      30s));
  ASSERT_TRUE(vb::test::wait_until([&] { return tab_ids(w).size() == before + 1; }, 30s));
  EXPECT_TRUE(settled_on(active_of(w), file_url(note)));
  EXPECT_TRUE(settled_on(*bookmarks, own_page("bookmarks")));

  // The tabs an import opens by itself never open a local file.
  br::open_imported_tabs(app(), {"https://site-a.test/two", file_url(other)});
  const std::string imported = browser_window_labels().back();
  ASSERT_NE(imported, w);
  ASSERT_EQ(tab_ids(imported).size(), 2u);
  ASSERT_TRUE(settled_on(tab_ids(imported)[0], "https://site-a.test/two"));
  EXPECT_EQ(file_of(tab_ids(imported)[1]), "");
  EXPECT_NE(app().view_url(tab_ids(imported)[1]), file_url(other));
}

TEST_F(BrowserActions, AReloadRepeatsAnInternalPagesStart) {
  const std::string w = window_at("https://site-a.test/one");
  const std::string web = active_of(w);
  ASSERT_TRUE(settled_on(web, "https://site-a.test/one"));
  // Each page, from the chrome's button and from the menu's item in turn.
  bool from_menu = false;
  for (const char* page : {"history", "bookmarks", "downloads", "settings", "newtab", "source"}) {
    ASSERT_EQ(op(w, "open_page", {{"page", page}}), json({{"ok", nullptr}}));
    const std::string tab = active_of(w);
    ASSERT_TRUE(internal_ready(tab)) << page;
    mark(tab);
    if (from_menu)
      ASSERT_TRUE(br::on_browser_menu(app(), "br:reload"));
    else
      ASSERT_EQ(op(w, "reload", {{"id", tab}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(reloaded(tab, own_page(page))) << page << (from_menu ? " from the menu" : " from the chrome");
    from_menu = !from_menu;
  }
  // Every pass was used; a web page's reload gives none, and going back onto
  // an own page stays refused.
  EXPECT_TRUE(browser().page_grants.with([](auto& g) { return g.empty(); }));
  mark(web);
  ASSERT_EQ(op(w, "reload", {{"id", web}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(browser().page_grants.with([](auto& g) { return g.empty(); }));
  EXPECT_TRUE(reloaded(web, "https://site-a.test/one"));
  EXPECT_EQ(br::navigation_policy(app(), active_of(w), {own_page("source"), true}), Decision::Deny);
}

TEST_F(BrowserActions, TheHistoryKeepsTheTitleOfEachPage) {
  // Typed into the address field, as a search is: a page named only once it
  // has loaded, and a page named as the one before it (the service's pages
  // all are), whose name the engine never reports as a change.
  serve_page(stand_in, "site-a.test", "/late",
             "<html><body><p>results</p><script>addEventListener('load', function () {"
             " setTimeout(function () { document.title = 'Velbora'; }, 100); });</script></body></html>");
  serve_page(stand_in, "site-a.test", "/home", "<title>Velbora</title><p>home</p>");
  serve_page(stand_in, "site-a.test", "/search", "<title>Velbora</title><p>results</p>");
  const auto title_of = [](const std::string& address) {
    return browser().history.with([&](br::History& h) -> std::optional<std::string> {
      for (auto it = h.visits.rbegin(); it != h.visits.rend(); ++it)
        if (it->url == address) return it->title;
      return std::nullopt;
    });
  };
  struct Case {
    std::string before, input, typed;
  } cases[] = {
      {"https://site-a.test/one", "https://site-a.test/late?q=x", "https://site-a.test/late?q=x"},
      {"https://site-a.test/home", "https://site-a.test/search?q=x", "https://site-a.test/search?q=x"},
      {own_page("newtab"), "two words", br::search_address("velbora", "two words")}};
  for (const auto& c : cases) {
    const std::string w = window_at(c.before);
    const std::string tab = active_of(w);
    ASSERT_TRUE(settled_on(tab, c.before));
    ASSERT_EQ(op(w, "navigate", {{"input", c.input}}), json({{"ok", nullptr}}));
    ASSERT_TRUE(settled_on(tab, c.typed));
    ASSERT_TRUE(
        vb::test::wait_until([&] { return js(tab, "return document.title;", 2s) == json("Velbora"); }, 30s));
    EXPECT_TRUE(vb::test::wait_until([&] { return title_of(c.typed) == "Velbora"; }, 30s))
        << c.typed << ": " << title_of(c.typed).value_or("(no entry)");
    EXPECT_TRUE(vb::test::wait_until(
        [&] {
          auto r = record(w);
          return r && r->tabs.size() == 1 && r->tabs[0].title == "Velbora";
        },
        30s))
        << c.typed;
    // The history page shows it so.
    ASSERT_EQ(op(w, "open_page", {{"page", "history"}}), json({{"ok", nullptr}}));
    const std::string history = active_of(w);
    ASSERT_TRUE(internal_ready(history));
    EXPECT_TRUE(vb::test::wait_until(
        [&] {
          return js(history,
                    "var r = [...document.querySelectorAll('#list .row')].find(r => r.querySelector('.sub')"
                    ".textContent === " +
                        json(c.typed).dump() +
                        "); return r ? r.querySelector('.title')"
                        ".textContent : null;",
                    2s) == json("Velbora");
        },
        30s))
        << c.typed;
    close_window(w);
  }
}

TEST_F(BrowserActions, NoLanguageCanBePickedWhileThePageComesBackInTheLast) {
  const std::string w = window_at(own_page("settings"));
  const std::string settings = active_of(w);
  ASSERT_TRUE(internal_ready(settings));
  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        return js(settings, "return !!document.querySelector('[data-lang-control]');", 2s) == json(true);
      },
      30s));
  // Picked: from then on the page's language choice is closed.
  EXPECT_EQ(js(settings,
               "var s = document.querySelector('[data-lang-control]'); s.value = 'ne';"
               "s.dispatchEvent(new Event('change')); return s.disabled;"),
            json(true));
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        return js(settings,
                  "var s = document.querySelector('[data-lang-control]');"
                  "return document.documentElement.lang === 'ne' && !!s && !s.disabled && s.value === 'ne';",
                  2s) == json(true);
      },
      60s));
  EXPECT_EQ(br::current_settings(app()).language, "ne");
}

TEST_F(BrowserActions, AFailedTaskStillAnswers) {
  br::browser_app_hooks().import_browser = [](const std::string&) -> vb::Result<br::ImportBatch> {
    throw std::runtime_error("the profile could not be read");
  };
  const std::string w = window_at(own_page("settings"));
  const std::string settings = active_of(w);
  ASSERT_TRUE(internal_ready(settings));
  EXPECT_EQ(page_call(settings, "import", {{"id", "chrome"}}),
            json({{"error", "the profile could not be read"}}));
}

TEST_F(BrowserActions, AWindowGoesOnWithoutAChromeViewItCannotMake) {
  // The next window's chrome label is taken by a view of another window.
  const std::uint32_t n = browser().next_id() + 1;
  vb::platform::WindowOptions holder;
  holder.label = "vbtest-holder";
  holder.title = "holder";
  holder.size = {320, 240};
  holder.restore_state = false;
  ASSERT_TRUE(app().create_plain_window(holder));
  vb::platform::ViewOptions taken;
  taken.label = br::chrome_label("browser-" + std::to_string(n));
  taken.url = "about:blank";
  ASSERT_TRUE(app().add_view(holder.label, taken));

  auto w = br::create_browser_window(app(), false, std::string("https://site-a.test/one"));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, "browser-" + std::to_string(n));
  EXPECT_TRUE(app().has_window(*w));
  EXPECT_TRUE(app().has_menu_bar(*w));
  EXPECT_EQ(app().window_of(taken.label), holder.label);
  ASSERT_EQ(tab_ids(*w).size(), 1u);
  EXPECT_TRUE(settled_on(tab_ids(*w)[0], "https://site-a.test/one"));
}

}  // namespace
