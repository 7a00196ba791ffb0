#pragma once
// The framework application in a test process with the program's own pages,
// the real permission table and dispatcher, for the pack window's tests.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/app_config.h"
#include "platform/app.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "support/page_script.h"

namespace vb::engine::test {

using nlohmann::json;

inline platform::App& app() {
  static platform::App* a = [] {
    auto* a = new platform::App({.app_id = "com.velbora.desktop.enginetest"});
    a->attach();
    a->set_asset_resolver(app_config::asset_resolver());
    a->set_command_check([](const ipc::Invocation& inv) {
      return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(invoke_handler);
    set_async_runner([](std::function<void()> f) { platform::spawn_task(std::move(f)); });
    return a;
  }();
  return *a;
}

inline bool pump_until(const std::function<bool()>& done, int seconds = 30) {
  const gint64 limit = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > limit) return false;
    guint tick = g_timeout_add(
        20, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* s = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(s);
  }
  return true;
}

// Runs `body` as an async function in the view's page and waits for its value.
inline Result<json> run_js(const std::string& view, const std::string& body) {
  return vb::test::call_page_function(app().web_view(view), body, std::chrono::seconds(30));
}

// The page's visible state: state line, detail, which buttons show, the
// radio buttons.
inline json page_state(const std::string& view) {
  auto r = run_js(view, R"JS(
    const $ = (id) => document.getElementById(id);
    if (!$('state')) return null;
    return {state: $('state').textContent, detail: $('detail').textContent,
            install: !$('install').hidden, install_text: $('install').textContent,
            cancel: !$('cancel').hidden, remove: !$('remove').hidden,
            local_disabled: $('mode-local').disabled, local: $('mode-local').checked,
            server: $('mode-server').checked};)JS");
  return r ? *r : json(nullptr);
}

inline bool wait_for_state(const std::string& view, const std::function<bool(const json&)>& ok,
                           int seconds = 30) {
  return pump_until([&] { return ok(page_state(view)); }, seconds);
}

// Calls a page command from the view's page; the answer, or its error text
// as {"error": text}.
inline json invoke(const std::string& view, const std::string& command, const json& args = json::object()) {
  auto r = run_js(view, "try { return {value: await window.__VELBORA_IPC__.invoke(" + json(command).dump() +
                            ", " + args.dump() + ")}; } catch (e) { return {error: String(e)}; }");
  return r ? *r : json{{"error", r.error()}};
}

}  // namespace vb::engine::test
