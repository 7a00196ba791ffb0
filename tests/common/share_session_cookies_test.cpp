// Real web views, each with a cookie store of its own, under the test desktop.
#include "common/session_cookies.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/build_config.h"
#include "platform/gobj.h"

namespace {

using namespace std::chrono_literals;

std::string service_host() {
  std::string origin(vb::build::kServiceOrigin);
  return origin.substr(origin.find("://") + 3);
}

// Runs the main loop until `done` holds or the deadline passes.
template <class F>
bool spin_until(F done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // The iteration does not block, so the deadline is looked at again even when no event arrives;
    // the short sleep keeps an idle wait from using a whole processor.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  // Asked once more, so a condition met during the last iteration counts even if the deadline has
  // passed.
  return done();
}

// A web view whose ephemeral data manager keeps its cookies in memory and apart from those of
// other views. The order of the members matters: the context is built from the data manager and
// the view from the context. On destruction the view is released first, then the context, then the
// data manager.
struct View {
  vb::GPtr<WebKitWebsiteDataManager> data{webkit_website_data_manager_new_ephemeral()};
  vb::GPtr<WebKitWebContext> context{webkit_web_context_new_with_website_data_manager(data.get())};
  WebKitWebView* view = nullptr;
  View() {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
    // A new widget has a floating reference; sinking it makes it ours, matched by the unref in the
    // destructor.
    g_object_ref_sink(view);
  }
  ~View() { g_object_unref(view); }
  WebKitCookieManager* cookies() { return webkit_website_data_manager_get_cookie_manager(data.get()); }

  // Waits for the store to finish, both so that the cookie is there for the next step and because
  // the callback writes to a local flag. Secure and HttpOnly are set so that a copy can be checked
  // for keeping them.
  void add(const char* name, const char* value) {
    SoupCookie* c = soup_cookie_new(name, value, service_host().c_str(), "/", 3600);
    soup_cookie_set_secure(c, TRUE);
    soup_cookie_set_http_only(c, TRUE);
    bool finished = false;
    webkit_cookie_manager_add_cookie(
        cookies(), c, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer flag) {
          webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
          *static_cast<bool*>(flag) = true;
        },
        &finished);
    soup_cookie_free(c);
    ASSERT_TRUE(spin_until([&] { return finished; }));
  }

  struct Seen {
    std::string value;
    bool secure = false, http_only = false;
  };
  // Reads the cookies the store would give for the service's root address and returns the one
  // named qor_session, or nothing. The callback fills a local struct, so the main loop has to run
  // until it is finished.
  std::optional<Seen> session_cookie() {
    struct Read {
      bool finished = false;
      std::optional<Seen> found;
    } read;
    const std::string uri = std::string(vb::build::kServiceOrigin) + "/";
    webkit_cookie_manager_get_cookies(
        cookies(), uri.c_str(), nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Read*>(data);
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
          for (GList* l = list; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            if (std::string(soup_cookie_get_name(c)) == "qor_session")
              r->found = Seen{soup_cookie_get_value(c), soup_cookie_get_secure(c) != 0, soup_cookie_get_http_only(c) != 0};
          }
          // The list and its cookies belong to the caller of the finish function; the value was
          // already copied into a string.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          r->finished = true;
        },
        &read);
    EXPECT_TRUE(spin_until([&] { return read.finished; }));
    return read.found;
  }
};

// Turns the callback into a return value. An empty result means that no answer came in time, which
// equals neither true nor false in the tests below.
std::optional<bool> share(WebKitWebView* main, WebKitWebView* target) {
  std::optional<bool> answer;
  vb::share_session_cookies(main, target, [&](bool signed_in) { answer = signed_in; });
  spin_until([&] { return answer.has_value(); });
  return answer;
}

class ShareSessionCookies : public ::testing::Test {
 protected:
  // GTK must be initialised before the first web view is made; once for the whole suite is enough.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(ShareSessionCookies, CopiesTheSessionWithItsAttributes) {
  View main, doc;
  main.add("theme", "dark");
  main.add("qor_session", "s1");
  EXPECT_EQ(share(main.view, doc.view), true);
  auto copied = doc.session_cookie();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->value, "s1");
  EXPECT_TRUE(copied->secure);
  EXPECT_TRUE(copied->http_only);
}

TEST_F(ShareSessionCookies, KeepsATargetsOwnSession) {
  View main, doc;
  main.add("qor_session", "s1");
  // The target already has a session, so nothing may be overwritten, yet the answer is still true
  // because the main view is signed in.
  doc.add("qor_session", "older");
  EXPECT_EQ(share(main.view, doc.view), true);
  EXPECT_EQ(doc.session_cookie()->value, "older");
}

TEST_F(ShareSessionCookies, NoSessionNoCopyAndNoTargetOnlyAsks) {
  View main, doc;
  main.add("theme", "dark");
  EXPECT_EQ(share(main.view, doc.view), false);
  EXPECT_FALSE(doc.session_cookie());
  // Without a main view there is no session to find, so the answer is false.
  EXPECT_EQ(share(nullptr, doc.view), false);
  main.add("qor_session", "s1");
  EXPECT_EQ(share(main.view, nullptr), true);
}

}  // namespace
