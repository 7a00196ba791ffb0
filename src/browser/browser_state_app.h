#pragma once
// The browser state of the running program: made, loaded and given its
// keeper on first use, then the same object for the life of the process.

#include <string>

#include "browser/browser_state.h"
#include "platform/app.h"

namespace vb::browser {

// A caller that comes while another thread is still loading waits for it.
BrowserPtr browser_state(platform::App& app);

std::string browser_dir(platform::App& app);
Settings current_settings(platform::App& app);
Site site_record(platform::App& app, const std::string& key);
std::string site_shields_level(platform::App& app, const std::string& key);
bool site_fingerprinting(platform::App& app, const std::string& key);

}  // namespace vb::browser
