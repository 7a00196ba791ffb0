// What the browser asks of the rest of the program: the history key, the
// filter lists, the tabs' protection scripts, the session gate and the
// documents.
#include <memory>
#include <mutex>
#include <thread>

#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "documents/doc_open.h"
#include "documents/doc_paths.h"
#include "main/setup.h"
#include "offline/session_gate_app.h"
#include "shields/blocklists.h"
#include "shields/protection_scripts.h"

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
    offline::restore_session_when_ready(app, is_private, url);
  };
  hooks.open_document = [](App& app, const std::string& path) { offline::open_file_when_ready(app, path); };
  hooks.edit_pdf = [](App& app, const std::string& path) { docs::open_download_for_editing(app, path); };
  hooks.is_document = [](const std::string& path) { return is_supported_doc_ext(path); };
  // Until sessions are restored, the gate opens a fresh window.
  offline::offline_app_hooks().open_or_restore_browser = [](App& app, bool is_private,
                                                            const std::optional<std::string>& url) {
    (void)browser::create_browser_window(app, is_private, url);
  };
}

}  // namespace vb
