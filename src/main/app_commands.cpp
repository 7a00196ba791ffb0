/*
 * Implements the desktop commands that pages call, and plugs them into the shared table of command
 * bodies. A body checks its arguments, mostly through the window-free rules, then acts through the
 * platform, notification, browser or document helpers and answers with JSON or an error. Printing
 * and the opening of documents and browser windows are handed to the main loop, so their answer
 * says only that the work was passed on. Badge counts and the pending number request live in the
 * application's Shared state, which must be registered before those commands run.
 */
#include "main/app_commands.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "browser/browser_opening.h"
#include "documents/doc_open.h"
#include "main/app_command_rules.h"
#include "main/app_config.h"
#include "main/app_windows.h"
#include "main/badge.h"
#include "shell/dispatcher_bodies.h"
#include "main/handoff.h"
#include "common/notifications.h"
#include "main/notification_clicks.h"
#include "common/secure_storage.h"
#include "main/shared.h"
#include "nav/navigation_policy.h"
#include "platform/autostart.h"
#include "platform/desktop_services.h"
#include "platform/gobj.h"
#include "platform/threads.h"
#include "platform/url.h"

namespace vb {
namespace {

using platform::App;

constexpr const char* kLumoCopiedTitle = "LumoNumber copied";
constexpr const char* kLumoUnavailableTitle = "LumoNumber unavailable";
constexpr const char* kLumoUnavailableBody = "Sign in to Velbora to see your LumoNumber.";

Result<json> null_answer() { return json(nullptr); }

// A missing Autostart state surfaces as std::out_of_range and is reported as "off", so
// desktop_info still answers when that service was not registered.
bool autostart_enabled(App& app) {
  try {
    return app.state<platform::Autostart>().is_enabled();
  } catch (const std::out_of_range&) {
    return false;
  }
}

void notify_show_main(App& app, const std::string& title, const std::string& body) {
  (void)show_notification(app, title, body, show_main_click_action());
}

// A record of a declared shape: the page sees its members in this order.
Result<ordered_json> desktop_info(App& app) {
  ordered_json info = ordered_json::object();
  info["app"] = "Velbora";
  info["version"] = std::string(app_config::kVersion);
  info["platform"] = "linux";
  info["keychain"] = true;
  info["autostart"] = autostart_enabled(app);
  info["features"] = {"notify-click", "mail-badge", "mailto", "print", "quick-expense",
                      "lumonumber",   "downloads",  "doc-windows", "browser"};
  return info;
}

Result<json> open_in_main(App& app, const OpenInMainArgs& a) {
  auto route = open_in_main_route(a.path);
  if (!route) return err("invalid path");
  const std::string quick(kQuickWindowLabel);
  // The quick window is hidden only once the route has been accepted; a refused path leaves both
  // windows as they were.
  if (app.has_window(quick)) app.hide(quick);
  navigate_main_window(app, *route);
  return null_answer();
}

Result<json> open_external(const OpenExternalArgs& a) {
  if (a.url.size() > kMaxExternalUrlBytes) return err("invalid url");
  auto parsed = url::parse(a.url);
  if (!parsed) return err("invalid url");
  if (!nav::is_external_scheme(*parsed)) return err("scheme not allowed");
  // The parsed form is opened rather than the page's raw text, so the address that passed the
  // scheme check is the one handed to the desktop.
  if (auto st = platform::open_uri(parsed->href()); !st) return err(st.error());
  return null_answer();
}

// Chat and mail counts are kept apart so that one source can change without erasing the other. An
// unknown source returns before anything is stored or the badge is refreshed.
Result<json> set_badge_part(App& app, const SetBadgePartArgs& a) {
  auto& shared = app.state<Shared>();
  if (a.source == "chat") shared.badge_chat.store(clamp_badge(a.count));
  else if (a.source == "mail") shared.badge_mail.store(clamp_badge(a.count));
  else return err("unknown source");
  update_badge(app);
  return null_answer();
}

// Writes the same slot as the "chat" source above and leaves the mail count alone.
Result<json> set_badge_count(App& app, const SetBadgeCountArgs& a) {
  app.state<Shared>().badge_chat.store(clamp_badge(a.count));
  update_badge(app);
  return null_answer();
}

Result<json> report_lumo_number(App& app, const ReportLumoNumberArgs& a) {
  // Reads and clears the pending request in one step, so a request admits a single report. A late
  // or malformed report uses it up too, and a second report gets "not requested".
  auto taken = app.state<Shared>().lumo_request.try_with([](auto& request) {
    auto value = request;
    request.reset();
    return value;
  });
  // There are two layers to test: the access itself may yield nothing, or it may succeed and find
  // no request pending.
  if (!taken || !*taken) return err("not requested");
  const auto elapsed = std::chrono::steady_clock::now() - **taken;
  std::optional<std::string> number;
  if (lumo_request_fresh(elapsed)) number = accept_lumo_display(a.display);
  // Reached both when the report came too late and when its text was refused. The user gets a
  // notification, while the page still receives an ordinary null answer and cannot tell the
  // difference.
  if (!number) {
    notify_show_main(app, kLumoUnavailableTitle, kLumoUnavailableBody);
    return null_answer();
  }
  platform::clipboard_set_text(*number);
  notify_show_main(app, kLumoCopiedTitle, *number + " is on the clipboard.");
  return null_answer();
}

Result<json> notify_native(App& app, const NotifyNativeArgs& a) {
  if (notification_blank(a.title, a.body)) return err("empty");
  // Handed over, not awaited: whether the desktop shows it is not reported.
  (void)show_notification(app, a.title, a.body, notification_click_action(a.id, notify_fallback_route(a.tag)));
  return null_answer();
}

Result<json> print_page(App& app, const Caller& caller) {
  WebKitWebView* view = app.web_view(caller.webview_label);
  if (!view) return err("the page to print is gone");
  // The print dialog runs its own loop until the user closes it: it is
  // started after this command has answered, never inside it.
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     std::fprintf(stderr, "[print] %s\n", error ? error->message : "failed");
                   }),
                   nullptr);
  // The label is copied because the caller reference may be gone when the posted task runs. The
  // GTK window is looked up from it only then, not held as a pointer in the meantime.
  const std::string window = caller.window_label;
  App* handle = &app;
  platform::post_to_main([operation, window, handle] {
    // Takes over the reference created by webkit_print_operation_new and releases it when the task
    // ends, after the dialog has closed. The lambda itself carries just a raw pointer.
    GPtr<WebKitPrintOperation> owner(operation);
    webkit_print_operation_run_dialog(operation, handle->gtk_window(window));
  });
  return null_answer();
}

