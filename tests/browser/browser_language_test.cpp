// The interface language against the stand-in service under the test
// desktop: the reconciliation with the service's preferences, the language
// cookie read back when a browser window gains focus, internal tabs
// reloading in a new language.
#include "browser/browser_language.h"

#include <atomic>

#include "browser/browser_store.h"
#include "browser_desktop.h"
#include "common/cookies.h"

namespace {

using namespace vbtest;
using vb::browser::LangSyncStep;
using vb::test::StandIn;
using vb::test::wait_until;

std::string host() { return StandIn::origin().substr(std::string("https://").size()); }

// The raw value of the language cookie in the main window's store.
std::optional<std::string> raw_lang_cookie() {
  auto cookies = vb::cookies_for_url(app(), host());
  if (!cookies) return std::nullopt;
  for (const auto& c : *cookies)
    if (c.name == "velbra.lang") return c.value;
  return std::nullopt;
}

void put_lang_cookie(const std::string& value) {
  vb::set_cookie_async(app(), "velbra.lang", value, host(), 365);
  ASSERT_TRUE(wait_until([&] { return raw_lang_cookie() == value; }, 30s)) << value;
}

void set_local(const std::string& lang, std::uint64_t ms) {
  browser().settings.with([&](br::Settings& s) {
    s.language = lang;
    s.lang_set_ms = ms;
  });
}

std::pair<std::string, std::uint64_t> local() {
  auto s = br::current_settings(browser());
  return {s.language, s.lang_set_ms};
}

// Every closure posted to the main thread before this call has run.
void drain_main() {
  bool done = false;
  vb::platform::post_to_main([&] { done = true; });
  ASSERT_TRUE(wait_until([&] { return done; }, 30s));
}

class BrowserLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    close_all_browser_windows();
    ASSERT_TRUE(stand_in_.clear());
    open_main(true);
    set_local("en", 0);
  }
  void TearDown() override {
    close_all_browser_windows();
    close_window("main");
  }

  // A main window on the service with a store of its own, so no cookie of
  // an earlier test is left; signed in when asked.
  void open_main(bool signed_in) {
    close_window("main");
    if (signed_in)
      ASSERT_TRUE(stand_in_.call("POST", "/session", {{"value", "abc"}}));
    else
      ASSERT_TRUE(stand_in_.call("DELETE", "/session"));
    vb::platform::WindowOptions w;
    w.label = "main";
    w.title = "Velbora";
    w.restore_state = false;
    vb::platform::ViewOptions v;
    v.label = "main";
    v.url = StandIn::url("/next/home");
    v.ephemeral = true;
    ASSERT_TRUE(app().create_window(w, v));
    ASSERT_TRUE(shows("main", StandIn::url("/next/home")));
    // Views of one kind may share a store: start from no cookie at all, then
    // sign in again when asked.
    ASSERT_TRUE(clear_main_cookies());
    if (signed_in) {
      app().load_url("main", StandIn::url("/next/home?again"));
      ASSERT_TRUE(shows("main", StandIn::url("/next/home?again")));
      ASSERT_TRUE(wait_until(
          [] {
            auto c = vb::cookies_for_url(app(), host());
            return c && vb::find_session_cookie(*c);
          },
          30s));
    }
  }

  static bool clear_main_cookies() {
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(app().web_view("main"));
    bool done = false;
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer flag) {
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          *static_cast<bool*>(flag) = true;
        },
        &done);
    return wait_until([&] { return done; }, 30s) && !raw_lang_cookie();
  }

  StandIn stand_in_;
};

