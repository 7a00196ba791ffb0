// The browser as far as it is built, for the benchmarks: the application
// framework with the browser's command, hooks and window events, and one
// browser window on the address given. Each line "tab ADDRESS" on standard
// input opens another tab there. Waits to be ended.
//
// Each line "page NAME" (newtab, history or settings) opens that internal
// page in a new tab and writes "filled NAME SECONDS" on standard output once
// the page shows everything it asks the browser for (see kFilled), timed
// from the opening; "unfilled NAME" when it never does within 30 seconds.
//
// With "--restore" instead of an address, the first open of the browser
// restores the saved session of the user's folders (as the tray's item does
// with a signed-in session). Once its last step has run, standard output
// gets "restored", then "stall MS": the longest the main loop went without
// turning during the restore, and "create_tab MS": what one more background
// tab (the first restored address, in the focused window) costs. (The
// restored background tabs load afterwards, a few at a time.)
#include <glib-unix.h>

#include <algorithm>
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

struct Watch {
  vb::platform::App* app;
  std::string name, view;
  std::chrono::steady_clock::time_point opened;
  bool asking = false, filled = false;
};

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Asks the page every 5 ms whether it is filled, one question at a time.
gboolean poll_filled(gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (w->asking) return G_SOURCE_CONTINUE;
  if (!w->filled && since(w->opened) > kFillLimitSeconds) report("unfilled " + w->name);
  if (w->filled || since(w->opened) > kFillLimitSeconds) {
    delete w;
    return G_SOURCE_REMOVE;
  }
  w->asking = true;
  w->app->evaluate(w->view, kFilled.at(w->name), [w](vb::Result<nlohmann::json> r) {
    w->asking = false;
    if (!r || !r->is_boolean() || !r->get<bool>()) return;
    w->filled = true;
    report("filled " + w->name + " " + std::to_string(since(w->opened)));
  });
  return G_SOURCE_CONTINUE;
}

void open_page(vb::platform::App& app, const std::string& name) {
  const auto address = vb::browser::internal_page_url(name);
  if (!window || !address || !kFilled.contains(name)) return report("unfilled " + name);
  const auto opened = std::chrono::steady_clock::now();
  const auto tab = vb::browser::create_tab(app, *window, *address, true);
  if (!tab) return report("unfilled " + name);
  g_timeout_add(5, poll_filled, new Watch{&app, name, *tab, opened});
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
  app.set_command_dispatcher(invoke_handler);
  set_async_runner([](std::function<void()> f) { platform::spawn_task(std::move(f)); });
  browser::install_browser_commands(app);
  app.on_window_event([&app](const std::string& w, platform::WindowEvent& e) { handle_window_event(app, w, e); });
  app.on_ready([&app, address, restore] {
    connect_browser_hooks();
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
