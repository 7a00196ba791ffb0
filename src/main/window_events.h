#pragma once
// The one handler of the events of every window: it routes each to the
// subsystem that owns the window, keeps the main and quick windows alive by
// hiding them on close, and opens office documents dropped on any window.
// Main thread only.

#include <string>

#include "platform/app.h"
#include "platform/app_types.h"

namespace vb {

void handle_window_event(platform::App& app, const std::string& label, platform::WindowEvent& event);

}  // namespace vb
