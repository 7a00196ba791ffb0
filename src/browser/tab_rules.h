#pragma once
// The rules of browser windows and tabs that need no toolkit: view labels,
// the program's own pages, zoom and chrome-height steps, tab reordering,
// closing and reopening, window titles and the chrome op arguments.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_records.h"
#include "browser/browser_window.h"
#include "platform/url.h"

namespace vb::browser {

inline constexpr std::string_view kTabUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/26.0 Safari/605.1.15";

inline constexpr double kDefaultChromeHeight = 84.0;
inline constexpr int kMinTabHeight = 50;
inline constexpr int kDefaultWidth = 1280;
inline constexpr int kDefaultHeight = 840;

std::string window_label(std::uint32_t n);
std::string tab_label(std::uint32_t window_n, std::uint32_t m);
// "btab-12-40" belongs to "browser-12"; other labels to no window.
std::optional<std::string> window_label_of_tab(std::string_view tab);
std::string chrome_label(std::string_view window);

// The program's own origin, in either spelling.
bool is_app_url(const url::Url& u);
bool is_app_url(std::string_view address);
// "newtab", "history", ... for "/browser/{name}.html" on the own origin.
std::optional<std::string> internal_page_name(const url::Url& u);
std::optional<std::string> internal_page_name(std::string_view address);
// The address of an internal page, from a short name such as "about".
std::optional<std::string> internal_page_url(std::string_view name);
std::string own_page_address(std::string_view page);  // "/browser/{page}.html" on the own origin

// Zoom after a step of `delta` (0: back to 1.0), to one decimal, 0.3 to 3.0.
double next_zoom(double zoom, double delta);
// The chrome's height from the "layout" op's argument.
double chrome_height_from(const nlohmann::json& args);
// Where the active tab goes in a window of logical size w x h.
struct ViewBox {
  int x = 0, y = 0, width = 0, height = 0;
};
ViewBox tab_box(int w, int h, double chrome_height);
ViewBox chrome_box(int w, int h, double chrome_height, bool overlay_open);

// Pin toggle: the tab goes to the end of the pinned block. False: no such tab.
bool pin_tab(std::vector<Tab>& tabs, std::string_view id);
bool move_tab(std::vector<Tab>& tabs, std::string_view id, std::size_t to);
// The position "activate_index" picks: negative is the last tab.
std::optional<std::size_t> index_to_activate(std::int64_t i, std::size_t count);

// Takes a tab out of its window. `closed` is the entry to remember (none for
// private windows and empty addresses); `active` the window's new active tab.
struct TabRemoval {
  std::optional<ClosedTab> closed;
  std::optional<std::string> active;
  bool active_changed = false;
};
std::optional<TabRemoval> take_tab(BrowserWindow& w, std::string_view window, std::string_view tab);
// The newest entry closed in this window, else the newest of any window.
std::optional<ClosedTab> take_closed_tab(std::vector<ClosedTab>& closed, std::string_view window);
// Where a tab is inserted: at `position` when it is within the list, else last.
std::size_t insert_position(std::optional<std::size_t> position, std::size_t count);

// The window's title for its active tab; `translate` turns an English page
// name into the interface language.
std::string window_title(bool is_private, const Tab* active,
                         const std::function<std::string(std::string_view)>& translate);

// Reading of op arguments: a member of the right JSON type, else the default.
std::string arg_text(const nlohmann::json& args, const char* key);
std::optional<std::string> arg_optional_text(const nlohmann::json& args, const char* key);
bool arg_bool(const nlohmann::json& args, const char* key);
std::optional<double> arg_number(const nlohmann::json& args, const char* key);
std::size_t arg_to(const nlohmann::json& args);
std::int64_t arg_index(const nlohmann::json& args);

// The find-in-page script for query q.
std::string find_script(std::string_view q, bool back);
// The first n Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace vb::browser
