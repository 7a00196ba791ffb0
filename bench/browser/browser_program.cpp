// The browser as far as it is built, for the benchmarks: the application
// framework with the browser's command, hooks and window events, and one
// browser window on the address given. Each line "tab ADDRESS" on standard
// input opens another tab there. Waits to be ended.
//
// Each line "page NAME" (newtab, history or settings) opens that internal
// page in a new tab and writes "filled NAME SECONDS" on standard output once
// the page shows everything it asks the browser for (see kFilled), timed
// from the opening; "unfilled NAME" when it never does within 30 seconds.
// After "filled" comes "parts NAME JSON": where that time went (see
// kPartsScript), every time in milliseconds of the wall clock.
//
// With "--restore" instead of an address, the first open of the browser
// restores the saved session of the user's folders (as the tray's item does
// with a signed-in session). Once its last step has run, standard output
// gets "restored", then "stall MS": the longest the main loop went without
// turning during the restore, and "create_tab MS": what one more background
// tab (the first restored address, in the focused window) costs. (The
// restored background tabs load afterwards, a few at a time.)
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "browser/browser_opening.h"
#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/tab_rules.h"
#include "main/app_config.h"
#include "main/setup.h"
#include "main/startup.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"

namespace {

std::optional<std::string> window;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Ticks above every other source while the restore runs; the longest gap
// between two ticks is the longest stall.
struct StallWatch {
  vb::platform::App* app;
  Clock::time_point last;
  double longest = 0;
  double first_step = 0;
};

gboolean on_tick(gpointer data) {
  auto* watch = static_cast<StallWatch*>(data);
  watch->longest = std::max(watch->longest, ms_since(watch->last));
  watch->last = Clock::now();
  auto& b = *vb::browser::browser_state(*watch->app);
  if (b.restoring.load()) return G_SOURCE_CONTINUE;
  std::printf("restored\nstall %.1f\nfirst_step %.1f\nlater_stall %.1f\n",
              std::max(watch->longest, watch->first_step), watch->first_step, watch->longest);
  std::fflush(stdout);
  auto last = b.windows.with([](auto& ws) -> std::optional<std::pair<std::string, std::string>> {
    std::optional<std::pair<std::string, std::string>> best;
    std::uint32_t n = 0;
    for (const auto& [label, w] : ws)
      if (!w.tabs.empty() && (!best || w.n > n)) best = std::pair{label, w.tabs.front().url}, n = w.n;
    return best;
  });
  if (last) {
    const auto started = Clock::now();
    vb::browser::create_tab(*watch->app, last->first, last->second, false);
    std::printf("create_tab %.1f\n", ms_since(started));
    std::fflush(stdout);
  }
  delete watch;
  return G_SOURCE_REMOVE;
}

// A page is filled when every answer it waits for is drawn: the new-tab
// page's tiles (after "top_sites") and counters (after "newtab"); the
// history page's list; the settings page's cards, its site rows (after
// "sites") and its import rows (after "import_sources").
const std::map<std::string, std::string> kFilled = {
    {"newtab",
     "!!(document.getElementById('tiles')&&document.getElementById('tiles').children.length&&"
     "document.getElementById('stats').children.length)"},
    {"history", "!!(document.getElementById('list')&&document.getElementById('list').children.length)"},
    {"settings",
     "!!(document.getElementById('siteRows')&&document.getElementById('siteRows').children.length&&"
     "document.getElementById('importResult')&&document.getElementById('default').children.length&&"
     "document.getElementById('general').children.length)"},
};
constexpr double kFillLimitSeconds = 30;

double wall_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// Watches the page commands of every tab from inside the page (the
// command's events on the document, which the page's bridge sends and
// receives): when each call left and when its answer came back.
// Also notes, in the page, when it is first filled (kFilled) and the
// frame after that.
constexpr const char* kCallWatch = R"((function () {
  var calls = [];
  var name = (/\/browser\/(\w+)\.html$/.exec(location.pathname) || [])[1];
  var test = name && window.__vbBenchTests && window.__vbBenchTests[name];
  if (test) {
    var seen = window.__vbBenchFilled = {};
    var mo = new MutationObserver(function () {
      var ok = false;
      try { ok = test(); } catch (_) {}
      if (!ok) return;
      mo.disconnect();
      seen.at = performance.now();
      requestAnimationFrame(function () { setTimeout(function () { seen.painted = performance.now(); }, 0); });
    });
    mo.observe(document, { childList: true, subtree: true });
  }
  window.__vbBenchCalls = calls;
  var byId = {};
  document.addEventListener('__vbipc_req', function (e) {
    try {
      var m = JSON.parse(typeof e.detail === 'string' ? e.detail : e.detail[0]);
      var c = { op: m.args && m.args.op, sent: performance.now() };
      byId[m.id] = c;
      calls.push(c);
    } catch (_) {}
  }, true);
  document.addEventListener('__vbipc_res', function (e) {
    var m = /^\{"id":(\d+)/.exec(String(e.detail));
    if (m && byId[m[1]]) byId[m[1]].got = performance.now();
  }, true);
})();)";

