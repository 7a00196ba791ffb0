// The application-level session helpers on real windows of the framework.
#include "offline/service_session.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <thread>

#include "common/build_config.h"
#include "platform/threads.h"

namespace {

std::string service_host() {
  std::string origin(vb::build::kServiceOrigin);
  return origin.substr(origin.find("://") + 3);
}

// One App serves the whole test program. The static initialiser builds and attaches it on first
// use, and it is never deleted, so no teardown runs at exit.
vb::platform::App& app() {
  static vb::platform::App* a = [] {
    auto* a = new vb::platform::App({.app_id = "com.velbora.desktop.sessiontest"});
    a->attach();
    return a;
  }();
  return *a;
}

// WebKit delivers its results through the main context, so waiting has to keep that context
// turning. The iteration does not block, which lets the deadline be checked; when nothing was
// ready it sleeps for one millisecond to spare the processor. The condition is read once more at
// the end, so a result that arrives with the last iteration still counts.
template <class F>
bool pump_until(F done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

// Goes through the view's own data manager, because views with separate sessions have separate
// cookie stores.
WebKitCookieManager* cookies_of(const std::string& view) {
  return webkit_website_data_manager_get_cookie_manager(
      webkit_web_view_get_website_data_manager(app().web_view(view)));
}

// Storing a cookie is asynchronous, so this waits for the callback; without the wait, a following
// read could miss the cookie. The ASSERT ends only this helper, not the test that called it.
void add_cookie(const std::string& view, const char* name, const char* value) {
  SoupCookie* c = soup_cookie_new(name, value, service_host().c_str(), "/", 3600);
  bool finished = false;
  webkit_cookie_manager_add_cookie(
      cookies_of(view), c, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer flag) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
        *static_cast<bool*>(flag) = true;
      },
      &finished);
  soup_cookie_free(c);
  ASSERT_TRUE(pump_until([&] { return finished; }));
}

void open_window(const std::string& label, bool own_session) {
  vb::platform::WindowOptions w;
  w.label = label;
  w.visible = false;
  vb::platform::ViewOptions v;
  v.label = label;
  v.url = "about:blank";
  v.ephemeral = own_session;
  ASSERT_TRUE(app().create_window(w, v));
}

// The steps build on each other and cannot be reordered: first no window, then a window with an
// ordinary cookie, then one with the session cookie. Only the last state yields a header.
TEST(AppSession, HeaderAndShareThroughTheMainWindow) {
  EXPECT_EQ(vb::offline::service_cookie_header(app()), std::nullopt) << "no main window";
  EXPECT_FALSE(vb::offline::share_session_cookies(app(), "doc-1"));

  open_window("main", false);
  open_window("doc-1", true);
  add_cookie("main", "theme", "dark");
  EXPECT_EQ(vb::offline::service_cookie_header(app()), std::nullopt) << "cookies, but no session";
  EXPECT_FALSE(vb::offline::share_session_cookies(app(), "doc-1"));

  add_cookie("main", "qor_session", "s1");
  auto header = vb::offline::service_cookie_header(app());
  ASSERT_TRUE(header);
  // The store promises no order for its cookies, so both orders are accepted.
  EXPECT_TRUE(*header == "theme=dark; qor_session=s1" || *header == "qor_session=s1; theme=dark") << *header;

  // A label without a view still reports true, so the result alone does not prove that a cookie
  // was copied. That is why the store of doc-1 is read back below.
  EXPECT_TRUE(vb::offline::share_session_cookies(app(), "no-such-view"));
  // From a worker, which waits while the main loop runs the stores.
  std::optional<bool> from_worker;
  std::thread worker([&] { from_worker = vb::offline::share_session_cookies(app(), "doc-1"); });
  ASSERT_TRUE(pump_until([&] { return from_worker.has_value(); }, 30));
  // Joining is possible only after the pumping: the worker waits for work done by the main loop,
  // and an earlier join would block the thread that runs it.
  worker.join();
  EXPECT_EQ(from_worker, true);

  std::optional<std::string> copied;
  bool read = false;
  webkit_cookie_manager_get_cookies(
      cookies_of("doc-1"), (std::string(vb::build::kServiceOrigin) + "/").c_str(), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<std::pair<std::optional<std::string>*, bool*>*>(data);
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          // The value belongs to the cookie, which is freed together with the list just below, so
          // it is copied into a string here.
          if (std::string(soup_cookie_get_name(c)) == "qor_session") *out->first = soup_cookie_get_value(c);
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        *out->second = true;
      },
      new std::pair<std::optional<std::string>*, bool*>(&copied, &read));
  ASSERT_TRUE(pump_until([&] { return read; }));
  EXPECT_EQ(copied, "s1");

  // On the main thread the call runs the loop itself.
  EXPECT_TRUE(vb::offline::share_session_cookies(app(), "doc-1"));
  // Windows live in the shared App, so they are removed here and not left for a later test.
  app().destroy("doc-1");
  app().destroy("main");
}

}  // namespace
