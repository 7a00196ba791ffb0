#pragma once
// What a click on one of the program's notifications does.

#include <cstdint>
#include <optional>
#include <string>

#include "common/notifications.h"

namespace vb {

// A page notification: shows the main window and tells the page which of its
// notifications was clicked (`route` is where to go when the page no longer
// knows it).
ClickAction notification_click_action(std::uint32_t id, std::optional<std::string> route);

// Only brings the main window forward.
ClickAction show_main_click_action();

}  // namespace vb
