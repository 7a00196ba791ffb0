#pragma once
// The two system-wide shortcuts: quick compose opens a new note in the main
// window, quick expense opens the quick window. Each is switched on and off
// from its tray check item, and the choice is kept in the desktop settings.

#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/hotkeys.h"
#include "platform/result.h"

namespace vb {

inline constexpr std::string_view kQuickComposeAccelerator = "CommandOrControl+Alt+N";
inline constexpr std::string_view kQuickExpenseAccelerator = "CommandOrControl+Shift+E";

enum class GlobalShortcut { QuickCompose, QuickExpense };

// Makes the accelerator registered (enable) or not registered; the error is
// the parser's or the window system's text.
Status register_shortcut(platform::App& app, std::string_view accelerator, bool enable);

// The tray item's click: flips the setting, (un)registers, saves the
// settings, sets the check mark and, on failure, tells the user.
void toggle_shortcut(platform::App& app, GlobalShortcut which);

// Whether `combo` is the combination of `accelerator` (false when it cannot
// be parsed).
bool shortcut_matches(const platform::KeyCombo& combo, std::string_view accelerator);

// The handler of every registered combination; acts on presses only.
void handle_global_shortcut(platform::App& app, const platform::KeyCombo& combo, bool pressed);

// Connects handle_global_shortcut to the window system's key events. Called
// once by the setup step before the first register_shortcut.
void install_global_shortcuts(platform::App& app);

}  // namespace vb
