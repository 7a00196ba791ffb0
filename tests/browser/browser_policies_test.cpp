// The policies of tab views against pages on the stand-in's test hosts: the
// program's own pages, other applications' links, local files, new windows,
// permissions, the plain-http loop guard and the history.
#include <filesystem>

#include "browser/browser_files.h"
#include "browser/browser_opening.h"
#include "browser/browser_store.h"
#include "browser/navigation_policy.h"
#include "browser_desktop.h"

namespace {

using namespace vbtest;
using vb::platform::Decision;

const std::string kSettings = "vbapp://localhost/browser/settings.html";

std::string open_window(bool is_private, const std::string& address) {
  auto label = br::create_browser_window(app(), is_private, address);
  EXPECT_TRUE(label);
  return label.value_or("");
}

// The tab's page has finished loading `address`. The view names the new
// address before its document replaces the old one, so the document itself
// is asked; a question put to a page while it is being replaced may never be
// answered, so each one is short and asked again.
bool loaded(const std::string& tab, const std::string& address) {
  return shows(tab, address) && vb::test::wait_until([&] {
    return js(tab, "return [document.readyState, location.href];", std::chrono::seconds(2)) ==
           json::array({"complete", address});
  }, 30s);
}

std::vector<std::string> popups() {
  std::vector<std::string> out;
  for (const auto& w : app().window_labels())
    if (w.starts_with("bpopup-")) out.push_back(w);
  return out;
}

class TabPolicies : public ::testing::Test {
 protected:
  void TearDown() override { close_all_browser_windows(); }
  vb::test::StandIn stand_in;
};

TEST_F(TabPolicies, OwnPagesLoadOnlyRightAfterTheBrowserSentTheTab) {
  serve_page(stand_in, "site-a.test", "/links",
             "<a id=blank target=_blank href='" + kSettings + "'>settings</a>"
             "<a id=alt target=_blank href='http://vbapp.localhost/browser/settings.html'>alt</a>");
  const std::string w = open_window(false, "https://site-a.test/links");
  const std::string tab = active_of(w);
  ASSERT_TRUE(loaded(tab, "https://site-a.test/links"));

  // Every way a page may try: new windows (scripted, and links with a
  // target) and leading its own tab there.
  js(tab, "window.open('about:settings'); window.open('" + kSettings +
              "'); window.open('about:settings', 'x', 'width=400,height=400');"
              "document.getElementById('blank').click(); document.getElementById('alt').click();"
              "location.href = '" + kSettings + "'; return 1;");
  // A new window asked for afterwards arrives as a tab: the earlier requests
  // have been decided by then.
  js(tab, "window.open('https://site-a.test/links#after'); return 1;");
  ASSERT_TRUE(vb::test::wait_until([&] { return tab_ids(w).size() == 2; }, 30s));
  const std::string after = tab_ids(w)[1];
  ASSERT_TRUE(shows(after, "https://site-a.test/links#after"));
  EXPECT_EQ(tab_ids(w).size(), 2u);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(app().view_url(tab), "https://site-a.test/links");
  EXPECT_TRUE(browser().page_grants.with([](auto& g) { return g.empty(); }));

  // The browser's own action grants one load; a reload by anyone else is refused.
  ASSERT_EQ(op(w, "open_page", {{"page", "settings"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(vb::test::wait_until([&] { return tab_ids(w).size() == 3; }, 30s));
  const std::string settings = active_of(w);
  ASSERT_TRUE(shows(settings, kSettings));
  EXPECT_EQ(br::navigation_policy(app(), settings, {kSettings, true}), Decision::Deny);
}

TEST_F(TabPolicies, OtherApplicationsLinksGoToTheDesktopAndTheTabStays) {
  const std::string record = install_recording_opener({"tel", "zoommtg", "mailto", "javascript"});
  serve_page(stand_in, "site-a.test", "/call", "<a id=tel href='tel:+9771234'>call</a>");
  const std::string w = open_window(false, "https://site-a.test/call");
  const std::string tab = active_of(w);
  ASSERT_TRUE(loaded(tab, "https://site-a.test/call"));
  js(tab, "document.getElementById('tel').click(); location.href = 'zoommtg://zoom.example/join?x=1'; return 1;");
  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        const std::string r = vb::test::read_text(record);
        return r.find("tel:+9771234\n") != std::string::npos &&
               r.find("zoommtg://zoom.example/join?x=1\n") != std::string::npos;
      },
      30s))
      << vb::test::read_text(record);
  EXPECT_EQ(app().view_url(tab), "https://site-a.test/call");
  EXPECT_EQ(tab_ids(w).size(), 1u);
  // Schemes outside the list are cancelled, never handed on.
  EXPECT_EQ(br::navigation_policy(app(), tab, {"javascript:alert(1)", true}), Decision::Deny);
  EXPECT_EQ(vb::test::read_text(record).find("javascript:"), std::string::npos);
}

TEST_F(TabPolicies, LocalFilesOnlyInTheirOwnTabAndAClickAsksFirst) {
  vb::test::TempDir dir;
  const std::string page = dir.at("page.html"), other = dir.at("other.txt"),
                    refresh = dir.at("refresh.html"), doc = dir.at("report.docx");
  vb::test::write_text(other, "other file");
  vb::test::write_text(page, "<title>page</title><a id=f href='other.txt'>other</a>");
  vb::test::write_text(refresh, "<meta http-equiv=refresh content='0;url=other.txt'><p>refresh</p>");
  vb::test::write_text(doc, "PK");
  const auto file_url = [](const std::string& p) { return "file://" + p; };
  std::vector<std::string> documents;
  br::browser_app_hooks().open_document = [&](App&, const std::string& p) { documents.push_back(p); };

  // No window yet: one window whose single tab shows the file.
  br::open_path_or_url(app(), page, std::nullopt);
  ASSERT_EQ(browser_window_labels().size(), 1u);
  const std::string w = browser_window_labels()[0];
  ASSERT_EQ(tab_ids(w).size(), 1u);
  const std::string tab = tab_ids(w)[0];
  ASSERT_TRUE(loaded(tab, file_url(page)));
  EXPECT_EQ(record(w)->tabs[0].title, "page");
  EXPECT_EQ(br::navigation_policy(app(), tab, {file_url(page), false}), Decision::Allow);

  // The page's own refresh to another file is refused without a question.
  br::open_path_or_url(app(), refresh, tab);
  ASSERT_TRUE(loaded(tab, file_url(refresh)));
  js(tab, "return 1;");
  EXPECT_EQ(app().view_url(tab), file_url(refresh));
  EXPECT_TRUE(message_dialogs().empty());

  // A click asks; Cancel leaves the tab, Open makes it the other file's tab.
  br::open_path_or_url(app(), page, tab);
  ASSERT_TRUE(loaded(tab, file_url(page)));
  for (int answer : {1, 0}) {
    js(tab, "document.getElementById('f').click(); return 1;");
    ASSERT_TRUE(vb::test::wait_until([] { return !message_dialogs().empty(); }, 30s));
    GtkMessageDialog* d = message_dialogs().back();
    EXPECT_EQ(dialog_text(d), "Open " + other + "?");
    gtk_dialog_response(GTK_DIALOG(d), answer);
    if (answer == 1) {
      ASSERT_TRUE(vb::test::wait_until([] { return message_dialogs().empty(); }, 30s));
      EXPECT_EQ(app().view_url(tab), file_url(page));
    }
  }
  ASSERT_TRUE(shows(tab, file_url(other)));
  EXPECT_EQ(browser().file_tabs.with([&](auto& f) { return f[tab]; }), other);

  // A document goes to the documents; the tab left on about:blank closes.
  auto blank = br::create_tab(app(), w, "about:blank", true);
  ASSERT_TRUE(blank);
  br::open_path_or_url(app(), doc, *blank);
  EXPECT_EQ(documents, std::vector<std::string>{doc});
  EXPECT_EQ(tab_ids(w), std::vector<std::string>{tab});
  vb::connect_browser_hooks();
}

TEST_F(TabPolicies, PagesGetPopUpsOrTabsByWhatTheyAsk) {
  serve_page(stand_in, "site-a.test", "/opener", "<p>opener</p>");
  serve_page(stand_in, "site-a.test", "/pop", "<p>pop</p>");
  struct Case {
    const char* script;
    int width, height;  // 0: a tab after the opener
  };
  const Case cases[] = {
      {"window.open('https://site-a.test/pop', '_blank', 'width=100,height=100')", 320, 240},
      {"window.open('https://site-a.test/pop', '_blank', 'width=700,height=500')", 700, 500},
      {"window.open('about:blank')", 520, 640},
      {"window.open('https://site-a.test/pop')", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string w = open_window(false, "https://site-a.test/opener");
    const std::string opener = active_of(w);
    ASSERT_TRUE(loaded(opener, "https://site-a.test/opener"));
    ASSERT_TRUE(br::create_tab(app(), w, "https://site-a.test/opener#last", false));
    js(opener, std::string("window.handle = ") + c.script + "; return 1;");
    if (c.width == 0) {
      ASSERT_TRUE(vb::test::wait_until([&] { return tab_ids(w).size() == 3; }, 30s));
      EXPECT_EQ(tab_ids(w)[0], opener);
      EXPECT_EQ(active_of(w), tab_ids(w)[1]);  // right after the opener, active
      EXPECT_TRUE(shows(tab_ids(w)[1], "https://site-a.test/pop"));
      EXPECT_TRUE(popups().empty());
    } else {
      ASSERT_TRUE(vb::test::wait_until([&] { return popups().size() == 1; }, 30s));
      const std::string popup = popups()[0];
      ASSERT_TRUE(vb::test::wait_until(
          [&] {
            auto s = app().inner_size(popup);
            return s && s->width == c.width && s->height == c.height;
          },
          30s))
          << app().inner_size(popup)->width << "x" << app().inner_size(popup)->height;
      EXPECT_EQ(tab_ids(w).size(), 2u);
      // The opener keeps its handle on the pop-up (of its own site: a page
      // of another site moves to another web process).
      EXPECT_EQ(js(opener, "return !!window.handle && !window.handle.closed;"), json(true));
      js(opener, "window.handle.close(); return 1;");
      EXPECT_TRUE(vb::test::wait_until([] { return popups().empty(); }, 30s));
    }
    close_window(w);
  }
}

TEST_F(TabPolicies, PermissionsFollowTheSitesAnswerAndAskTheChromeMeanwhile) {
  serve_page(stand_in, "site-a.test", "/notify", "<p>notify</p>");
  serve_page(stand_in, "site-b.test", "/notify", "<p>notify</p>");
  const std::string w = open_window(false, "https://site-a.test/notify");
  const std::string tab = active_of(w);
  ASSERT_TRUE(loaded(tab, "https://site-a.test/notify"));
  const std::string ask = "return await Notification.requestPermission();";

  EXPECT_EQ(js(tab, ask), json("denied"));  // no answer yet: denied, and the chrome asks
  EXPECT_EQ(op(w, "init")["ok"]["tabs"][0]["prompt"], json({{"kind", "notifications"}, {"site", "site-a.test"}}));
  ASSERT_EQ(op(w, "perm_answer", {{"site", "site-a.test"}, {"kind", "notifications"}, {"allow", true}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(vb::browser::site_record(browser(), "site-a.test").perms.at("notifications"), "allow");
  ASSERT_TRUE(loaded(tab, "https://site-a.test/notify"));  // the answer reloads the page
  EXPECT_EQ(js(tab, ask), json("granted"));

  // A stored "deny" answers without asking.
  browser().sites.with([](auto& s) { s["site-b.test"].perms["notifications"] = "deny"; });
  app().load_url(tab, "https://site-b.test/notify");
  ASSERT_TRUE(loaded(tab, "https://site-b.test/notify"));
  EXPECT_EQ(js(tab, ask), json("denied"));
  EXPECT_EQ(op(w, "init")["ok"]["tabs"][0]["prompt"], json(nullptr));
}

TEST_F(TabPolicies, TheThirdPlainHttpVisitWithinTwentySecondsStopsTheUpgrade) {
  const std::string host = vb::test::StandIn::origin().substr(8);
  ASSERT_TRUE(stand_in.set_route({{"path", "/plain"}, {"headers", {{"content-type", "text/html"}}}, {"body", "<p>plain</p>"}}));
  const std::string w = open_window(false, "about:blank");
  const std::string tab = active_of(w);
  // Typed into the address field, as a user would.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(op(w, "navigate", {{"input", "http://" + host + "/plain?" + std::to_string(i)}}), json({{"ok", nullptr}}));
    ASSERT_TRUE(loaded(tab, "https://" + host + "/plain?" + std::to_string(i)));
  }
  EXPECT_FALSE(vb::browser::site_record(browser(), host).http_ok);
  ASSERT_EQ(op(w, "navigate", {{"input", "http://" + host + "/plain?3"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(loaded(tab, "http://" + host + "/plain?3"));
  EXPECT_TRUE(vb::browser::site_record(browser(), host).http_ok);
  const std::string sites = br::browser_file(browser(), br::kSitesFile);
  EXPECT_TRUE(vb::test::wait_until(
      [&] { return vb::test::read_text(sites).find("\"http_ok\": true") != std::string::npos; }, 30s))
      << vb::test::read_text(sites);
}

// The engine asks about a frame's loads as about the page's own; a frame
// whose address would be cleaned or upgraded must stay a frame, not take the
// tab over.
TEST_F(TabPolicies, AFramesAddressIsNeverLoadedIntoTheWholeTab) {
  serve_page(stand_in, "site-b.test", "/frame", "<p>frame</p>");
  serve_page(stand_in, "site-a.test", "/host",
             "<p>host</p><iframe src=\"https://site-b.test/frame?utm_source=x&a=1\"></iframe>");
  const long since = stand_in.last_seq();
  const std::string w = open_window(false, "https://site-a.test/host");
  const std::string tab = active_of(w);
  ASSERT_TRUE(loaded(tab, "https://site-a.test/host"));
  // The frame loads its own address as the page wrote it ...
  auto frame = stand_in.wait_for_request(
      [](const json& e) {
        return e["host"] == "site-b.test" && e["path"] == "/frame" &&
               e["query"].dump().find("utm_source") != std::string::npos;
      },
      std::chrono::seconds(30), since);
  EXPECT_TRUE(frame) << "the frame's load was turned away";
  // ... and the tab stays on its page: a frame load turned into a load of
  // the tab would have been asked for by now, right after the frame's.
  EXPECT_FALSE(stand_in.wait_for_request(
      [](const json& e) { return e["host"] == "site-b.test" && e["path"] == "/frame" && e["query"].dump() == "\"a=1\""; },
      std::chrono::seconds(1), since));
  EXPECT_EQ(app().view_url(tab), "https://site-a.test/host");
}

TEST_F(TabPolicies, FinishedLoadsGoToTheHistoryOfNormalWindowsOnly) {
  serve_page(stand_in, "site-b.test", "/titled", "<title>Hello</title><p>hi</p>");
  serve_page(stand_in, "site-b.test", "/secret", "<title>Secret</title><p>hi</p>");
  const auto entry = [](const std::string& address) -> std::optional<vb::browser::Visit> {
    return browser().history.with([&](auto& h) -> std::optional<vb::browser::Visit> {
      for (const auto& v : h.visits)
        if (v.url == address) return v;
      return std::nullopt;
    });
  };
  const std::string priv = open_window(true, "https://site-b.test/secret");
  ASSERT_TRUE(loaded(active_of(priv), "https://site-b.test/secret"));
  const std::string normal = open_window(false, "https://site-b.test/titled");
  const std::string tab = active_of(normal);
  ASSERT_TRUE(loaded(tab, "https://site-b.test/titled"));
  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        return entry("https://site-b.test/titled") && entry("https://site-b.test/titled")->title == "Hello";
      },
      30s));
  EXPECT_EQ(entry("https://site-b.test/titled")->visits, 1u);
  EXPECT_FALSE(entry("https://site-b.test/secret"));
  // An internal page records nothing and has no title of its own.
  const std::size_t before = br::history_len(app());
  ASSERT_EQ(op(normal, "open_page", {{"page", "history"}}), json({{"ok", nullptr}}));
  const std::string page = active_of(normal);
  ASSERT_TRUE(loaded(page, "vbapp://localhost/browser/history.html"));
  EXPECT_EQ(br::history_len(app()), before);
}

}  // namespace
