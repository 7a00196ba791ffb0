/*
 * Builds the callbacks that run when a notification is clicked: one shows the main window and
 * passes the notification's number and route to the page's script, the other only shows the
 * window.
 */
#include "main/notification_clicks.h"

#include <nlohmann/json.hpp>

#include "main/app_windows.h"
#include "platform/threads.h"

namespace vb {
namespace {

using platform::App;

void notify_clicked_task(App& app, std::uint32_t id, const std::optional<std::string>& route) {
  show_main_window(app);
  if (!app.has_window("main")) return;
  const std::string route_js = route ? nlohmann::json(*route).dump() : std::string("null");
  // The `&&` makes this do nothing on a page without the hook. JSON quoting keeps a route one
  // script literal, so a"b arrives as "a\"b".
  app.evaluate("main", "window.__VELBORA_NOTIFY__&&window.__VELBORA_NOTIFY__.clicked(" + std::to_string(id) + "," +
                           route_js + ");");
}

}  // namespace

ClickAction notification_click_action(std::uint32_t id, std::optional<std::string> route) {
  return [id, route = std::move(route)](App& app) {
    App* handle = &app;
    platform::post_to_main([handle, id, route] { notify_clicked_task(*handle, id, route); });
  };
}

ClickAction show_main_click_action() {
  return [](App& app) { post_show_main_task(app); };
}

}  // namespace vb
