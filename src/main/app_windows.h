#pragma once
// The windows of the application core (main, quick, viewers) and what every
// window that shows the service or the program's document pages shares: the
// desktop bridge, the download and permission hooks, the user agent and
// spell checking. Everything here runs on the main thread; window
// operations never report an error (a failure is dropped).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/app_types.h"

namespace vb {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kQuickWindowLabel = "quick";
inline constexpr std::string_view kViewerPrefix = "viewer-";
inline constexpr std::string_view kQuickRoute = "/next/quick/expense";
inline constexpr std::string_view kNavigateEvent = "velbora:navigate";
// The main window's first page, from the program's own pages.
inline constexpr std::string_view kStartPageUrl = "vbapp://localhost/index.html";

// The window kind written into the bridge: "viewer" for "viewer-…", "doc"
// for "doc-…", else the label itself.
std::string window_kind(std::string_view label);

// "Mozilla/5.0 (X11; …) Safari/605.1.15 Velbra-Desktop/<version>".
std::string user_agent(std::string_view version);

// The bridge text for a window kind, its placeholders filled.
std::string bridge_script(std::string_view kind);

// A window that is not built yet: the caller adds title, sizes, its own
// navigation and new-window hooks and further init scripts, then builds it.
// The window's single web view carries the window's label.
struct AppWindowBuilder {
  platform::WindowOptions window;
  platform::ViewOptions view;
  // Creates the window; false when it could not be created (e.g. the label
  // is taken). Spell checking is not turned on here (enable_spell_checking).
  bool build(platform::App& app) const;
};

// The common settings: the bridge of the label's kind in the top frame,
// developer tools off, the download and permission hooks, the user agent.
AppWindowBuilder build_app_window(platform::App& app, const std::string& label, const std::string& url);

// Spell checking on in the window's web context, languages "en_US", "ne_NP".
void enable_spell_checking(platform::App& app, const std::string& label);

// The main window on the start page: title, sizes, the start route for the
// start page (anything but a JSON-encodable text falls back to "/next/home"),
// its navigation hooks. Once the first page that is not one of the program's
// own has loaded (or failed to), spell checking is turned on and
// `after_first_service_page` runs, on the main thread. False when not built.
bool create_main_window(platform::App& app, const std::string& start_route, bool visible,
                        std::function<void()> after_first_service_page = {});

void open_viewer_window(platform::App& app, const std::string& url);
void open_quick_window(platform::App& app);
void show_main_window(platform::App& app);
void toggle_main_window(platform::App& app);
void navigate_main_window(platform::App& app, const std::string& route);
// "tel", "http", "https" and "mailto" go to the desktop's default
// application; anything else is ignored.
void open_external_url(const std::string& url);

// Hooks of the main window and of the quick and viewer windows.
platform::Decision main_window_on_navigation(platform::App& app, const std::string& url);
void main_window_on_new_window(platform::App& app, const std::string& url);
platform::Decision secondary_window_on_navigation(const std::string& url);

// Main-thread tasks the hooks post (they never act on windows themselves).
void post_open_viewer_task(platform::App& app, std::string url);
void post_route_main_task(platform::App& app, std::optional<std::string> route, std::string url);
void post_navigate_main_task(platform::App& app, std::string route);
void post_show_main_task(platform::App& app);

}  // namespace vb
