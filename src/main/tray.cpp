/*
 * Owns the tray icon and translates between the program's named items and the numbers the served
 * menu gives them. create_tray builds the menu from the item table, then stores the numbers of the
 * items that change later in Shared. The named setters look a number up there and pass it to the
 * generic tray_set functions, which act on the icon. Before create_tray has succeeded, both layers
 * do nothing, so callers need not check for a tray first.
 */
#include "main/tray.h"

#include <memory>

#include "main/app_config.h"
#include "main/app_windows.h"
#include "main/desktop_settings.h"
#include "main/shared.h"
#include "main/tray_menu.h"
#include "platform/gobj.h"
#include "platform/autostart.h"
#include "platform/status_icon.h"
#include "platform/threads.h"

namespace vb {
namespace {

using platform::App;

// The program's one tray icon, from its creation on for the rest of the
// process.
std::unique_ptr<platform::StatusIcon>& tray_icon() {
  static std::unique_ptr<platform::StatusIcon> icon;
  return icon;
}

bool initially_checked(App& app, std::string_view id) {
  // Whether the program starts at login is asked of the autostart object, not of the settings, so
  // the mark shows what is really in place. The two shortcuts follow the settings, or the defaults
  // when the lock cannot be used.
  if (id == "autostart") return app.state<platform::Autostart>().is_enabled();
  const Settings s = app.state<Shared>().settings.try_with([](Settings& v) { return v; }).value_or(Settings{});
  if (id == "shortcut") return s.quick_compose_shortcut;
  if (id == "expense_shortcut") return s.quick_expense_shortcut;
  return false;
}

std::string icon_name() {
  const std::string exe = platform::executable_path();
  // With an unknown executable path the icon name falls back to "velbora"; otherwise
  // "/usr/bin/abc" gives "abc".
  GStr base(g_path_get_basename(exe.empty() ? "velbora" : exe.c_str()));
  return base.get();
}

}  // namespace

Status create_tray(App& app) {
  // A second icon would replace the first and make the stored numbers stale, so a second call is
  // refused.
  if (tray_icon()) return err("the tray exists already");
  platform::StatusIconOptions options;
  options.id = "main";
  options.title = "Velbora";
  options.tooltip = "Velbora";
  options.icon_name = icon_name();
  const app_config::WindowIcon icon = app_config::default_window_icon();
  options.icon_width = icon.width;
  options.icon_height = icon.height;
  options.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  for (const TrayItemSpec& item : tray_menu_items()) {
    platform::MenuEntry entry{std::string(item.id), std::string(item.label), item.kind, item.enabled, false};
    // Plain items keep the false given above; only check items have a mark to look up.
    if (item.kind == TrayItemKind::Check) entry.checked = initially_checked(app, item.id);
    options.menu.push_back(std::move(entry));
  }
  // The icon keeps both callbacks for the rest of the process, so the application must outlive it.
  App* handle = &app;
  options.on_menu_click = [handle](const std::string& id) { handle_menu_event(*handle, id); };
  options.on_activate = [handle](bool primary) {
    on_tray_icon_event(*handle, primary ? TrayIconEvent::LeftClick : TrayIconEvent::Other);
  };

  auto created = platform::StatusIcon::create(std::move(options));
  if (!created) return err(created.error());
  // The icon is stored before its items are looked up, so from here on the generic setters work,
  // while the named ones still wait for the numbers below.
  tray_icon() = std::move(created.value());
  const platform::StatusIcon& tray = *tray_icon();

  TrayItems items;
  // An item missing from the menu gets 0, the same value that TrayItems starts with.
  auto number = [&](const char* id) { return tray.find(id).value_or(0); };
  items.autostart = number("autostart");
  items.shortcut = number("shortcut");
  items.expense_shortcut = number("expense_shortcut");
  items.install_update = number("install_update");
  items.docs_sync = number("docs_sync");
  try {
    app.state<Shared>().tray.with([&](std::optional<TrayItems>& t) { t = items; });
  } catch (const PoisonedLock&) {
    return err("tray lock");
  }
  return {};
}

bool tray_exists() { return tray_icon() != nullptr; }

void on_tray_icon_event(App& app, TrayIconEvent event) {
  if (event == TrayIconEvent::LeftClick) toggle_main_window(app);
}

namespace {
// Copies the number out, so the tray lock is released before the icon is changed. Nothing comes
// back before the tray is built or when the lock cannot be used.
std::optional<std::int32_t> tray_item(App& app, std::int32_t TrayItems::*field) {
  std::optional<std::int32_t> item;
  app.state<Shared>().tray.try_with([&](std::optional<TrayItems>& t) {
    if (t) item = (*t).*field;
  });
  return item;
}
}  // namespace

void set_tray_item_state(App& app, bool checked) {
  if (auto item = tray_item(app, &TrayItems::autostart)) tray_set_checked(*item, checked);
}

void set_docs_sync_label(App& app, const std::string& status) {
  if (auto item = tray_item(app, &TrayItems::docs_sync)) tray_set_label(*item, "Documents: " + status);
}

void set_update_item_text(App& app, const std::string& version) {
  if (auto item = tray_item(app, &TrayItems::install_update)) {
    // Version "2.1" gives "Restart to update (2.1)". The item is enabled here too, so text and
    // state change together.
    tray_set_label(*item, "Restart to update (" + version + ")");
    tray_set_enabled(*item, true);
  }
}

void set_tray_tooltip(const std::string& text) {
  if (auto& icon = tray_icon()) icon->set_tooltip(text);
}

std::optional<TrayMenuHandle> tray_entry(const std::string& id) {
  if (auto& icon = tray_icon()) return icon->find(id);
  return std::nullopt;
}

void tray_set_label(TrayMenuHandle entry, const std::string& label) {
  if (auto& icon = tray_icon()) icon->set_label(entry, label);
}

void tray_set_enabled(TrayMenuHandle entry, bool enabled) {
  if (auto& icon = tray_icon()) icon->set_enabled(entry, enabled);
}

void tray_set_checked(TrayMenuHandle entry, bool checked) {
  if (auto& icon = tray_icon()) icon->set_checked(entry, checked);
}

void tray_set_children(TrayMenuHandle submenu, const std::vector<TrayMenuEntry>& children) {
  auto& icon = tray_icon();
  if (!icon) return;
  std::vector<platform::MenuEntry> entries;
  entries.reserve(children.size());
  // Entries added later are plain items without a mark, whatever the submenu held before.
  for (const auto& c : children) entries.push_back({c.id, c.label, TrayItemKind::Item, c.enabled, false});
  icon->set_children(submenu, entries);
}

// An absent tray and an entry that is no submenu both give nothing; an empty submenu is told apart
// by its empty list.
std::optional<std::vector<std::string>> tray_children(TrayMenuHandle submenu) {
  if (auto& icon = tray_icon()) return icon->children(submenu);
  return std::nullopt;
}

}  // namespace vb
