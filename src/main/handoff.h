#pragma once
// Where the core hands documents and browser addresses that reach it from
// launches, deep links, dropped files and page commands. Main thread only.

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace vb {

// Document paths, opened after the session check.
void hand_over_documents(platform::App& app, const std::vector<std::string>& paths);
// An internal browser address ("velbra://").
void hand_over_browser_page(platform::App& app, const std::string& link);
// A web address for a new browser tab, after the session check.
void hand_over_web_address(platform::App& app, const std::string& url);

}  // namespace vb
