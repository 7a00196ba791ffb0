#pragma once
// Shared by the browser tests that run under the test desktop: the
// application with the real command table and browser wiring, scripts run
// in views, the browser's records, pages on the stand-in's test hosts and a
// desktop handler that records what it is asked to open.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/tab_rules.h"
#include "main/app_config.h"
#include "main/setup.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "support/main_loop_wait.h"
#include "support/page_script.h"
#include "support/stand_in.h"
#include "support/temp_files.h"

namespace vbtest {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;
namespace br = vb::browser;

inline App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.browsertest"});
    a->attach();
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->set_command_check([](const vb::ipc::Invocation& inv) {
      return vb::command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(vb::invoke_handler);
    vb::set_async_runner([](std::function<void()> f) { vb::platform::spawn_task(std::move(f)); });
    br::install_browser_commands(*a);
    vb::connect_browser_hooks();
    // The filter-list updater is not needed for these tests.
    br::browser_app_hooks().start_shields = [](App&) {};
    a->on_window_event([a](const std::string& w, vb::platform::WindowEvent& e) { vb::handle_window_event(*a, w, e); });
    return a;
  }();
  return *a;
}

inline br::Browser& browser() { return *br::browser_state(app()); }

// Runs `body` as an async function in the page; its value.
inline json js(const std::string& view, const std::string& body,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto r = vb::test::call_page_function(app().web_view(view), body, timeout);
  return r ? *r : json("script failed: " + r.error());
}

// The chrome page has run its script and can call commands.
inline bool chrome_ready(const std::string& window) {
  const std::string chrome = br::chrome_label(window);
  return vb::test::wait_until(
      [&] {
        return app().view_url(chrome).has_value() &&
               js(chrome, "return typeof window.__B === 'object' && !!window.__VELBORA_IPC__;") == json(true);
      },
      30s);
}

// An op called from the window's chrome page: {"ok": value} or {"error": text}.
inline json op(const std::string& window, const std::string& name, const json& args = json::object()) {
  if (!chrome_ready(window)) return "chrome not ready";
  return js(br::chrome_label(window),
            "try { return {ok: await window.__VELBORA_IPC__.invoke('browser_chrome', {op: " + json(name).dump() +
                ", args: " + args.dump() + "})}; } catch (e) { return {error: String(e)}; }");
}

inline std::optional<br::BrowserWindow> record(const std::string& window) {
  return browser().windows.with([&](auto& ws) -> std::optional<br::BrowserWindow> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    return it->second;
  });
}

inline std::vector<std::string> tab_ids(const std::string& window) {
  std::vector<std::string> out;
  if (auto w = record(window))
    for (const auto& t : w->tabs) out.push_back(t.id);
  return out;
}

inline std::string active_of(const std::string& window) {
  auto w = record(window);
  return w && w->active ? *w->active : "";
}

inline std::vector<std::string> browser_window_labels() {
  return browser().windows.with([](auto& ws) {
    std::vector<std::string> out;
    for (auto& [label, w] : ws) out.push_back(label);
    return out;
  });
}

inline bool shows(const std::string& view, const std::string& address, std::chrono::milliseconds wait = 60s) {
  return vb::test::wait_until([&] { return app().view_url(view) == address; }, wait);
}

inline void close_window(const std::string& window) {
  if (app().has_window(window)) app().destroy(window);
  vb::test::wait_until([&] { return !app().has_window(window); }, 30s);
}

inline void close_all_browser_windows() {
  for (const auto& w : app().window_labels())
    if (w.starts_with("browser-") || w.starts_with("bpopup-")) close_window(w);
}

// An HTML page on one of the stand-in's hosts.
inline void serve_page(vb::test::StandIn& stand_in, const std::string& host, const std::string& path,
                       const std::string& body) {
  ASSERT_TRUE(stand_in.set_route(
      {{"path", path}, {"host", host}, {"headers", {{"content-type", "text/html"}}}, {"body", body}}));
}

// A desktop handler of the test's own records what the desktop is asked to
// open, one address a line, and runs nothing.
inline std::string install_recording_opener(const std::vector<std::string>& schemes) {
  const std::string data = g_get_user_data_dir();
  const std::string config = g_get_user_config_dir();
  const std::string record = data + "/opened.txt";
  g_mkdir_with_parents((data + "/applications").c_str(), 0700);
  g_mkdir_with_parents(config.c_str(), 0700);
  const std::string script = data + "/record-open.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  g_chmod(script.c_str(), 0700);
  std::string mime, defaults;
  for (const auto& s : schemes) {
    mime += "x-scheme-handler/" + s + ";";
    defaults += "x-scheme-handler/" + s + "=vbtest-opener.desktop\n";
  }
  std::ofstream(data + "/applications/vbtest-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script << " %u\nMimeType=" << mime << "\n";
  std::ofstream(config + "/mimeapps.list") << "[Default Applications]\n" << defaults;
  return record;
}

// The message dialogs on screen, newest last.
inline std::vector<GtkMessageDialog*> message_dialogs() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
  g_list_free(all);
  return out;
}

inline std::string dialog_text(GtkMessageDialog* d) {
  gchar* text = nullptr;
  g_object_get(d, "text", &text, nullptr);
  vb::GStr owner(text);
  return text ? text : "";
}

}  // namespace vbtest