TEST_F(BrowserLanguage, ReconcilesWithTheServiceTheNewerChoiceWinning) {
  struct Case {
    const char* what;
    std::string local_lang;
    std::uint64_t local_ms;
    json answer;  // the service's answer to GET "/v1/me/prefs"
    LangSyncStep step;
    std::string cookie;                 // "zz": left as it was
    std::optional<std::string> pushed;  // the PUT's language
    std::string lang_after;
    std::uint64_t ms_after;
  };
  auto prefs = [](json body) { return json{{"status", 200}, {"body", std::move(body)}}; };
  const Case cases[] = {
      {"remote newer", "en", 1000, prefs({{"lang", "ne"}, {"lang_set_ms", 2000}}), LangSyncStep::apply_remote, "ne",
       std::nullopt, "ne", 2000},
      {"local newer", "hi", 3000, prefs({{"lang", "ne"}, {"lang_set_ms", 2000}}), LangSyncStep::push_local, "hi", "hi",
       "hi", 3000},
      {"equal", "en", 2000, prefs({{"lang", "ne"}, {"lang_set_ms", 2000}}), LangSyncStep::nothing, "zz", std::nullopt,
       "en", 2000},
      {"remote time missing", "ne", 5, prefs({{"lang", "hi"}}), LangSyncStep::push_local, "ne", "ne", "ne", 5},
      {"remote time negative", "ne", 5, prefs({{"lang", "hi"}, {"lang_set_ms", -1}}), LangSyncStep::push_local, "ne",
       "ne", "ne", 5},
      {"newer but unsupported", "en", 1, prefs({{"lang", "fr"}, {"lang_set_ms", 9}}), LangSyncStep::nothing, "zz",
       std::nullopt, "en", 1},
      {"newer, same language", "hi", 1, prefs({{"lang", "hi"}, {"lang_set_ms", 9}}), LangSyncStep::apply_remote, "hi",
       std::nullopt, "hi", 1},
      {"service error", "en", 7, json{{"status", 500}, {"body", {{"lang", "ne"}, {"lang_set_ms", 9}}}},
       LangSyncStep::nothing, "zz", std::nullopt, "en", 7},
      {"not json", "en", 7, json{{"status", 200}, {"body", "{lang: ne"}}, LangSyncStep::nothing, "zz", std::nullopt,
       "en", 7},
  };
  const long start = stand_in_.last_seq();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_local(c.local_lang, c.local_ms);
    put_lang_cookie("zz");
    json route = c.answer;
    route["method"] = "GET";
    route["path"] = "/v1/me/prefs";
    auto id = stand_in_.set_route(route);
    ASSERT_TRUE(id);
    const long since = stand_in_.last_seq();

    const LangSyncStep step = vb::test::beside_main_loop([] { return br::lang_sync_worker(app(), 0ms); });
    EXPECT_EQ(step, c.step);

    auto asked = stand_in_.wait_for_request(
        [](const json& e) { return e["method"] == "GET" && e["path"] == "/v1/me/prefs"; }, 20s, since);
    ASSERT_TRUE(asked);
    EXPECT_NE((*asked)["headers"].value("cookie", "").find("qor_session=abc"), std::string::npos);

    if (c.pushed) {
      auto put = stand_in_.wait_for_request(
          [](const json& e) { return e["method"] == "PUT" && e["path"] == "/v1/me/prefs"; }, 20s, since);
      ASSERT_TRUE(put);
      EXPECT_EQ(json::parse(StandIn::body_of(*put)), (json{{"lang", *c.pushed}}));
      EXPECT_EQ((*put)["headers"].value("content-type", ""), "application/json");
      EXPECT_NE((*put)["headers"].value("cookie", "").find("qor_session=abc"), std::string::npos);
    }
    EXPECT_TRUE(wait_until([&] { return raw_lang_cookie() == c.cookie; }, 30s))
        << raw_lang_cookie().value_or("-");
    drain_main();
    EXPECT_EQ(local(), std::make_pair(c.lang_after, c.ms_after));
    ASSERT_TRUE(stand_in_.remove_route(*id));
  }
  // No PUT came from the cases that had nothing to push.
  auto log = stand_in_.log(start);
  ASSERT_TRUE(log);
  int puts = 0;
  for (const auto& e : *log) puts += e["method"] == "PUT" && e["path"] == "/v1/me/prefs";
  EXPECT_EQ(puts, 3);
}

TEST_F(BrowserLanguage, TheChoiceTravelsToTheServiceAndBack) {
  set_local("hi", 10);
  const long start = stand_in_.last_seq();
  br::set_lang_cookie(app(), "hi");
  ASSERT_TRUE(stand_in_.wait_for_request(
      [](const json& e) { return e["method"] == "PUT" && e["path"] == "/v1/me/prefs"; }, 20s, start));
  EXPECT_TRUE(wait_until([] { return raw_lang_cookie() == "hi"; }, 30s));

  // The service now holds "hi" with its own (later) time; an older local
  // choice of another language gives way to it. The cookie says another
  // language first, so that the remote choice's own write of the cookie
  // (from a thread of its own) is seen to land before the next write, which
  // it could otherwise overtake.
  set_local("en", 10);
  put_lang_cookie("en");
  EXPECT_EQ(vb::test::beside_main_loop([] { return br::lang_sync_worker(app(), 0ms); }), LangSyncStep::apply_remote);
  drain_main();
  EXPECT_EQ(local().first, "hi");
  EXPECT_GT(local().second, 10u);
  EXPECT_TRUE(wait_until([] { return raw_lang_cookie() == "hi"; }, 30s));

  // Unsupported codes are neither stored nor sent.
  const long since = stand_in_.last_seq();
  br::set_lang_cookie(app(), "fr");
  put_lang_cookie("zz");  // a later cookie, set after the refused one would have been
  EXPECT_EQ(raw_lang_cookie(), "zz");
  br::set_lang_cookie(app(), "ne");
  auto put = stand_in_.wait_for_request(
      [](const json& e) { return e["method"] == "PUT" && e["path"] == "/v1/me/prefs"; }, 20s, since);
  ASSERT_TRUE(put);
  EXPECT_EQ(json::parse(StandIn::body_of(*put)), (json{{"lang", "ne"}})) << "the first PUT is the supported one";
}

