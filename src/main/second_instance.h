#pragma once
// What the running program does with links and files that reach it after
// start: a later launch's arguments and the deep-link module's events.
// Main thread only.

#include <string>
#include <vector>

#include "platform/app.h"

namespace vb {

// Internal browser addresses and web addresses go to the browser; the other
// links route the main window (the last one that names a route wins), or
// just show it when none does.
void handle_launch_args(platform::App& app, const std::vector<std::string>& links);

// The payload of the deep-link event: a JSON array of URLs. Anything else
// is dropped.
void handle_open_url(platform::App& app, const std::string& payload);

// A later launch: files win over links; own-scheme links are the deep-link
// module's; a launch without files or links shows the main window.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace vb
