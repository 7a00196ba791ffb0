/*
 * Holds the tray menu's table of items and turns a chosen item id from any menu into an action.
 * The handler offers the id to the registered window, browser and document owners first, and then
 * tries the page routes and the fixed commands. Ids in the table and in the handler are tied
 * together only by their text, so a renamed item must change in both places. An id that nobody
 * takes is ignored without a message.
 */
#include "main/tray_menu.h"

#include <map>

#include "main/app_windows.h"
#include "main/badge.h"
#include "common/build_config.h"
#include "main/global_shortcuts.h"
#include "common/notifications.h"
#include "main/notification_clicks.h"
#include "main/tray.h"
#include "platform/autostart.h"
#include "platform/threads.h"

namespace vb {
namespace {

using platform::App;
using K = TrayItemKind;

// A search from position 0 backwards can match only at the start, so the rest of the id is not
// scanned.
bool has_prefix(const std::string& id, std::string_view prefix) { return id.rfind(prefix, 0) == 0; }

// Ids the tray table knows are 4 to 16 characters long.
constexpr std::size_t kMinId = 4, kMaxId = 16;

const std::map<std::string_view, std::string_view>& routes() {
  static const std::map<std::string_view, std::string_view> r = {
      {"compose", "/next/notes?new=1"}, {"home", "/next/home"},       {"today", "/next/home#home-today"},
      {"chat", "/next/chat"},           {"mail", "/next/mail"},       {"workspace", "/next/workspace"},
      {"notes", "/next/notes"},
  };
  return r;
}

}  // namespace

// The views point at string literals, so they stay valid as long as the program runs.
const std::vector<TrayItemSpec>& tray_menu_items() {
  static const std::vector<TrayItemSpec> items = {
      {"open", "Open Velbora"},
      {"compose", "Quick compose"},
      {"expense", "Quick expense (LumoBot)"},
      {"", "", K::Separator},
      {"br:open_browser", "Velbora Browser"},
      {"br:new_private", "New Private Window"},
      {"win:tray", "Open windows", K::Submenu, false},
      {"", "", K::Separator},
      {"home", "Home"},
      {"today", "Today"},
      {"chat", "Chat"},
      {"mail", "Mail"},
      {"workspace", "Workspace"},
      {"notes", "Notes"},
      {"", "", K::Separator},
      {"lumo_number", "My LumoNumber (copy)"},
      {"", "", K::Separator},
      {"autostart", "Start at login", K::Check},
      {"shortcut", "Quick compose shortcut (Ctrl+Alt+N)", K::Check},
      {"expense_shortcut", "Quick expense shortcut (Ctrl+Shift+E)", K::Check},
      {"", "", K::Separator},
      {"check_update", "Check for updates\u2026"},
      {"install_update", "Restart to update", K::Item, false},
      {"docs_sync", "Documents: All synced", K::Item, false},
      {"reload", "Reload"},
      {"", "", K::Separator},
      {"quit", "Quit Velbora"},
  };
  return items;
}

void toggle_autostart(App& app) {
  const auto& entry = app.state<platform::Autostart>();
  // The entry is asked again after the change, so the check mark shows what really holds even when
  // enabling or disabling failed.
  const Status changed = entry.is_enabled() ? entry.disable() : entry.enable();
  set_tray_item_state(app, entry.is_enabled());
  if (!changed)
    (void)show_notification(app, "Could not change start at login", changed.error(), show_main_click_action());
}

void handle_menu_event(App& app, const std::string& id) {
  // Copies: an owner may replace the owners while it runs.
  const MenuOwners owners = menu_owners();
  // Taken before the browser owner is asked, so that owner sees no "win:" id.
  if (has_prefix(id, "win:")) {
    if (owners.window) owners.window(app, id);
    return;
  }
  // A false answer lets the id fall through to the steps below.
  if (owners.browser && owners.browser(app, id)) return;
  // "doc:" ids belong to the document windows even when nobody takes them.
  if (has_prefix(id, "doc:")) {
    if (owners.document) owners.document(app, id);
    return;
  }
  // "home" has 4 characters and "expense_shortcut" has 16. A new id outside that range would be
  // dropped here before any comparison.
  if (id.size() < kMinId || id.size() > kMaxId) return;

  if (auto r = routes().find(id); r != routes().end()) return navigate_main_window(app, std::string(r->second));
  if (id == "open") return show_main_window(app);
  if (id == "expense") return open_quick_window(app);
  if (id == "lumo_number") return copy_lumo_number(app);
  if (id == "autostart") return toggle_autostart(app);
  if (id == "shortcut") return toggle_shortcut(app, GlobalShortcut::QuickCompose);
  if (id == "expense_shortcut") return toggle_shortcut(app, GlobalShortcut::QuickExpense);
  if (id == "check_update") {
    if (owners.check_for_updates) {
      App* handle = &app;
      // The check waits on the network, so it runs off the main thread. The task holds its own
      // copy of the function because the local owners are gone once this handler returns. The app
      // is held by pointer and must outlive the task.
      auto check = owners.check_for_updates;
      platform::spawn_task([handle, check] { check(*handle, true); });
    }
    return;
  }
  if (id == "install_update") {
    if (owners.install_update) owners.install_update(app);
    return;
  }
  if (id == "reload") {
    if (app.has_window("main")) app.evaluate("main", "window.location.reload()");
    return;
  }
  if (id == "help") return open_external_url(std::string(build::kServiceOrigin) + "/support");
  if (id == "quit") {
    // The registered owner decides how to quit; a plain exit is used only when there is none.
    if (owners.quit_all)
      owners.quit_all(app);
    else
      app.exit(0);
    return;
  }
}

}  // namespace vb