TEST_F(BrowserLanguage, WithoutASessionTheServiceIsNotAsked) {
  open_main(false);
  set_local("hi", 50);
  const long since = stand_in_.last_seq();
  EXPECT_EQ(vb::test::beside_main_loop([] { return br::lang_sync_worker(app(), 0ms); }), LangSyncStep::nothing);
  auto log = stand_in_.log(since);
  ASSERT_TRUE(log);
  for (const auto& e : *log) EXPECT_NE(e["path"], "/v1/me/prefs") << e.dump();
}

TEST_F(BrowserLanguage, TheCookieIsReadBack) {
  struct Case {
    std::string cookie;
    std::string before;
    std::string after;
    bool changed;
  };
  const Case cases[] = {
      {"\"ne\"", "en", "ne", true},
      {"hi", "en", "hi", true},
      {"\"fr\"", "en", "en", false},
      {"", "en", "en", false},
      {"\"hi\"", "hi", "hi", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie);
    set_local(c.before, 1);
    put_lang_cookie(c.cookie);
    const std::uint64_t start = br::now_ms();
    vb::test::beside_main_loop([] { br::lang_cookie_worker(app()); });
    drain_main();
    EXPECT_EQ(local().first, c.after);
    if (c.changed)
      EXPECT_GE(local().second, start);
    else
      EXPECT_EQ(local().second, 1u);
  }
}

TEST_F(BrowserLanguage, AQuotedCookieIsAppliedWhenABrowserWindowGainsFocus) {
  put_lang_cookie("\"ne\"");
  auto window = br::create_browser_window(app(), false);
  ASSERT_TRUE(window);
  ASSERT_TRUE(chrome_ready(*window));
  app().focus(*window);
  if (!wait_until([&] { return app().is_focused(*window) == std::optional<bool>(true); }, 10s)) {
    // Without a window manager the display may give no window focus; the
    // framework's focus event is what the window would have sent.
    GTEST_LOG_(INFO) << "the test display gives no window focus; the focus event is sent by hand";
    vb::platform::WindowEvent e;
    e.kind = vb::platform::WindowEvent::Kind::Focused;
    e.focused = true;
    vb::handle_window_event(app(), *window, e);
  }
  ASSERT_TRUE(wait_until([] { return local().first == "ne"; }, 30s));
  EXPECT_GT(local().second, 0u);
  // Saved, and the chrome told.
  const std::string file = br::browser_file(browser(), "settings.json");
  EXPECT_TRUE(wait_until(
      [&] {
        auto j = json::parse(vb::test::read_text(file), nullptr, false);
        return j.is_object() && j.value("language", "") == "ne";
      },
      30s));
  EXPECT_TRUE(wait_until(
      [&] { return js(br::chrome_label(*window), "return document.documentElement.lang;") == json("ne"); },
      30s));
}

// Counts a view's load starts.
struct LoadStarts {
  std::atomic<int> count{0};
  static void on_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) ++static_cast<LoadStarts*>(self)->count;
  }
};

TEST_F(BrowserLanguage, InternalTabsReloadInTheNewLanguageOtherTabsDoNot) {
  serve_page(stand_in_, "site-a.test", "/page", "<!doctype html><title>A</title><p>a</p>");
  const std::string internal = *br::internal_page_url("history");
  auto window = br::create_browser_window(app(), false, internal);
  ASSERT_TRUE(window);
  ASSERT_TRUE(chrome_ready(*window));
  const std::string internal_tab = active_of(*window);
  auto web_tab = br::create_tab(app(), *window, std::string("https://site-a.test/page"), false);
  ASSERT_TRUE(web_tab);
  ASSERT_TRUE(shows(*web_tab, "https://site-a.test/page"));
  auto settled = [](const std::string& view) {
    return wait_until([&] { return !webkit_web_view_is_loading(app().web_view(view)); }, 30s);
  };
  ASSERT_TRUE(settled(internal_tab));
  ASSERT_TRUE(settled(*web_tab));
  ASSERT_EQ(br::tab_url(browser(), internal_tab), internal);

  LoadStarts internal_loads, web_loads;
  const gulong a = g_signal_connect(app().web_view(internal_tab), "load-changed", G_CALLBACK(LoadStarts::on_changed),
                                    &internal_loads);
  const gulong b = g_signal_connect(app().web_view(*web_tab), "load-changed", G_CALLBACK(LoadStarts::on_changed),
                                    &web_loads);

  br::set_browser_language(app(), "hi", 42);
  EXPECT_EQ(local(), std::make_pair(std::string("hi"), std::uint64_t(42)));
  EXPECT_TRUE(wait_until([&] { return internal_loads.count > 0; }, 30s)) << "the internal tab reloads";
  EXPECT_TRUE(settled(internal_tab));
  EXPECT_EQ(web_loads.count, 0) << "a web page does not";

  // The same language again changes nothing, not even the time.
  br::set_browser_language(app(), "hi", 99);
  EXPECT_EQ(local().second, 42u);
  g_signal_handler_disconnect(app().web_view(internal_tab), a);
  g_signal_handler_disconnect(app().web_view(*web_tab), b);
}

}  // namespace
