/*
 * Provides one shared App for window tests, with the real permission table and dispatcher but with
 * command bodies that record their calls and give fixed answers. A call from a page passes the
 * command check and the dispatcher, and its body then adds the command, window label and arguments
 * to a list behind a mutex, from which tests take copies. The bodies are plugged in on the first
 * call of app(), so that has to come before any page calls a command. The other helpers turn the
 * main loop while a test waits, and clear windows between tests.
 */
#include "app_fixture.h"

#include <webkit2/webkit2.h>

#include "main/app_config.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "main/shared.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "support/page_script.h"

namespace vbtest {
namespace {

// Guards g_calls, which bodies extend while a test may be reading it.
std::mutex g_mutex;
std::vector<Recorded> g_calls;

void record(const vb::Caller& caller, const std::string& command, json args) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back({command, caller.window_label, std::move(args)});
}

void plug_bodies() {
  auto& b = vb::command_bodies();
  b.notify_native = [](const vb::Caller& c, const vb::NotifyNativeArgs& a) -> vb::Result<json> {
    // A missing tag is recorded as null, so it can be told from an empty one.
    record(c, "notify_native", {{"id", a.id}, {"title", a.title}, {"body", a.body}, {"tag", a.tag ? json(*a.tag) : json(nullptr)}});
    return json(nullptr);
  };
  b.set_badge_part = [](const vb::Caller& c, const vb::SetBadgePartArgs& a) -> vb::Result<json> {
    record(c, "set_badge_part", {{"source", a.source}, {"count", a.count}});
    return json(nullptr);
  };
  b.open_external = [](const vb::Caller& c, const vb::OpenExternalArgs& a) -> vb::Result<json> {
    record(c, "open_external", {{"url", a.url}});
    return json(nullptr);
  };
  b.windows_list = [](const vb::Caller& c, const vb::NoArgs&) -> vb::Result<json> {
    record(c, "windows_list", json::object());
    // A fixed answer of one open and one minimized window; the count must agree with the entries.
    return json{{"count", 2},
                {"windows", json::array({{{"id", "doc-1"}, {"kind", "doc"}, {"title", "<b>Plan</b>.docx"}, {"minimized", false}, {"focused", false}},
                                         {{"id", "browser-2"}, {"kind", "browser"}, {"title", "News"}, {"minimized", true}, {"focused", false}}})}};
  };
  b.windows_focus = [](const vb::Caller& c, const vb::IdArgs& a) -> vb::Result<json> {
    record(c, "windows_focus", {{"id", a.id}});
    return json(nullptr);
  };
  b.report_lumo_number = [](const vb::Caller& c, const vb::ReportLumoNumberArgs& a) -> vb::Result<json> {
    record(c, "report_lumo_number", {{"display", a.display}});
    return json(nullptr);
  };
  b.hide_quick = [](const vb::Caller& c, const vb::NoArgs&) -> vb::Result<json> {
    record(c, "hide_quick", json::object());
    return json(nullptr);
  };
}

}  // namespace

std::vector<Recorded> recorded() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}

void clear_recorded() {
  std::lock_guard lock(g_mutex);
  g_calls.clear();
}

// Filters a copy, so the calls keep their order of arrival and the lock is not held meanwhile.
std::vector<Recorded> recorded(const std::string& command) {
  std::vector<Recorded> out;
  for (auto& r : recorded())
    if (r.command == command) out.push_back(r);
  return out;
}

vb::platform::App& app() {
  static vb::platform::App* a = [] {
    auto* a = new vb::platform::App({.app_id = "com.velbora.desktop.windowstest"});
    a->attach();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->manage(std::make_shared<vb::Shared>());
    a->set_command_check([](const vb::ipc::Invocation& inv) {
      return vb::command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(vb::invoke_handler);
    vb::set_async_runner([](std::function<void()> f) { vb::platform::spawn_task(std::move(f)); });
    plug_bodies();
    return a;
  }();
  return *a;
}

// The condition is tested before the time limit, so one that already holds succeeds even with 0
// seconds.
bool pump_until(const std::function<bool()>& done, int seconds) {
  const gint64 limit = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > limit) return false;
    // Wakes the blocking iteration after 20 ms at the latest; without it an idle loop would never
    // get back to the condition or the limit.
    guint tick = g_timeout_add(20, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // A tick that has fired is already gone, so it is looked up first; g_source_remove would log a
    // complaint about an unknown id.
    if (GSource* s = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(s);
  }
  return true;
}

void drain() {
  // Stops once nothing is ready, or after 1000 rounds if some source is ready all the time.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

void destroy_all_windows() {
  for (const auto& w : app().window_labels()) app().destroy(w);
  // Lets work queued by the closing windows run before the next test.
  drain();
}

vb::Result<json> run_js(const std::string& view, const std::string& body) {
  return vb::test::call_page_function(app().web_view(view), body, std::chrono::seconds(30));
}

bool wait_for_url(const std::string& view, const std::string& url, int seconds) {
  return pump_until([&] { return app().view_url(view) == url; }, seconds);
}

}  // namespace vbtest
