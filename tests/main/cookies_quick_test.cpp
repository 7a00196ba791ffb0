// The cookie helpers on the main window's real cookie store, and the quick
// window's show, focus and hide cycle.
#include <thread>

#include "app_fixture.h"
#include "main/app_windows.h"
#include "common/cookies.h"
#include "support/stand_in.h"

namespace {

using namespace vbtest;
using vb::test::StandIn;

class CookiesAndQuick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in_.clear());
    clear_recorded();
  }
  void TearDown() override { destroy_all_windows(); }
  StandIn stand_in_;
};

TEST_F(CookiesAndQuick, CookieHeaderFromTheMainWindow) {
  const std::string host = std::string(vb::test::StandIn::origin()).substr(8);
  EXPECT_EQ(vb::cookie_header(app(), host), std::nullopt) << "no main window";

  ASSERT_TRUE(stand_in_.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                   {"headers", {{"content-type", "text/html"}}}, {"body", "<p>home</p>"}}));
  ASSERT_TRUE(vb::create_main_window(app(), "/next/home", true));
  ASSERT_TRUE(wait_for_url("main", StandIn::url("/next/home")));
  EXPECT_EQ(vb::cookie_header(app(), host), std::nullopt) << "no cookie: nothing, not an empty text";
  EXPECT_EQ(vb::cookies_for_url(app(), "bad host"), std::nullopt);

  // The service's own session cookie, HttpOnly, and one the program sets.
  ASSERT_TRUE(stand_in_.set_route({{"path", "/next/login-done"}, {"status", 200},
                                   {"headers", {{"content-type", "text/html"},
                                                {"set-cookie", "sid=s3cr3t; Path=/; Secure; HttpOnly"}}},
                                   {"body", "<p>in</p>"}}));
  ASSERT_TRUE(run_js("main", "await fetch('/next/login-done'); return true;"));
  vb::set_cookie_async(app(), "lang", "ne", host, 365);
  std::optional<std::string> header;
  ASSERT_TRUE(pump_until(
      [&] {
        header = vb::cookie_header(app(), host);
        return header && header->find("lang=ne") != std::string::npos;
      },
      30));
  EXPECT_TRUE(*header == "sid=s3cr3t; lang=ne" || *header == "lang=ne; sid=s3cr3t") << *header;

  // The page sees the set cookie (no HttpOnly) and sends it to the service.
  EXPECT_EQ(run_js("main", "return document.cookie;").value_or(json()), "lang=ne");
  const long since = stand_in_.last_seq();
  ASSERT_TRUE(run_js("main", "await fetch('/next/check'); return true;"));
  auto sent = stand_in_.wait_for_request([](const json& e) { return e["path"] == "/next/check"; },
                                         std::chrono::seconds(30), since);
  ASSERT_TRUE(sent);
  EXPECT_NE((*sent)["headers"].value("cookie", "").find("lang=ne"), std::string::npos);

  // From a worker thread the helper waits for the main thread's answer.
  std::optional<std::vector<vb::CookiePair>> from_worker;
  bool done = false;
  std::thread worker([&] {
    from_worker = vb::cookies_for_url(app(), host);
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done; }, 30));
  worker.join();
  ASSERT_TRUE(from_worker);
  EXPECT_EQ(vb::cookie_pair(*from_worker).size(), 2u);
}

TEST_F(CookiesAndQuick, QuickWindowShowsHidesAndFocusesItsInput) {
  ASSERT_TRUE(stand_in_.set_route({{"path", "/next/quick/expense"}, {"status", 200},
                                   {"headers", {{"content-type", "text/html"}}},
                                   {"body", "<input id='a'><input id='amount' data-quick-input>"}}));
  vb::open_quick_window(app());
  ASSERT_TRUE(app().has_window("quick"));
  ASSERT_TRUE(wait_for_url("quick", StandIn::url("/next/quick/expense")));
  GtkWindow* window = app().gtk_window("quick");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "LumoBot quick entry");
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));
  // Committed is not yet loaded: the bridge's globals appear with the new document.
  EXPECT_TRUE(pump_until(
      [] {
        auto r = run_js("quick", "return window.__VELBORA_DESKTOP__ && window.__VELBORA_DESKTOP__.window;");
        return r && *r == "quick";
      },
      30));

  // Hidden: the next press shows it again with the input focused.
  app().hide("quick");
  drain();
  vb::open_quick_window(app());
  EXPECT_EQ(app().is_visible("quick"), std::optional<bool>(true));
  ASSERT_TRUE(pump_until(
      [] {
        auto r = run_js("quick", "return document.activeElement && document.activeElement.id;");
        return r && *r == "amount";
      },
      30));
  // Visible and focused: the press hides it.
  if (pump_until([] { return app().is_focused("quick") == std::optional<bool>(true); }, 5)) {
    vb::open_quick_window(app());
    EXPECT_EQ(app().is_visible("quick"), std::optional<bool>(false));
  } else {
    GTEST_LOG_(INFO) << "the test display gives no window focus; hide-on-focus not checked";
  }
}

}  // namespace
