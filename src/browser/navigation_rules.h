#pragma once
// The tab policies' decisions that need no toolkit: what a scheme may do in
// a tab, the plain-http loop guard, new windows from pages, and the plan of
// a session restore read from "session.json".

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/browser_window.h"

namespace vb::browser {

// What a top-level navigation of a tab may do, by the URL's scheme.
enum class SchemeRoute { Allow, External, File, Web, Cancel };
SchemeRoute route_for_scheme(std::string_view scheme);
// The schemes of other applications, handed to the desktop.
bool is_application_scheme(std::string_view scheme);

// The loop guard of plain-http navigations: drops entries 20 seconds old or
// older, counts those for `host`, then records `host` at `now`. The count
// before this navigation.
std::size_t note_recent_host(std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>>& recent,
                             const std::string& host, std::chrono::steady_clock::time_point now);

// What a page's request for a new window becomes. Only http(s) addresses
// and exactly "about:blank" are taken, and never the program's own pages.
enum class NewWindowKind { Deny, Tab, Popup };
struct NewWindowPlan {
  NewWindowKind kind = NewWindowKind::Deny;
  int width = 0, height = 0;  // the pop-up's inner size
};
NewWindowPlan plan_new_window(std::string_view address, std::optional<std::pair<int, int>> requested_size);

// The saved addresses a restored window reopens: pages left over from
// searches for paths dropped, web addresses and internal pages kept, at most
// 80. `is_search_page` may be empty.
struct SavedTab {
  std::string url;
  bool pinned = false;
};
std::vector<SavedTab> filter_session_urls(const std::vector<SavedTab>& tabs,
                                          const std::function<bool(std::string_view)>& is_search_page);

struct RestorePlanWindow {
  std::vector<SavedTab> tabs;  // at least one
  std::size_t active = 0;      // as saved; may be past the last tab
};
// The windows to reopen, in order; nothing when the text is not a session
// with at least one window (the caller then opens a plain new window).
std::optional<std::vector<RestorePlanWindow>> plan_session_restore(
    std::string_view text, const std::function<bool(std::string_view)>& is_search_page);

// Of window labels, the greatest in byte order ("browser-9" after "browser-10").
std::optional<std::string> greatest_label(const std::vector<std::string>& labels);

}  // namespace vb::browser
