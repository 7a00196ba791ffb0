#pragma once
// The native menu bar of browser windows and the handler of every "br:"
// menu id (the tray's included). Main thread.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace vb::browser {

// Builds the menu bar in the browser's interface language of this moment
// and attaches it; a menu that cannot be built leaves the window without
// one.
void attach_browser_menu(platform::App& app, const std::string& window);

// Takes the "br:" ids it knows, acting on the target browser window (the
// focused one, else the one whose label sorts last); false for any other id.
bool on_browser_menu(platform::App& app, const std::string& id);

// Gives the window's chrome view the keyboard focus, then runs the script
// in it; nothing when the view is gone.
void eval_in_chrome(platform::App& app, const std::string& window, const std::string& script);
// A chrome operation on the window, its answer dropped.
void run_chrome_op(platform::App& app, const std::string& window, const std::string& op,
                   const nlohmann::json& args = nullptr);

}  // namespace vb::browser
