// What the browser asks of the rest of the program: the history key, the
// filter lists, the tabs' protection scripts, the session gate and the
// documents.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "browser/browser_language.h"
#include "browser/browser_menu.h"
#include "browser/browser_opening.h"
#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/download_retry.h"
#include "browser_import/import.h"
#include "documents/doc_open.h"
#include "documents/doc_paths.h"
#include "main/import_handoff.h"
#include "main/setup.h"
#include "offline/session_gate_app.h"
#include "platform/autostart.h"
#include "shell/menu_owners.h"
#include "shields/blocklists.h"
#include "shields/navigation_cleaning.h"
#include "shields/protection_scripts.h"
#include "winlist/open_windows.h"

namespace vb {
namespace {

using platform::App;

struct ShieldsSlot {
  std::mutex mutex;
  std::shared_ptr<shields::Shields> shields;
};

ShieldsSlot& shields_slot() {
  static ShieldsSlot slot;
  return slot;
}

std::shared_ptr<shields::Shields> registered_shields() {
  std::lock_guard lock(shields_slot().mutex);
  return shields_slot().shields;
}

}  // namespace

void connect_browser_hooks() {
  auto& hooks = browser::browser_app_hooks();
  hooks.set_lang_cookie = [](App& app, const std::string& lang) { browser::set_lang_cookie(app, lang); };
  hooks.history_key = [] { return offline::history_key(offline::offline_slot()); };
  hooks.start_shields = [](App& app) {
    auto shields = std::make_shared<shields::Shields>();
    {
      std::lock_guard lock(shields_slot().mutex);
      if (shields_slot().shields) return;
      shields_slot().shields = shields;
    }
    app.manage(shields);
    std::thread([ctx = shields::default_shields_context(shields)] { shields::shields_update_loop(ctx); }).detach();
  };
  hooks.protection_scripts = [] { return shields::protection_scripts(); };
  hooks.retry_download = [](App& app, const std::string& id) {
    browser::retry_download(app, id);
    return true;
  };
  hooks.lists_version = []() -> std::string {
    auto shields = registered_shields();
    if (!shields) return {};
    auto engines = shields::shields_engines(shields::default_shields_context(shields));
    return engines ? engines->version : std::string();
  };
  hooks.site_list_file = []() -> std::optional<std::string> {
    auto shields = registered_shields();
    return shields::blocklist_file(
        shields::default_shields_context(shields ? shields : std::make_shared<shields::Shields>()),
        "sites.tsv");
  };
  hooks.new_window = [](App& app, bool is_private, const std::optional<std::string>& url) {
    browser::restore_session_when_ready(app, is_private, url);
  };
  hooks.session_gate = [](App& app, std::function<void(App&)> action) {
    offline::run_after_session_check(app, std::move(action));
  };
  hooks.clean_url = [](const std::string& address) -> std::optional<std::string> {
    auto u = url::parse(address);
    if (!u) return std::nullopt;
    auto shields = registered_shields();
    auto cleaned = shields ? shields::clean_url(shields::default_shields_context(shields), *u)
                           : shields::clean_url_with(nullptr, *u);
    if (!cleaned) return std::nullopt;
    return cleaned->href();
  };
  hooks.https_upgrade_url = [](const std::string& address,
                               const std::set<std::string>& http_ok) -> std::optional<std::string> {
    auto u = url::parse(address);
    if (!u) return std::nullopt;
    auto upgraded = shields::https_upgrade_url(*u, http_ok);
    if (!upgraded) return std::nullopt;
    return upgraded->href();
  };
  hooks.is_open_in_safari_site = [](const std::string& host) {
    auto shields = registered_shields();
    return shields && shields::is_open_in_safari_site(shields::default_shields_context(shields), host);
  };
  hooks.open_document = [](App& app, const std::string& path) { offline::open_file_when_ready(app, path); };
  hooks.edit_pdf = [](App& app, const std::string& path) { docs::open_download_for_editing(app, path); };
  hooks.is_document = [](const std::string& path) { return is_supported_doc_ext(path); };
  hooks.import_sources = [] {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& source : browser_import::list_import_sources()) out.push_back(source);
    return out;
  };
  hooks.import_browser = [](const std::string& id) {
    return to_import_batch(browser_import::import_browser(id));
  };
  hooks.import_bookmarks_html = [](const std::string& path) {
    return to_import_batch(browser_import::import_bookmarks_html(path));
  };
  hooks.enable_start_at_login = [](App& app) {
    try {
      (void)app.state<platform::Autostart>().enable();
    } catch (const std::out_of_range&) {
      // No login entry in this assembly (tests).
    }
  };
  auto& gate = offline::offline_app_hooks();
  gate.open_or_restore_browser = [](App& app, bool is_private, const std::optional<std::string>& url) {
    browser::open_or_restore_browser(app, is_private, url);
  };
  gate.open_url_in_browser = [](App& app, const std::string& url) { browser::open_url_in_browser(app, url); };
  gate.open_path_or_url = [](App& app, const std::string& path) {
    browser::open_path_or_url(app, path, std::nullopt);
  };
  gate.show_browser = [](App& app) { browser::show_browser(app); };
  menu_owners().browser = [](App& app, const std::string& id) { return browser::on_browser_menu(app, id); };
  winlist::set_private_window_check(
      [](App& app, const std::string& label) { return browser::is_private_browser_window(app, label); });
}

}  // namespace vb
