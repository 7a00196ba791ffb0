#pragma once
// The browser state of the running program: made, loaded and given its
// keeper on first use, then the same object for the life of the process.

#include <functional>
#include <optional>
#include <string>

#include "browser/browser_state.h"
#include "common/sealed_container.h"
#include "platform/app.h"

namespace vb::browser {

// What the browser state asks of other parts of the program; the assembly
// fills it at start-up, before the event loop runs.
struct BrowserAppHooks {
  // The key that seals "history.bin"; nothing while there is none yet.
  std::function<std::optional<OfflineKey>()> history_key;
};
BrowserAppHooks& browser_app_hooks();

// A caller that comes while another thread is still loading waits for it.
BrowserPtr browser_state(platform::App& app);

std::string browser_dir(platform::App& app);
Settings current_settings(platform::App& app);
Site site_record(platform::App& app, const std::string& key);
std::string site_shields_level(platform::App& app, const std::string& key);
bool site_fingerprinting(platform::App& app, const std::string& key);

}  // namespace vb::browser
