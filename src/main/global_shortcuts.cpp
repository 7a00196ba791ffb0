/*
 * Switches two system-wide key combinations on and off and acts on their presses. A toggle runs
 * from the stored setting through the window system back to the setting, the tray check mark and,
 * on failure, a notification. A press takes the other path: the handler compares the combination
 * with the two accelerators and opens the matching window.
 */
#include "main/global_shortcuts.h"

#include "main/app_windows.h"
#include "main/desktop_settings.h"
#include "common/notifications.h"
#include "main/notification_clicks.h"
#include "main/shared.h"
#include "main/tray.h"

namespace vb {
namespace {

using platform::App;
using platform::Hotkeys;

constexpr const char* kNewNoteRoute = "/next/notes?new=1";

}  // namespace

Status register_shortcut(App& /*app*/, std::string_view accelerator, bool enable) {
  auto combo = platform::parse_accelerator(accelerator);
  if (!combo) return err(combo.error());
  Hotkeys& keys = Hotkeys::instance();
  // Asking first makes the call repeatable: enabling a registered combination or disabling an
  // unregistered one succeeds without touching the window system's registration.
  const bool registered = keys.is_registered(*combo);
  if (enable) return registered ? Status{} : keys.register_combo(*combo);
  return registered ? keys.unregister_combo(*combo) : Status{};
}

void toggle_shortcut(App& app, GlobalShortcut which) {
  const bool compose = which == GlobalShortcut::QuickCompose;
  auto& shared = app.state<Shared>();
  // The defaults stand in when the settings lock is poisoned and the read below is skipped.
  bool current = compose ? Settings{}.quick_compose_shortcut : Settings{}.quick_expense_shortcut;
  try {
    shared.settings.with([&](Settings& s) { current = compose ? s.quick_compose_shortcut : s.quick_expense_shortcut; });
  } catch (const PoisonedLock&) {
  }
  const bool want = !current;
  const std::string_view accelerator = compose ? kQuickComposeAccelerator : kQuickExpenseAccelerator;
  const Status result = register_shortcut(app, accelerator, want);
  // The setting follows what was achieved, not what was asked. If it was off and registration
  // fails, want is true but now is false, so the setting is saved as off and the check mark is
  // cleared.
  const bool now = want && result.ok();
  try {
    shared.settings.with([&](Settings& s) {
      (compose ? s.quick_compose_shortcut : s.quick_expense_shortcut) = now;
      save_desktop_settings(s);
    });
  } catch (const PoisonedLock&) {
  }
  // The item id is copied out under the lock and used after it is released; without a tray it
  // stays empty and no check mark is set.
  std::optional<std::int32_t> item;
  try {
    shared.tray.with([&](std::optional<TrayItems>& t) {
      if (t) item = compose ? t->shortcut : t->expense_shortcut;
    });
  } catch (const PoisonedLock&) {
  }
  if (item) tray_set_checked(*item, now);
  if (!result)
    (void)show_notification(app, "Shortcut unavailable",
                            std::string(accelerator) + " is in use by another app (" + result.error() + ").",
                            show_main_click_action());
}

bool shortcut_matches(const platform::KeyCombo& combo, std::string_view accelerator) {
  auto parsed = platform::parse_accelerator(accelerator);
  // Compares the parsed ids, so two spellings that parse to the same combination match.
  return parsed && parsed->id() == combo.id();
}

void handle_global_shortcut(App& app, const platform::KeyCombo& combo, bool pressed) {
  if (!pressed) return;
  if (shortcut_matches(combo, kQuickExpenseAccelerator))
    open_quick_window(app);
  else if (shortcut_matches(combo, kQuickComposeAccelerator))
    navigate_main_window(app, kNewNoteRoute);
}

void install_global_shortcuts(App& app) {
  // The handler keeps this plain pointer, so app must live as long as key events can arrive.
  App* handle = &app;
  Hotkeys::instance().set_handler(
      [handle](const platform::KeyCombo& combo, bool pressed) { handle_global_shortcut(*handle, combo, pressed); });
}

}  // namespace vb
