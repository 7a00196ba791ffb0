/*
 * Carries an update from the check to the restart. The background loop and the tray both end in
 * the same check, which downloads a newer release and parks it in the shared pending slot; the
 * install step later takes it out of that slot. The steps reach the rest of the program through
 * the hooks, so install_updater has to run before the loop starts: without an updater hook a check
 * ends silently.
 */
#include "main/updater.h"

#include <chrono>
#include <optional>
#include <thread>

#include "main/shared.h"
#include "main/tray.h"
#include "main/tray_menu.h"
#include "common/notifications.h"
#include "main/notification_clicks.h"
#include "platform/threads.h"

namespace vb {
namespace {

using platform::App;

constexpr auto kFirstCheck = std::chrono::seconds(20);
// Counted from the end of one check to the start of the next, so a slow download pushes later
// checks back.
constexpr auto kCheckInterval = std::chrono::seconds(21600);

void notify(App& app, const std::string& title, const std::string& body) {
  if (auto& f = update_hooks().notify) f(app, title, body);
}

}  // namespace

UpdateHooks& update_hooks() {
  static UpdateHooks hooks;
  return hooks;
}

void install_updater(App& app) {
  auto& hooks = update_hooks();
  const std::string executable = platform::executable_path();
  // The path is read once, but the configuration is built afresh for each check and each install.
  hooks.updater = [executable] { return update::builtin_updater(executable); };
  hooks.notify = [](App& a, const std::string& title, const std::string& body) {
    (void)show_notification(a, title, body, show_main_click_action());
  };
  hooks.set_item_text = [](App& a, const std::string& version) { set_update_item_text(a, version); };
  hooks.restart = [](App& a) { a.restart(); };
  auto& owners = menu_owners();
  // The tray runs the check as a task of its own.
  owners.check_for_updates = [](App& a, bool interactive) { check_for_updates(a, interactive); };
  owners.install_update = [](App& a) { install_update_and_restart(a); };
  (void)app;
}

void start_update_loop(App& app) {
  App* handle = &app;
  // A thread of its own: the loop sleeps for hours and must not hold one of
  // the task pool's few workers.
  std::thread([handle] { run_update_loop(*handle); }).detach();
}

void run_update_loop(App& app) {
  std::this_thread::sleep_for(kFirstCheck);
  for (;;) {
    check_for_updates(app, false);
    std::this_thread::sleep_for(kCheckInterval);
  }
}

void check_for_updates(App& app, bool interactive) {
  auto& shared = app.state<Shared>();
  // If the slot can't be read, the check goes on as though nothing were pending.
  const bool pending = shared.update.try_with([](std::optional<PendingUpdate>& u) { return u.has_value(); })
                           .value_or(false);
  // A waiting release stops the search, so it is not downloaded twice, and a still newer one is
  // not looked for until this one is taken.
  if (pending) {
    if (interactive) notify(app, "Update ready", "Choose \"Restart to update\" from the Velbora tray menu.");
    return;
  }
  auto& hooks = update_hooks();
  if (!hooks.updater) return;
  auto config = hooks.updater();
  if (!config) return;

  auto found = update::check(*config);
  if (!found) {
    if (interactive) notify(app, "Could not check for updates", found.error());
    return;
  }
  if (!*found) {
    if (interactive) notify(app, "Velbora is up to date", "Version " + config->current_version);
    return;
  }
  const update::Release release = **found;
  auto package = update::download(*config, release);
  if (!package) {
    if (interactive) notify(app, "Update failed", package.error());
    return;
  }
  (void)shared.update.try_with([&](std::optional<PendingUpdate>& u) {
    // Stored before the menu item and the notice change, so a user who reacts at once finds the
    // package. The signature is kept because the install verifies it again.
    u = PendingUpdate{release.version, std::move(*package), release.url, release.signature};
  });
  if (hooks.set_item_text) {
    App* handle = &app;
    const std::string version = release.version;
    // The tray lives on the main thread.
    platform::run_on_main([handle, version] {
      if (auto& f = update_hooks().set_item_text) f(*handle, version);
    });
  }
  // Shown after background checks too, unlike the other outcomes, which only an interactive check
  // reports.
  notify(app, "Velbora update ready",
         "Version " + release.version + " is downloaded. Choose \"Restart to update\" from the tray menu.");
}

void install_update_and_restart(App& app) {
  std::optional<PendingUpdate> taken;
  const bool locked = app.state<Shared>().update.try_with([&](std::optional<PendingUpdate>& u) {
    taken = std::move(u);
    // A moved-from optional still counts as filled, so it is emptied explicitly. A second click
    // then finds nothing, and after a failed install the next check may download again.
    u.reset();
  });
  if (!locked || !taken) return;
  auto& hooks = update_hooks();
  // Stands as the reported error when there is no updater hook.
  Status installed = err("the updater is not available");
  if (hooks.updater) {
    if (auto config = hooks.updater()) {
      update::Release release{taken->version, taken->url, taken->signature};
      installed = update::install(*config, release, taken->package);
    } else {
      installed = err(config.error());
    }
  }
  if (!installed) {
    notify(app, "Update failed", installed.error());
    return;
  }
  if (hooks.restart) hooks.restart(app);
}

}  // namespace vb
