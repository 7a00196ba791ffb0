#pragma once
// What the chrome page of a browser window is told after every change, and
// the bodies the chrome sends on to the service. Display-free.

#include <string>

#include <nlohmann/json.hpp>

#include "browser/browser_state.h"

namespace vb::browser {

nlohmann::json tab_json(const Tab& t);
// `{}` for a window that is not (or no longer) open.
nlohmann::json chrome_state_json(Browser& b, const std::string& window);

// The site report: the note is cut to its first 500 characters.
nlohmann::json site_report_body(Browser& b, const std::string& site, const std::string& note,
                                const std::string& lists_version);
// The shields summary of a site; `target` is the op's target tab, if any.
nlohmann::json shields_summary(Browser& b, const std::string& site, const Tab* target,
                               const std::string& lists_version);

}  // namespace vb::browser
