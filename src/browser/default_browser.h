#pragma once
// The desktop's default web browser, asked and set through "xdg-settings"
// with fixed arguments. Blocking: run off the main thread.

namespace vb::browser {

// True when "xdg-settings get default-web-browser" names velbora; false
// when it cannot be run.
bool is_default_browser();
// "xdg-settings set default-web-browser velbora.desktop"; the outcome is
// not of interest.
void set_default_browser();

}  // namespace vb::browser
