// Raw command bodies from a real page to a command and back: for bodies of
// 1, 24, 64 and 256 MiB, the round trip's throughput (the page's time from
// invoke to its answer) and the program's peak resident memory during the
// call above what it held when the call began, as a multiple of the body
// size (and the web processes' peak above their start). The body is read
// whole on a worker thread, as a document body is. Goal: peak at most 3
// times the body size. Run it inside the test desktop:
//   tests/desktop/run-in-desktop build/bench/platform/ipc_bench
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"

namespace {

using nlohmann::json;
using vb::platform::App;

bool pump_until(const std::function<bool()>& done, int seconds = 300) {
  const gint64 limit = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > limit) return false;
    guint tick = g_timeout_add(50, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* s = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(s);
  }
  return true;
}

std::optional<json> run_js(App& app, const std::string& view, const std::string& body) {
  struct Out {
    bool done = false;
    std::optional<json> value;
  } out;
  webkit_web_view_call_async_javascript_function(
      app.web_view(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (v) {
          vb::GPtr<JSCValue> owner(v);
          vb::GStr text(jsc_value_to_json(v, 0));
          if (auto parsed = vb::parse_json_strict(text ? text.get() : "null")) o->value = *parsed;
        }
        o->done = true;
      },
      &out);
  if (!pump_until([&] { return out.done; })) return std::nullopt;
  return out.value;
}

// A field of /proc/<pid>/status in KiB.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The web processes this program started (its direct children).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
  pid_t pid;
  while (in >> pid) out.push_back(pid);
  return out;
}

double mib(long kib) { return kib / 1024.0; }

}  // namespace

int main() {
  App app({.app_id = "com.velbora.desktop.ipcbench"});
  app.set_asset_resolver([](std::string_view path) -> std::optional<vb::platform::Asset> {
    if (path != "/index.html") return std::nullopt;
    return vb::platform::Asset{"text/html; charset=utf-8", "<!doctype html><title>bench</title>", {}};
  });
  app.set_command_check([](const vb::ipc::Invocation& inv) { return inv.command == "take"; });
  app.set_command_dispatcher([](vb::ipc::Invocation& inv) {
    auto* bytes = std::get_if<vb::ipc::Bytes>(&inv.payload);
    if (!bytes) return false;
    // Like an async raw-body command: the task owns the call.
    vb::platform::spawn_task([body = *bytes, reply = inv.reply] {
      std::uint64_t sum = 0;
      for (auto b : body) sum += b;
      reply.resolve(json{{"size", body.size()}, {"sum", sum}});
    });
    return true;
  });

  app.attach();
  vb::platform::mark_main_thread();
  int status = 0;
  {
    vb::platform::WindowOptions w;
    w.label = "bench";
    w.title = "bench";
    w.size = {400, 300};
    vb::platform::ViewOptions v;
    v.label = "bench";
    v.url = std::string(vb::platform::kAssetOrigin) + "/index.html";
    bool loaded = false;
    v.hooks.load = [&loaded](const std::string&, vb::platform::LoadEvent e, const std::string&) {
      if (e == vb::platform::LoadEvent::Finished) loaded = true;
    };
    if (!app.create_window(w, v) || !pump_until([&] { return loaded; }) ||
        !pump_until([&] {
          auto r = run_js(app, "bench", "return typeof window.__VELBORA_IPC__ === 'object';");
          return r && *r == true;
        })) {
      std::fputs("page did not load\n", stderr);
      return 1;
    }
    // One small call first, so what the first call of a run sets up (the
    // worker threads, the engine's message context) is not counted.
    const pid_t self = getpid();
    if (!run_js(app, "bench", "return (await window.__VELBORA_IPC__.invoke('take', new Uint8Array(65536))).size;")) {
      std::fputs("the first call failed\n", stderr);
      return 1;
    }
    const long baseline = status_kib(self, "VmRSS");
    long web_baseline = 0;
    for (pid_t c : children()) web_baseline += status_kib(c, "VmRSS");
    std::printf("%8s %10s %12s %14s %10s %16s\n", "body", "best s", "MiB/s", "program peak", "x body",
                "web procs peak");
    bool met = true;
    long held = 0;  // the most the program held after a call, over what it held before the first
    for (int size_mib : {1, 24, 64, 256}) {
      const int rounds = size_mib >= 64 ? 3 : 5;
      double best = 1e9, worst_ratio = 0, worst_web = 0;
      long worst_peak = 0;
      for (int round = 0; round < rounds; ++round) {
        // The page makes its body (every byte value alike) before the clock starts.
        auto made = run_js(app, "bench", "window.body = new Uint8Array(" + std::to_string(size_mib) +
                                             " * 1048576); for (var i = 0; i < 256; ++i) body[i] = i;"
                                             "for (var n = 256; n < body.length; n *= 2)"
                                             "  body.copyWithin(n, 0, Math.min(n, body.length - n));"
                                             "return body.length;");
        if (!made) {
          std::fputs("page could not make the body\n", stderr);
          status = 1;
          break;
        }
        const long at_start = status_kib(self, "VmRSS");
        reset_peak(self);
        for (pid_t c : children()) reset_peak(c);
        auto r = run_js(app, "bench",
                        "var t0 = performance.now(); var r = await window.__VELBORA_IPC__.invoke('take', body);"
                        "var s = (performance.now() - t0) / 1000; window.body = null; return [s, r.size, r.sum];");
        const long peak = status_kib(self, "VmHWM") - at_start;
        held = std::max(held, status_kib(self, "VmRSS") - baseline);
        long web_peak = 0;
        for (pid_t c : children()) web_peak += status_kib(c, "VmHWM");
        web_peak -= web_baseline;
        const std::size_t bytes = std::size_t(size_mib) << 20;
        if (!r || !r->is_array() || (*r)[1] != bytes || (*r)[2] != bytes / 256 * (255 * 256 / 2)) {
          std::fprintf(stderr, "wrong answer for %d MiB: %s\n", size_mib, r ? r->dump().c_str() : "none");
          status = 1;
          break;
        }
        best = std::min(best, (*r)[0].get<double>());
        worst_peak = std::max(worst_peak, peak);
        worst_ratio = std::max(worst_ratio, mib(peak) / size_mib);
        worst_web = std::max(worst_web, mib(web_peak));
      }
      if (status) break;
      met = met && worst_ratio <= 3.0;
      std::printf("%4d MiB %10.3f %12.1f %10.1f MiB %9.2fx %12.1f MiB\n", size_mib, best, size_mib / best,
                  mib(worst_peak), worst_ratio, worst_web);
      std::fflush(stdout);
    }
    if (!status) {
      std::printf("program memory after calls, most: %.1f MiB over its start\n", mib(held));
      std::printf("goal (program peak <= 3x body): %s\n", met ? "met" : "NOT met");
    }
  }
  return status;
}
