#pragma once
// Who answers which menu item ids. Features register here at start-up; the
// program's one menu-event handler asks them, by prefix and in this order,
// before its own tray table.

#include <functional>
#include <string>

namespace vb {

namespace platform {
class App;
}

// Each answers whether it took the id; an empty owner takes nothing.
struct MenuOwners {
  std::function<bool(platform::App&, const std::string&)> window;   // "win:"
  std::function<bool(platform::App&, const std::string&)> browser;  // "br:"
  std::function<bool(platform::App&, const std::string&)> document; // "doc:"
  // The document windows' quit flow; until it is set, quitting exits at once.
  std::function<void(platform::App&)> quit_all;
  // The update check (interactive) and the install of a downloaded release.
  std::function<void(platform::App&, bool interactive)> check_for_updates;
  std::function<void(platform::App&)> install_update;
};
MenuOwners& menu_owners();

}  // namespace vb
