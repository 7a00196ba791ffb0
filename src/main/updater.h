#pragma once
// Self-update of the running program: a quiet check 20 seconds after start
// and then every six hours, a check on request from the tray that reports
// its outcome, the downloaded release kept in memory until the user chooses
// "Restart to update", and the install followed by a restart.

#include <functional>
#include <string>

#include "main/updater_release.h"
#include "platform/app.h"
#include "platform/result.h"

namespace vb {

// What the update flow uses of the rest of the program. `install_updater`
// fills every member with the real ones; tests may replace them.
struct UpdateHooks {
  std::function<Result<update::UpdaterConfig>()> updater;
  // A notice whose click shows the main window.
  std::function<void(platform::App&, const std::string& title, const std::string& body)> notify;
  // "Restart to update ({version})", enabled.
  std::function<void(platform::App&, const std::string& version)> set_item_text;
  std::function<void(platform::App&)> restart;
};
UpdateHooks& update_hooks();

// Connects the updater with the notifications, the tray item, the restart
// and the tray's "Check for updates…" and "Restart to update".
void install_updater(platform::App& app);

// Starts the update loop as a task (any thread).
void start_update_loop(platform::App& app);
// The loop itself: never returns.
[[noreturn]] void run_update_loop(platform::App& app);

// Any thread except the main thread (it waits on the network).
void check_for_updates(platform::App& app, bool interactive);
// Main thread (the tray's handler).
void install_update_and_restart(platform::App& app);

}  // namespace vb