// What the page knows of its own load, read once it is filled; times on
// the wall clock.
constexpr const char* kPartsScript = R"((function () {
  var o = performance.timeOrigin, n = performance.getEntriesByType('navigation')[0] || {};
  var at = function (t) { return typeof t === 'number' ? o + t : 0; };
  var calls = (window.__vbBenchCalls || []).map(function (c) {
    return { op: c.op, sent: at(c.sent), got: c.got ? at(c.got) : 0 };
  });
  var res = performance.getEntriesByType('resource').map(function (r) {
    return { name: r.name.replace(/^.*\//, ''), start: at(r.startTime), end: at(r.responseEnd) };
  });
  var f = window.__vbBenchFilled || {};
  return JSON.stringify({ origin: o, fetch: at(n.fetchStart), response: at(n.responseEnd),
                          filled: at(f.at), painted: at(f.painted),
                          interactive: at(n.domInteractive), loaded: at(n.domContentLoadedEventEnd),
                          calls: calls, res: res });
})())";

// When each page command arrived on the native side, per calling view.
std::map<std::string, std::vector<std::pair<std::string, double>>> arrivals;

// While a page is watched: the longest wait of a command task for a pool
// thread and the longest such task (any thread), and the longest the main
// loop went without turning (ms).
std::atomic<double> longest_queue{0}, longest_task{0};
double longest_stall = 0;
Clock::time_point last_tick;
int watching = 0;

void raise_to(std::atomic<double>& slot, double v) {
  double seen = slot.load();
  while (v > seen && !slot.compare_exchange_weak(seen, v)) {
  }
}

gboolean on_watch_tick(gpointer) {
  if (watching == 0) return G_SOURCE_CONTINUE;
  longest_stall = std::max(longest_stall, ms_since(last_tick));
  last_tick = Clock::now();
  return G_SOURCE_CONTINUE;
}

struct Watch {
  vb::platform::App* app;
  std::string name, view;
  std::chrono::steady_clock::time_point opened;
  double opened_ms = 0, tab_ms = 0, filled_ms = 0;  // wall clock: asked, the tab made, seen filled
  bool asking = false, filled = false;
};

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Asks the page every 5 ms whether it is filled, one question at a time;
// then for its parts.
gboolean poll_filled(gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (w->asking) return G_SOURCE_CONTINUE;
  if (w->filled_ms == 0 && since(w->opened) > kFillLimitSeconds) report("unfilled " + w->name);
  if (w->filled || since(w->opened) > kFillLimitSeconds) {
    delete w;
    return G_SOURCE_REMOVE;
  }
  w->asking = true;
  if (w->filled_ms > 0) {
    // Filled: the parts, once the page has noted its next frame too (or
    // after 5 s without one).
    w->app->evaluate(w->view, kPartsScript, [w](vb::Result<nlohmann::json> parts) {
      w->asking = false;
      nlohmann::json page;
      if (parts && parts->is_string())
        page = nlohmann::json::parse(parts->get<std::string>(), nullptr, false);
      const bool painted = page.is_object() && page.value("painted", 0.0) > 0;
      if (!painted && wall_ms() - w->filled_ms < 5000) return;
      nlohmann::json out = {{"opened", w->opened_ms},      {"tab", w->tab_ms},
                            {"filled", w->filled_ms},      {"queue", longest_queue.load()},
                            {"task", longest_task.load()}, {"stall", longest_stall}};
      --watching;
      if (page.is_object()) out["page"] = page;
      nlohmann::json arrived = nlohmann::json::array();
      for (const auto& [op, at] : arrivals[w->view]) arrived.push_back({{"op", op}, {"at", at}});
      out["arrived"] = arrived;
      report("parts " + w->name + " " + out.dump());
      w->filled = true;
    });
    return G_SOURCE_CONTINUE;
  }
  w->app->evaluate(w->view, kFilled.at(w->name), [w](vb::Result<nlohmann::json> r) {
    w->asking = false;
    if (!r || !r->is_boolean() || !r->get<bool>()) return;
    w->filled_ms = wall_ms();
    report("filled " + w->name + " " + std::to_string(since(w->opened)));
  });
  return G_SOURCE_CONTINUE;
}

