/*
 * Builds the browser state on the first call and gives that same shared object to later callers. A
 * function-local mutex covers the whole creation: the environment is filled, the files are loaded,
 * and then the history keeper is started on the loaded state. The other functions fetch this state
 * and pass it to the overloads that take a Browser.
 */
#include "browser/browser_state_app.h"

#include <mutex>

#include "browser/browser_store.h"
#include "browser/history_keeper.h"
#include "browser/path_search.h"

namespace vb::browser {

BrowserAppHooks& browser_app_hooks() {
  static BrowserAppHooks hooks;
  return hooks;
}

BrowserPtr browser_state(platform::App&) {
  static std::mutex mutex;
  static BrowserPtr state;
  std::lock_guard lock(mutex);
  if (state) return state;
  BrowserEnv env;
  env.dir = default_browser_dir();
  // Asked on every use, so a key source filled after the first call still counts.
  env.history_key = []() -> std::optional<OfflineKey> {
    if (auto& f = browser_app_hooks().history_key) return f();
    return std::nullopt;
  };
  env.is_search_page = [](std::string_view address) { return is_path_search_url(address); };
  state = create_browser(std::move(env));
  // Detached, so no handle is kept to join; the keeper is handed the shared pointer to the state.
  start_history_keeper(state).detach();
  return state;
}

std::string browser_dir(platform::App& app) { return browser_state(app)->env.dir; }

Settings current_settings(platform::App& app) { return current_settings(*browser_state(app)); }

Site site_record(platform::App& app, const std::string& key) { return site_record(*browser_state(app), key); }

std::string site_shields_level(platform::App& app, const std::string& key) {
  return site_shields_level(*browser_state(app), key);
}

bool site_fingerprinting(platform::App& app, const std::string& key) {
  return site_fingerprinting(*browser_state(app), key);
}

}  // namespace vb::browser
