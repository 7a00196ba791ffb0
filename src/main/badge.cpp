#include "main/badge.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/notifications.h"
#include "main/notification_clicks.h"
#include "main/shared.h"
#include "main/tray.h"
#include "nav/navigation_policy.h"
#include "platform/dirs.h"

namespace vb {
namespace {

using platform::App;

// The launcher's count of the program's desktop entry (the window badge of
// this desktop): an Update signal of the launcher-entry interface.
void set_launcher_count(std::optional<std::uint32_t> count) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const std::string uri = std::string("application://") + dirs::kAppId + ".desktop";
  g_dbus_connection_emit_signal(bus, nullptr, "/com/velbora/desktop/LauncherEntry", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
  g_object_unref(bus);
}

}  // namespace

std::string tray_tooltip_text(std::uint32_t chat, std::uint32_t mail) {
  std::vector<std::string> parts;
  if (chat) parts.push_back(std::to_string(chat) + " chat");
  if (mail) parts.push_back(std::to_string(mail) + " mail");
  if (parts.empty()) return "Velbora";
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
  return "Velbora - " + joined + " unread";
}

void update_badge(App& app) {
  auto& shared = app.state<Shared>();
  const std::uint32_t chat = shared.badge_chat.load(), mail = shared.badge_mail.load();
  const std::uint64_t total = std::uint64_t(chat) + mail;
  if (app.has_window("main"))
    set_launcher_count(total == 0 ? std::nullopt
                                  : std::optional<std::uint32_t>(std::min<std::uint64_t>(total, kMaxBadgeCount)));
  if (tray_exists()) set_tray_tooltip(tray_tooltip_text(chat, mail));
}

void copy_lumo_number(App& app) {
  if (!app.has_window("main")) return;
  const auto url = app.view_url("main");
  if (url && nav::is_app_origin(std::string_view(*url))) {
    app.state<Shared>().lumo_request.try_with(
        [](std::optional<std::chrono::steady_clock::time_point>& t) { t = std::chrono::steady_clock::now(); });
    app.evaluate("main", "window.__VELBORA_BRIDGE__&&window.__VELBORA_BRIDGE__.lumoNumber();");
    return;
  }
  (void)show_notification(app, "LumoNumber unavailable", "Open Velbora and sign in first.",
                          show_main_click_action());
}

}  // namespace vb
