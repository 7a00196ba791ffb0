#pragma once
// A restore reopens dozens of tabs, and loading all of their pages at once
// kept the focused window's active tab blank until the last of them had
// loaded. So the restore makes its background tabs without loading them:
// each holds its address until the focused window's active tab has loaded
// (or failed, or was closed or left, or its web process ended, or
// kHeldLoadBackstop has passed) and the restore has made its last tab, and
// then they start from the main loop a few at a time, the next as one ends.
// A held tab that the user shows or reloads loads at once. Main thread.

#include <chrono>
#include <string>

#include "browser/browser_state.h"
#include "platform/app.h"

namespace vb::browser {

// However the awaited page fares, the held tabs wait no longer than this.
inline constexpr std::chrono::seconds kHeldLoadBackstop{15};

// Whether a new tab's page loads as it is made or is held.
enum class TabStart { Load, Hold };

// A restore begins: the tabs it makes to be held are held.
void begin_holding_loads(Browser& b);
// Takes the tab's page into the held set, unless the held tabs were already
// let go (then the caller loads it): true when it is held.
bool hold_tab_load(Browser& b, const std::string& tab, const std::string& address);
// The tab whose load lets the held tabs go.
void await_tab_load(platform::App& app, const std::string& tab);
// Lets every held tab load, a few at a time; later holds load at once.
void release_held_loads(platform::App& app);

// The restore has made its last tab: tabs already let go start loading.
void note_restore_ended(platform::App& app);

// What the tabs report. A held tab shown loads at once, and showing another
// tab of the awaited tab's window lets every held tab go.
void note_tab_shown(platform::App& app, const std::string& window, const std::string& tab);
// The awaited tab's load ending lets the held tabs go; a held tab whose own
// load starts (sent elsewhere by the user) is no longer held.
void note_tab_load(platform::App& app, const std::string& tab, platform::LoadEvent event);
// A tab closed or its web process ended: when it was awaited, the held tabs
// go.
void note_tab_gone(platform::App& app, const std::string& tab);
void note_window_gone(platform::App& app, const std::string& window);
// A held tab the user reloads loads its held address; true when it was held.
bool load_held_tab_now(platform::App& app, const std::string& tab);

}  // namespace vb::browser
