/*
 * Runs a chain of asynchronous cookie calls: read the main view's cookies, read the target's, then
 * add the session cookie to the target if it has none. Each step starts in the callback of the one
 * before, and done is called once on each path, immediately when there is no main view or no
 * cookie manager for it. The answer depends only on the main view: once its cookie is found, each
 * later outcome answers true.
 */
#include "common/session_cookies.h"

#include <libsoup/soup.h>

#include <string>

#include "common/build_config.h"
#include "common/cookie_rules.h"
#include "platform/gobj.h"

namespace vb {
namespace {

using Done = std::function<void(bool)>;

struct CookieFree {
  void operator()(SoupCookie* c) const { if (c) soup_cookie_free(c); }
};
using CookiePtr = std::unique_ptr<SoupCookie, CookieFree>;

std::string service_address() { return std::string(build::kServiceOrigin) + "/"; }

WebKitCookieManager* cookie_manager(WebKitWebView* view) {
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  return data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
}

// The first session cookie of a list that the caller owns, copied.
CookiePtr take_session_cookie(GList* cookies) {
  CookiePtr found;
  for (GList* l = cookies; l; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    // Only the first match is kept, as a copy, because the whole list is freed below.
    if (!found && std::string_view(soup_cookie_get_name(c)) == kSessionCookieName) found.reset(soup_cookie_copy(c));
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return found;
}

// Reads the cookies of a view for the service address; nothing on failure.
void read_session_cookie(WebKitWebView* view, std::function<void(bool ok, CookiePtr)> then) {
  WebKitCookieManager* mgr = cookie_manager(view);
  if (!mgr) return then(false, nullptr);
  // The callable moves to the heap to outlive this call; the callback takes it back into a
  // unique_ptr, which frees it on each return.
  auto* cb = new std::function<void(bool, CookiePtr)>(std::move(then));
  webkit_cookie_manager_get_cookies(
      mgr, service_address().c_str(), nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool, CookiePtr)>> fn(static_cast<std::function<void(bool, CookiePtr)>*>(data));
        GErr e;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), res, out(e));
        // A false ok means the read failed; true with a null cookie means it worked but found no
        // session cookie.
        if (e) return (*fn)(false, nullptr);
        (*fn)(true, take_session_cookie(list));
      },
      cb);
}

}  // namespace

void share_session_cookies(WebKitWebView* main_view, WebKitWebView* target, Done done) {
  if (!main_view) return done(false);
  // Views may close while their cookie stores answer: hold them until then.
  GPtr<WebKitWebView> main_ref = gref(main_view);
  GPtr<WebKitWebView> target_ref = gref(target);
  // std::function needs a copyable callable, hence shared_ptr for the captured references. A
  // shared_ptr runs its custom deleter even for a null pointer, so the target's deleter checks
  // first.
  read_session_cookie(main_view, [main_ref = std::shared_ptr<WebKitWebView>(main_ref.release(), g_object_unref),
                                  target_ref = std::shared_ptr<WebKitWebView>(target_ref.release(),
                                                                              [](WebKitWebView* v) { if (v) g_object_unref(v); }),
                                  done = std::move(done)](bool ok, CookiePtr session) mutable {
    if (!ok || !session) return done(false);
    if (!target_ref) return done(true);
    auto shared = std::make_shared<CookiePtr>(std::move(session));
    // A failed read of the target counts as no cookie of its own, and the copy is still tried.
    read_session_cookie(target_ref.get(), [target_ref, shared, done = std::move(done)](bool, CookiePtr own) mutable {
      WebKitCookieManager* mgr = cookie_manager(target_ref.get());
      if (own || !mgr) return done(true);
      auto* cb = new Done(std::move(done));
      webkit_cookie_manager_add_cookie(
          mgr, shared->get(), nullptr,
          [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<Done> fn(static_cast<Done*>(data));
            GErr e;
            (void)webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), res, out(e));
            (*fn)(true);
          },
          cb);
    });
  });
}

}  // namespace vb
