/*
 * Keeps the interface language in step across the settings in memory, a cookie on the service's
 * host and the preference stored on the service. Changes from outside are found on worker threads,
 * by the cookie check at focus or by the delayed sync, and posted to the main thread, where
 * set_browser_language writes the language and refreshes the chromes and internal pages. A choice
 * going the other way passes through set_lang_cookie, which writes the cookie and pushes to the
 * service from a detached thread. A worker that finds no cookie or HTTP client ends with nothing
 * changed.
 */
#include "browser/browser_language.h"

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "browser/browser_state_app.h"
#include "browser/browser_store.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/default_browser.h"
#include "browser/tab_rules.h"
#include "common/build_config.h"
#include "common/cookie_rules.h"
#include "common/cookies.h"
#include "common/http_client.h"
#include "common/service_origin.h"
#include "platform/threads.h"

namespace vb::browser {
namespace {

using platform::App;

std::string service_origin() { return std::string(build::kServiceOrigin); }

// The session's cookie header, or nothing when no one is signed in.
std::optional<std::string> signed_in_cookie_header(App& app) {
  return service_cookie_header(cookies_for_url(app, std::string(service_host())));
}

// Kept apart from set_lang_cookie so that a language that came from the service can go into the
// cookie without being pushed back there.
void set_lang_cookie_only(App& app, const std::string& code) {
  set_cookie_async(app, std::string(kLangCookieName), code, std::string(service_host()), kLangCookieDays);
}

// Takes the code by value because the thread runs on after its caller returns; the App behind the
// pointer has to outlive it.
void lang_push_worker(App* app, std::string code) {
  auto cookie = signed_in_cookie_header(*app);
  if (!cookie) return;
  auto client = http_client();
  if (!client) return;
  push_remote_lang(*client, service_origin(), *cookie, code);
}

void reload_internal_tabs(App& app, Browser& b) {
  for (const auto& entry : browser_windows(b)) {
    const std::string& tab = entry.first;
    auto address = tab_url(b, tab);
    if (!address || !internal_page_name(*address)) continue;
    WebKitWebView* view = app.web_view(tab);
    if (!view) continue;
    // The program's pages load only when the browser itself sends the tab
    // there, a reload included: the reload asks for the view's own address.
    const char* current = webkit_web_view_get_uri(view);
    if (!current) continue;
    // The grant must be in place before the reload starts, and the lock is released again before
    // WebKit is called.
    with_lock(b.page_grants, [&](std::map<std::string, std::string>& g) { g[tab] = current; });
    webkit_web_view_reload(view);
  }
}

}  // namespace

void set_lang_cookie(App& app, const std::string& code) {
  if (!is_supported_lang(code)) return;
  set_lang_cookie_only(app, code);
  std::thread(lang_push_worker, &app, code).detach();
}

void set_browser_language(App& app, const std::string& code, std::uint64_t time_ms) {
  BrowserPtr b = browser_state(app);
  // Test and write share one lock. Choosing "ne" while "ne" is current returns false: lang_set_ms
  // keeps its older time and nothing is saved or reloaded.
  const bool changed = with_lock(b->settings, [&](Settings& s) {
    if (s.language == code || !is_supported_lang(code)) return false;
    s.language = code;
    s.lang_set_ms = time_ms;
    return true;
  });
  if (!changed) return;
  // The record is changed in memory already; the file follows off the main thread.
  platform::spawn_blocking([b] { save_browser_settings(*b); });
  push_state_all(app);
  reload_internal_tabs(app, *b);
}

void lang_cookie_worker(App& app) {
  auto cookies = cookies_for_url(app, std::string(service_host()));
  if (!cookies || cookies->empty()) return;
  auto value = lang_cookie_value(*cookies);
  if (!value || !is_supported_lang(*value)) return;
  // Spares a needless post; set_browser_language tests again under the lock, as the setting may
  // change before the main thread gets there.
  if (current_settings(app).language == *value) return;
  App* handle = &app;
  platform::post_to_main([handle, code = *value] { set_browser_language(*handle, code, now_ms()); });
}

void on_browser_window_focused(App& app, const std::string& label, bool focused) {
  if (!focused) return;
  App* handle = &app;
  if (label.starts_with("browser-")) {
    std::thread([handle] {
      (void)browser_state(*handle);
      remembered_default_browser().ask_once();  // the internal pages need it at once
      lang_cookie_worker(*handle);
    }).detach();
    return;
  }
  // The browser files are read at the first focus of any window, though not
  // on the main thread.
  platform::spawn_blocking([handle] { (void)browser_state(*handle); });
}

LangSyncStep lang_sync_worker(App& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  auto cookie = signed_in_cookie_header(app);
  if (!cookie) return LangSyncStep::nothing;
  auto client = http_client();
  if (!client) return LangSyncStep::nothing;
  const RemoteLang remote = read_remote_lang(fetch_remote_lang(*client, service_origin(), *cookie));
  // Read after the wait and the request, so a language picked meanwhile is compared with its own,
  // newer time.
  const Settings local = current_settings(app);
  const LangSyncStep step = decide_lang_sync(remote, local.lang_set_ms);
  App* handle = &app;
  switch (step) {
    case LangSyncStep::apply_remote:
      set_lang_cookie_only(app, remote.code);
      // Passes the service's set_ms rather than the current time, so the sync does not make the
      // remote choice look newer than it is.
      platform::post_to_main([handle, remote] { set_browser_language(*handle, remote.code, remote.set_ms); });
      break;
    case LangSyncStep::push_local: set_lang_cookie(app, local.language); break;
    case LangSyncStep::nothing: break;
  }
  return step;
}

void start_lang_sync(App& app) {
  std::thread([&app] { (void)lang_sync_worker(app); }).detach();
}

void enable_spellcheck(WebKitWebView* view) {
  if (!view) return;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!context) return;
  // WebKitGTK reads the list up to the null pointer. Both settings belong to the context, so they
  // reach every view that shares it.
  static const gchar* const kLanguages[] = {"en_US", "ne_NP", nullptr};
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, kLanguages);
}

}  // namespace vb::browser