Result<json> hide_quick(App& app) {
  const std::string quick(kQuickWindowLabel);
  if (app.has_window(quick)) app.hide(quick);
  return null_answer();
}

Result<json> open_document(App& app, const OpenDocumentArgs& a) {
  if (a.name.size() > kMaxDocumentNameBytes) return err("invalid name");
  App* handle = &app;
  // The page learns nothing of a bad kind or id: "invalid id" is dropped.
  platform::run_on_main([handle, a] { (void)docs::open_cloud_document(*handle, a.kind, a.id, a.name); });
  return null_answer();
}

// An address that fails the rules is treated like a missing one, not as an error: a plain http
// address without the private flag opens the browser as if no address had been given.
Result<json> open_browser(App& app, const OpenBrowserArgs& a) {
  const std::optional<std::string> url = kept_browser_url(a.url);
  const bool is_private = a.private_window.value_or(false);
  App* handle = &app;
  platform::run_on_main([handle, url, is_private] {
    // The private case comes first because it accepts an absent address. Past the second branch
    // the address is known to be present, which makes the dereference in the last one valid.
    if (is_private) browser::restore_session_when_ready(*handle, true, url);
    else if (!url) browser::window_op_when_ready(*handle);
    else browser::open_url_when_ready(*handle, *url);
  });
  return null_answer();
}

void install_secure_bodies() {
  auto& b = command_bodies();
  b.secure_get = [](const Caller&, const SecureKeyArgs& a) -> Result<json> {
    auto value = secure_get(a.key);
    if (!value) return err(value.error());
    // The outer result carries a store failure, the inner optional a missing key. A missing key
    // answers null, so a page can tell "nothing saved" from an error.
    return *value ? json(**value) : json(nullptr);
  };
  b.secure_set = [](const Caller&, const SecureSetArgs& a) -> Result<json> {
    if (auto st = secure_set(a.key, a.value); !st) return err(st.error());
    return null_answer();
  };
  b.secure_delete = [](const Caller&, const SecureKeyArgs& a) -> Result<json> {
    if (auto st = secure_delete(a.key); !st) return err(st.error());
    return null_answer();
  };
}

}  // namespace

// The bodies keep a plain pointer to the application, so it must outlive the command table.
// Calling this again simply replaces the same entries.
void install_app_commands(App& app) {
  App* h = &app;
  auto& b = command_bodies();
  b.desktop_info = [h](const Caller&, const NoArgs&) { return desktop_info(*h); };
  b.open_in_main = [h](const Caller&, const OpenInMainArgs& a) { return open_in_main(*h, a); };
  b.open_external = [](const Caller&, const OpenExternalArgs& a) { return open_external(a); };
  b.set_badge_part = [h](const Caller&, const SetBadgePartArgs& a) { return set_badge_part(*h, a); };
  b.set_badge_count = [h](const Caller&, const SetBadgeCountArgs& a) { return set_badge_count(*h, a); };
  b.report_lumo_number = [h](const Caller&, const ReportLumoNumberArgs& a) { return report_lumo_number(*h, a); };
  b.notify_native = [h](const Caller&, const NotifyNativeArgs& a) { return notify_native(*h, a); };
  b.print_page = [h](const Caller& c, const NoArgs&) { return print_page(*h, c); };
  b.hide_quick = [h](const Caller&, const NoArgs&) { return hide_quick(*h); };
  b.open_document = [h](const Caller&, const OpenDocumentArgs& a) { return open_document(*h, a); };
  b.open_browser = [h](const Caller&, const OpenBrowserArgs& a) { return open_browser(*h, a); };
  install_secure_bodies();
}

}  // namespace vb
