// What a hostile page of another test host may not get from a tab: the
// permission answer of the site the user is going to, another application
// started without a click, a load that escapes cleaning and the HTTPS
// upgrade, a site prompt wiped by its own load, or the grant of an internal
// page the browser is sending the tab to.
#include "browser/browser_store.h"
#include "browser/navigation_policy.h"
#include "browser_desktop.h"

namespace {

using namespace vbtest;
using vb::platform::Decision;

const std::string kSettingsPage = "vbapp://localhost/browser/settings.html";
const std::string kHistoryPage = "vbapp://localhost/browser/history.html";

std::string new_window(const std::string& address) {
  auto label = br::create_browser_window(app(), false, address);
  EXPECT_TRUE(label);
  return label.value_or("");
}

// The tab's document itself has finished loading `address` (the view names
// a new address before its document replaces the old one).
bool settled_on(const std::string& tab, const std::string& address) {
  return shows(tab, address) &&
         vb::test::wait_until(
             [&] {
               return js(tab, "return [document.readyState, location.href];", std::chrono::seconds(2)) ==
                      json::array({"complete", address});
             },
             30s);
}

json prompt_of(const std::string& window) { return op(window, "init")["ok"]["tabs"][0]["prompt"]; }

// The address the view names now, committed or not.
std::string view_address(const std::string& tab) {
  WebKitWebView* view = app().web_view(tab);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

class PageGuards : public ::testing::Test {
 protected:
  void TearDown() override {
    for (GtkMessageDialog* d : message_dialogs()) gtk_dialog_response(GTK_DIALOG(d), 1);
    close_all_browser_windows();
    vb::connect_browser_hooks();
  }
  vb::test::StandIn stand_in;
};

TEST_F(PageGuards, APermissionIsAnsweredForThePageThatAsksNotTheOneLoading) {
  serve_page(stand_in, "site-a.test", "/ask", "<p>asking</p>");
  // The user's destination answers slowly: the old page stays on screen.
  ASSERT_TRUE(stand_in.set_route({{"path", "/slow"}, {"host", "site-b.test"}, {"action", "hang"}}));
  browser().sites.with([](auto& s) { s["site-b.test"].perms["notifications"] = "allow"; });
  const std::string w = new_window("https://site-a.test/ask");
  const std::string tab = active_of(w);
  ASSERT_TRUE(settled_on(tab, "https://site-a.test/ask"));

  ASSERT_EQ(op(w, "navigate", {{"input", "https://site-b.test/slow"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(vb::test::wait_until([&] { return view_address(tab) == "https://site-b.test/slow"; }, 30s));
  EXPECT_EQ(js(tab, "return [location.href, await Notification.requestPermission()];"),
            json::array({"https://site-a.test/ask", "denied"}));
}

TEST_F(PageGuards, OtherApplicationsStartOnAClickAndOtherwiseOnlyAfterOpen) {
  const std::string record = install_recording_opener({"tel", "zoommtg"});
  std::string frames;
  for (int i = 0; i < 10; ++i) frames += "<iframe src='tel:+1000'></iframe>";
  serve_page(
      stand_in, "site-a.test", "/frames",
      frames + "<iframe src='https://site-b.test/after'></iframe><a id=call href='tel:+3000'>call</a>");
  serve_page(stand_in, "site-b.test", "/after", "<p>after the ten</p>");
  serve_page(stand_in, "site-a.test", "/timer",
             "<script>setTimeout(() => { location.href = 'tel:+2000'; }, 50);</script>");
  serve_page(stand_in, "site-a.test", "/outer", "<iframe src='https://site-b.test/meeting'></iframe>");
  serve_page(stand_in, "site-b.test", "/meeting",
             "<script>location.href = 'zoommtg://zoom.example/join?x=1';</script>");
  const auto question = [](const std::string& address) {
    EXPECT_TRUE(vb::test::wait_until([] { return !message_dialogs().empty(); }, 30s)) << address;
    if (message_dialogs().empty()) return static_cast<GtkMessageDialog*>(nullptr);
    GtkMessageDialog* d = message_dialogs().back();
    EXPECT_EQ(dialog_text(d), "Open this link in another app?\n\n" + address);
    return d;
  };

  // Ten frames of another application's address: one question, and nothing
  // reaches the desktop meanwhile.
  const long since = stand_in.last_seq();
  const std::string w = new_window("https://site-a.test/frames");
  const std::string tab = active_of(w);
  ASSERT_TRUE(settled_on(tab, "https://site-a.test/frames"));
  ASSERT_TRUE(stand_in.wait_for_request([](const json& e) { return e["path"] == "/after"; }, 30s, since));
  GtkMessageDialog* d = question("tel:+1000");
  ASSERT_TRUE(d);
  js(tab, "return 1;");
  EXPECT_EQ(message_dialogs().size(), 1u);
  gtk_dialog_response(GTK_DIALOG(d), 1);  // Cancel
  ASSERT_TRUE(vb::test::wait_until([] { return message_dialogs().empty(); }, 10s));

  // A click hands the address over at once.
  js(tab, "document.getElementById('call').click(); return 1;");
  ASSERT_TRUE(vb::test::wait_until([&] { return vb::test::read_text(record) == "tel:+3000\n"; }, 30s))
      << vb::test::read_text(record);
  EXPECT_TRUE(message_dialogs().empty());

  // A timer, and a frame of another site leading itself away: asked, and
  // only "Open" hands the address over.
  app().load_url(tab, "https://site-a.test/timer");
  d = question("tel:+2000");
  ASSERT_TRUE(d);
  EXPECT_EQ(vb::test::read_text(record), "tel:+3000\n");
  gtk_dialog_response(GTK_DIALOG(d), 0);  // Open
  ASSERT_TRUE(
      vb::test::wait_until([&] { return vb::test::read_text(record) == "tel:+3000\ntel:+2000\n"; }, 30s))
      << vb::test::read_text(record);

  app().load_url(tab, "https://site-a.test/outer");
  d = question("zoommtg://zoom.example/join?x=1");
  ASSERT_TRUE(d);
  gtk_dialog_response(GTK_DIALOG(d), 1);
  ASSERT_TRUE(settled_on(tab, "https://site-a.test/outer"));
  EXPECT_EQ(vb::test::read_text(record), "tel:+3000\ntel:+2000\n");
}

TEST_F(PageGuards, TheOtherBrowserPromptComesWithEveryPageOfAListedSiteAndStays) {
  br::browser_app_hooks().is_open_in_safari_site = [](const std::string& host) {
    return host == "site-b.test";
  };
  serve_page(stand_in, "site-a.test", "/start", "<a id=go href='https://site-b.test/video'>video</a>");
  serve_page(stand_in, "site-a.test", "/later",
             "<script>setTimeout(() => { location.href = 'https://site-b.test/video'; }, 50);</script>");
  serve_page(stand_in, "site-b.test", "/video", "<p>video</p>");
  serve_page(stand_in, "site-a.test", "/framed", "<p>framed</p>");
  const json drm = {{"kind", "drm"}, {"site", "site-b.test"}};
  const std::string w = new_window("https://site-a.test/start");
  const std::string tab = active_of(w);
  ASSERT_TRUE(settled_on(tab, "https://site-a.test/start"));
  EXPECT_EQ(prompt_of(w), json(nullptr));

  // A followed link, then a page's own timer.
  js(tab, "document.getElementById('go').click(); return 1;");
  ASSERT_TRUE(settled_on(tab, "https://site-b.test/video"));
  EXPECT_EQ(prompt_of(w), drm);
  long since = stand_in.last_seq();
  app().load_url(tab, "https://site-a.test/later");
  ASSERT_TRUE(stand_in.wait_for_request([](const json& e) { return e["path"] == "/video"; }, 30s, since));
  ASSERT_TRUE(settled_on(tab, "https://site-b.test/video"));
  EXPECT_EQ(prompt_of(w), drm);

  // A frame of the listed site neither raises the prompt nor wipes a
  // question the page is waiting for.
  app().load_url(tab, "https://site-a.test/framed");
  ASSERT_TRUE(settled_on(tab, "https://site-a.test/framed"));
  EXPECT_EQ(prompt_of(w), json(nullptr));
  EXPECT_EQ(js(tab, "return await Notification.requestPermission();"), json("denied"));
  const json asked = {{"kind", "notifications"}, {"site", "site-a.test"}};
  ASSERT_EQ(prompt_of(w), asked);
  since = stand_in.last_seq();
  js(tab,
     "const f = document.createElement('iframe'); f.src = 'https://site-b.test/video';"
     "document.body.appendChild(f); await new Promise(r => f.onload = r); return 1;");
  ASSERT_TRUE(stand_in.wait_for_request([](const json& e) { return e["path"] == "/video"; }, 30s, since));
  EXPECT_EQ(prompt_of(w), asked);
}

// The engine asks about a frame's loads as about the tab's own, so a grant
// must name the address the browser is sending the tab to.
TEST_F(PageGuards, AnInternalPageGrantIsForTheExactAddressTheBrowserSent) {
  const std::string w = new_window("about:blank");
  auto tab = br::create_tab(app(), w, kSettingsPage, true);
  ASSERT_TRUE(tab);
  // Asked first for another internal page (a frame racing the browser's
  // own load): refused, and the browser's load still goes through.
  EXPECT_EQ(br::navigation_policy(app(), *tab, {kHistoryPage, false}), Decision::Deny);
  ASSERT_TRUE(settled_on(*tab, kSettingsPage));
  EXPECT_TRUE(browser().page_grants.with([](auto& g) { return g.empty(); }));
}

// Loads a page starts by itself (a script, a refresh, a server's redirect)
// are cleaned and upgraded as the browser's own are, and a site that keeps
// redirecting to plain http still ends up allowed to stay there.
TEST_F(PageGuards, EveryPageLoadOfTheTabIsCleanedAndUpgraded) {
  const std::string service = vb::test::StandIn::origin().substr(8);  // velbora.com
  ASSERT_TRUE(stand_in.set_route(
      {{"path", "/landing"}, {"headers", {{"content-type", "text/html"}}}, {"body", "<p>landing</p>"}}));
  serve_page(stand_in, "site-a.test", "/script",
             "<script>setTimeout(() => { location.href = 'http://" + service +
                 "/landing?utm_source=x&a=1'; }, 50);</script>");
  serve_page(stand_in, "site-a.test", "/refresh",
             "<meta http-equiv=refresh content='0;url=http://mail." + service + "/landing?b=2&fbclid=z'>");
  ASSERT_TRUE(
      stand_in.set_route({{"path", "/moved"},
                          {"host", "site-a.test"},
                          {"status", 302},
                          {"headers", {{"location", "http://office." + service + "/landing?c=3&gclid=q"}}}}));
  const std::string w = new_window("about:blank");
  const std::string tab = active_of(w);
  const struct {
    std::string start, end;
  } cases[] = {
      {"https://site-a.test/script", "https://" + service + "/landing?a=1"},
      {"https://site-a.test/refresh", "https://mail." + service + "/landing?b=2"},
      {"https://site-a.test/moved", "https://office." + service + "/landing?c=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    ASSERT_EQ(op(w, "navigate", {{"input", c.start}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(settled_on(tab, c.end)) << view_address(tab);
  }

  // https answers with a redirect to http, which answers: the third plain
  // load within 20 seconds marks the site, and the tab stays on http.
  const std::string www = "www." + service;
  ASSERT_TRUE(stand_in.set_route({{"path", "/loop"},
                                  {"scheme", "https"},
                                  {"status", 302},
                                  {"headers", {{"location", "http://" + www + "/loop"}}}}));
  ASSERT_TRUE(stand_in.set_route({{"path", "/loop"},
                                  {"scheme", "http"},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body", "<p>plain only</p>"}}));
  EXPECT_FALSE(br::site_record(browser(), service).http_ok);
  ASSERT_EQ(op(w, "navigate", {{"input", "https://" + www + "/loop"}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(settled_on(tab, "http://" + www + "/loop")) << view_address(tab);
  EXPECT_TRUE(br::site_record(browser(), service).http_ok);
}

}  // namespace
