#pragma once
// The unread badge of the main window and the tray tooltip, from the chat
// and mail counts in Shared; and the "My LumoNumber (copy)" request.

#include <cstdint>
#include <string>

#include "platform/app.h"

namespace vb {

inline constexpr std::uint32_t kMaxBadgeCount = 99999;

// "Velbora", or "Velbora - 2 chat, 5 mail unread".
std::string tray_tooltip_text(std::uint32_t chat, std::uint32_t mail);

// Main thread: the window badge and the tray tooltip from the counts.
void update_badge(platform::App& app);

// Main thread: asks the main page for the user's number, or tells the user
// it is unavailable.
void copy_lumo_number(platform::App& app);

}  // namespace vb