void open_page(vb::platform::App& app, const std::string& name) {
  const auto address = vb::browser::internal_page_url(name);
  if (!window || !address || !kFilled.contains(name)) return report("unfilled " + name);
  const auto opened = std::chrono::steady_clock::now();
  const double opened_ms = wall_ms();
  const auto tab = vb::browser::create_tab(app, *window, *address, true);
  if (!tab) return report("unfilled " + name);
  auto* watch = new Watch{&app, name, *tab, opened};
  if (watching++ == 0) {
    longest_queue = 0, longest_task = 0, longest_stall = 0;
    last_tick = Clock::now();
  }
  watch->opened_ms = opened_ms;
  watch->tab_ms = wall_ms();
  g_timeout_add(5, poll_filled, watch);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* app = static_cast<vb::platform::App*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
  std::string text(line);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (window && text.starts_with("tab ")) vb::browser::create_tab(*app, *window, text.substr(4), true);
  else if (text.starts_with("page "))
    open_page(*app, text.substr(5));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vb;
  if (argc < 2) return std::fputs("usage: bench_browser_program ADDRESS | --restore\n", stderr), 2;
  const std::string address = argv[1];
  const bool restore = address == "--restore";
  platform::App app({.app_id = "com.velbora.desktop.browserbench"});
  std::optional<Result<app_config::AppContext>> context;
  if (!startup::run_with_big_stack([&] { context.emplace(app_config::build_context(app_config::dist_page_set())); }) ||
      !context || !context->ok()) {
    std::fputs("context failed\n", stderr);
    return 101;
  }
  app.set_asset_resolver(app_config::asset_resolver());
  app.set_command_check([](const ipc::Invocation& inv) {
    return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
  });
  app.set_command_dispatcher([](ipc::Invocation& inv) {
    if (inv.command == "browser_page") {
      const auto* args = std::get_if<nlohmann::json>(&inv.payload);
      std::string op;
      if (args && args->is_object() && args->contains("op") && (*args)["op"].is_string())
        op = (*args)["op"].get<std::string>();
      arrivals[inv.webview_label].emplace_back(op, wall_ms());
    }
    return invoke_handler(inv);
  });
  set_async_runner([](std::function<void()> f) {
    platform::spawn_task([f = std::move(f), queued = Clock::now()] {
      const auto started = Clock::now();
      raise_to(longest_queue, std::chrono::duration<double, std::milli>(started - queued).count());
      f();
      raise_to(longest_task, ms_since(started));
    });
  });
  g_timeout_add_full(G_PRIORITY_HIGH, 2, on_watch_tick, nullptr, nullptr);
  browser::install_browser_commands(app);
  app.on_window_event([&app](const std::string& w, platform::WindowEvent& e) { handle_window_event(app, w, e); });
  app.on_ready([&app, address, restore] {
    connect_browser_hooks();
    auto& scripts = browser::browser_app_hooks().protection_scripts;
    scripts = [before = scripts] {
      auto all = before ? before() : std::vector<platform::InitScript>{};
      std::string tests = "window.__vbBenchTests = {";
      for (const auto& [name, expression] : kFilled)
        tests += name + ": function () { return " + expression + "; },";
      all.push_back({tests + "};" + kCallWatch, platform::ScriptFrames::TopOnly});
      return all;
    };
    if (restore) {
      auto* watch = new StallWatch{&app, Clock::now()};
      browser::open_or_restore_browser(app, false, std::nullopt);
      // The call itself runs the restore's first step.
      watch->first_step = ms_since(watch->last);
      watch->last = Clock::now();
      g_timeout_add_full(G_PRIORITY_HIGH, 2, on_tick, watch, nullptr);
      return;
    }
    window = browser::create_browser_window(app, false, address);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN, on_input, &app);
  });
  char* args[] = {argv[0], nullptr};
  return app.run(1, args);
}
