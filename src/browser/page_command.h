#pragma once
// `browser_page`: the command of the browser's internal pages, with its
// caller check, and the settings and per-site updates it shares with the
// chrome page and the menu bar.

#include <string>

#include <nlohmann/json.hpp>

#include "browser/browser_state.h"
#include "platform/app.h"
#include "platform/result.h"
#include "shell/dispatcher_bodies.h"

namespace vb::browser {

struct PageCaller {
  std::string tab;     // the calling tab view
  std::string page;    // "newtab", "history", ...
  std::string window;  // the tab's browser window
  bool is_private = true;
};

// The tab, its page and its window's private flag (a window that is not in
// the list counts as private), or "forbidden".
Result<PageCaller> check_page_caller(Browser& b, const Caller& caller);

// The command body; runs on a task worker.
Result<nlohmann::json> browser_page_command(platform::App& app, const Caller& caller, const BrowserOpArgs& a);

// Main thread.
void update_settings(platform::App& app, const nlohmann::json& args);
void update_site(platform::App& app, const nlohmann::json& args);

void install_page_command(platform::App& app);

}  // namespace vb::browser
