#include "common/cookies.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include "platform/gobj.h"
#include "platform/threads.h"
#include "platform/url.h"

namespace vb {
namespace {

using Answer = std::optional<std::vector<CookiePair>>;

// Long enough for a busy network process, short enough that a caller on a
// worker thread is never held for good by a store that never answers.
constexpr auto kStoreDeadline = std::chrono::seconds(10);

WebKitCookieManager* main_cookie_manager(platform::App& app) {
  WebKitWebView* view = app.web_view("main");
  if (!view) return nullptr;
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  return data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
}

// Starts the store's read on the main thread; `done` gets the answer there.
void request_cookies(platform::App& app, const std::string& uri, std::function<void(Answer)> done) {
  WebKitCookieManager* manager = main_cookie_manager(app);
  if (!manager) {
    done(std::nullopt);
    return;
  }
  auto* holder = new std::function<void(Answer)>(std::move(done));
  webkit_cookie_manager_get_cookies(
      manager, uri.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Answer)>> done(static_cast<std::function<void(Answer)>*>(data));
        GErr error;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, out(error));
        if (error) {
          (*done)(std::nullopt);
          return;
        }
        std::vector<CookiePair> pairs;
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          pairs.push_back({soup_cookie_get_name(c), soup_cookie_get_value(c)});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*done)(std::move(pairs));
      },
      holder);
}

}  // namespace

std::optional<std::vector<CookiePair>> cookies_for_url(platform::App& app, const std::string& host) {
  const std::string text = "https://" + host + "/";
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  const std::string uri = parsed->href();

  if (platform::is_main_thread()) {
    // The store answers through the main loop: run it here until it does.
    // The answer lands in shared state, so one that comes after the
    // deadline finds it still alive.
    struct Slot {
      bool finished = false;
      Answer answer;
    };
    auto slot = std::make_shared<Slot>();
    request_cookies(app, uri, [slot](Answer a) {
      slot->answer = std::move(a);
      slot->finished = true;
    });
    const auto limit = std::chrono::steady_clock::now() + kStoreDeadline;
    // A tick keeps the loop waking, so the deadline holds even when nothing
    // else happens.
    const guint tick = g_timeout_add(100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!slot->finished && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return slot->finished ? slot->answer : std::nullopt;
  }

  platform::OneShot<Answer> channel;
  platform::run_on_main([&app, uri, channel] { request_cookies(app, uri, [channel](Answer a) { channel.send(std::move(a)); }); });
  auto answer = channel.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kStoreDeadline));
  return answer ? *answer : std::nullopt;
}

std::optional<std::string> cookie_header(platform::App& app, const std::string& host) {
  auto pairs = cookies_for_url(app, host);
  if (!pairs || pairs->empty()) return std::nullopt;
  std::string header;
  for (const auto& p : cookie_pair(*pairs)) {
    if (!header.empty()) header += "; ";
    header += p;
  }
  return header;
}

namespace {

void set_cookie_worker(platform::App* app, std::string name, std::string value, std::string domain,
                       std::uint32_t days) {
  // The cookie store belongs to the main thread; this thread only hands over.
  platform::run_on_main([app, name = std::move(name), value = std::move(value), domain = std::move(domain), days] {
    WebKitCookieManager* manager = main_cookie_manager(*app);
    if (!manager) return;
    const std::uint64_t seconds = std::uint64_t(days) * 86400u;
    const int max_age = seconds > std::uint64_t(INT_MAX) ? INT_MAX : static_cast<int>(seconds);
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), domain.c_str(), "/", max_age);
    if (!cookie) return;
    soup_cookie_set_secure(cookie, TRUE);
    soup_cookie_set_http_only(cookie, FALSE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
    webkit_cookie_manager_add_cookie(manager, cookie, nullptr, nullptr, nullptr);
    soup_cookie_free(cookie);
  });
}

}  // namespace

void set_cookie_async(platform::App& app, const std::string& name, const std::string& value,
                      const std::string& domain, std::uint32_t days) {
  std::thread(set_cookie_worker, &app, name, value, domain, days).detach();
}

}  // namespace vb
