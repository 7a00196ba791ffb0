#pragma once
// What the browser knows of each open browser window and its tabs, kept in
// the window map of the browser state under the window's label.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::browser {

struct Tab {
  std::string id;  // the tab view's label
  std::string url;
  std::string title;
  // Lower-case hosts of recent plain-http navigations and when they happened.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> recent;
  std::optional<nlohmann::json> prompt;  // {"site", "kind"} waiting in the chrome
  // The address the browser itself last sent the tab's page to, until the
  // engine asks about it: that navigation is the page's, not a frame's.
  std::string own_load;
  // The last address of the tab's page found as good as it gets (cleaned,
  // upgraded, through the plain-http loop guard): its load is not checked
  // again.
  std::string checked_load;
  double zoom = 1.0;
  std::uint32_t ads = 0;
  std::uint32_t trackers = 0;
  bool loading = true;
  bool pinned = false;
};

struct BrowserWindow {
  std::vector<Tab> tabs;  // tab-strip order
  std::optional<std::string> active;
  double chrome_height = 84.0;
  std::uint32_t n = 0;
  bool is_private = false;
  bool overlay_open = false;
};

}  // namespace vb::browser
