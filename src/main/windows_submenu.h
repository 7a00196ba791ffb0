#pragma once
// The tray's "Open windows" submenu as the list's publishing target.

#include "platform/app.h"
#include "platform/result.h"

namespace vb {

// Takes the tray's submenu "win:tray" (created empty and disabled with the
// text "Open windows" by the tray) as the place the list is published to.
// Fails when the tray has no such submenu. Main thread, after the tray.
Status build_windows_submenu(platform::App& app);

}  // namespace vb
