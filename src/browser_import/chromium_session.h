#pragma once
// The open tabs of a Chromium-family session file ("SNSS").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::browser_import {

// What a session file says about one tab.
struct SessionTab {
  std::map<std::int32_t, std::string> urls;  // by navigation index
  std::optional<std::int32_t> selected;
};

// The URL under the selected index when there is one, else the one with the
// highest navigation index; nothing for a tab without URLs.
std::optional<std::string> selected_or_last_url(const SessionTab& tab);

// One URL per tab that is still open, in ascending tab id.
std::vector<std::string> session_tab_urls(std::string_view bytes);

}  // namespace vb::browser_import
