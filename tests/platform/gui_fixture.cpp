/*
 * Runs one application object on the test's own main loop. The first call to `harness()` builds
 * the application and connects its callbacks to one shared record. Tests then put pages into that
 * record, open windows and read the calls and events collected there. Waiting means running the
 * default main context until a condition holds, so the callbacks act during the wait.
 */
#include "gui_fixture.h"

#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "support/page_script.h"

namespace vbtest {

using namespace vb::platform;
using vb::Result;

bool pump_until(const std::function<bool()>& done, int seconds) {
  const gint64 limit = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > limit) return false;
    // Wakes at least every 50 ms to look at the deadline.
    guint tick = g_timeout_add(50, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // If another event ended the iteration, the tick is still pending and is removed so that ticks
    // do not pile up. If it has fired, its id is gone and the lookup gives null.
    if (GSource* s = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(s);
  }
  return true;
}

void drain() {
  // The cap ends the loop even when some source is ready again after each turn.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

namespace {

// Sends back what arrived. A JSON payload and raw bytes go under different keys, so a page can
// tell which form its call took; bytes become an array of numbers.
json echo_of(const vb::ipc::Invocation& inv) {
  json out;
  if (auto* j = std::get_if<json>(&inv.payload)) out["json"] = *j;
  else {
    const auto& bytes = std::get<vb::ipc::Bytes>(inv.payload);
    out["bytes"] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  out["headers"] = inv.headers;
  out["url"] = inv.url;
  out["view"] = inv.webview_label;
  out["window"] = inv.window_label;
  return out;
}

}  // namespace

ViewHooks recording_hooks() {
  ViewHooks hooks;
  hooks.load = [](const std::string& view, LoadEvent ev, const std::string&) { harness().loads[view].push_back(ev); };
  return hooks;
}

Harness& harness() {
  // The record is not deleted, so the pointer captured by the callbacks stays valid until the
  // process ends.
  static Harness* h = [] {
    auto* h = new Harness;
    h->app = new App({.app_id = "com.velbora.desktop.test"});
    h->app->attach();
    h->app->set_asset_resolver([h](std::string_view path) -> std::optional<Asset> {
      auto it = h->pages.find(std::string(path));
      if (it == h->pages.end()) return std::nullopt;
      return it->second;
    });
    // The dispatcher below would answer "secret", so a reply to it shows that this check was
    // passed over.
    h->app->set_command_check([](const vb::ipc::Invocation& inv) { return inv.command != "secret"; });
    h->app->set_command_dispatcher([h](const vb::ipc::Invocation& inv) {
      // Recorded before the name is looked at, so unknown commands are listed too.
      h->calls.push_back(inv);
      if (inv.command == "echo") inv.reply.resolve(echo_of(inv));
      else if (inv.command == "whoami") inv.reply.resolve(inv.url);
      else if (inv.command == "size") {
        auto* bytes = std::get_if<vb::ipc::Bytes>(&inv.payload);
        // The sum reveals altered bytes that the size would miss: bytes 1, 2, 3 give size 3 and
        // sum 6. A JSON payload is answered with null.
        std::size_t sum = 0;
        if (bytes) for (auto b : *bytes) sum += b;
        inv.reply.resolve(bytes ? json{{"size", bytes->size()}, {"sum", sum}} : json(nullptr));
      }
      else if (inv.command == "ordered") {
        // This type keeps the order of insertion, so "version" comes before "app"; the plain
        // `json` in the next branch sorts its keys and puts "app" first.
        nlohmann::ordered_json record;
        record["version"] = 1;
        record["app"] = "A";
        record["nested"] = {{"z", 1}, {"a", 2}};
        inv.reply.resolve(record);
      } else if (inv.command == "sorted") {
        json value;
        value["version"] = 1;
        value["app"] = "A";
        inv.reply.resolve(value);
      }
      else if (inv.command == "fail") inv.reply.reject("bad thing");
      else if (inv.command == "hold") h->held.push_back(inv.reply);
      else if (inv.command == "secret") inv.reply.resolve("should never run");
      else return false;
      return true;
    });
    h->app->on_window_event([h](const std::string& label, WindowEvent& ev) {
      h->window_events.emplace_back(label, ev.kind);
      if (ev.kind == WindowEvent::Kind::CloseRequested &&
          std::find(h->keep_open.begin(), h->keep_open.end(), label) != h->keep_open.end())
        ev.prevent_close = true;
    });
    h->app->register_scheme("vbslow", [h](SchemeRequest req) { h->slow_requests.push_back(req); });
    h->pages["/index.html"] = {"text/html; charset=utf-8", "<html><head><title>index</title></head><body>hi</body></html>", {}};
    return h;
  }();
  return *h;
}

bool open_window(const std::string& label, const std::string& view, const std::string& url) {
  auto& h = harness();
  WindowOptions w;
  w.label = label;
  w.title = label;
  w.size = {640, 480};
  ViewOptions v;
  v.label = view;
  v.url = url;
  v.hooks = recording_hooks();
  // Cleared before the window exists, or a Finished event from an earlier view with this label
  // would end the wait at once.
  h.loads[view].clear();
  if (!h.app->create_window(w, v)) return false;
  return pump_until([&] {
    auto& l = h.loads[view];
    return std::find(l.begin(), l.end(), LoadEvent::Finished) != l.end();
  });
}

Result<json> run_js(const std::string& view, const std::string& body) {
  return vb::test::call_page_function(harness().app->web_view(view), body, std::chrono::seconds(30));
}

}  // namespace vbtest
