// Restoring a saved session, the browser against GNOME Web (Debian's
// epiphany-browser) restoring the same tabs from its own session file, side
// by side in one run, for sessions of 1 window × 80 tabs and 5 windows × 20
// tabs of pages on the local stand-in:
//   - exec until the active tab of the window restored last (the one that
//     keeps the focus) has painted, and until every window's active tab has;
//   - exec until every tab is created (the browser says so on its standard
//     output when its restore's last step has run; GNOME Web creates its restored
//     background tabs without loading them and gives no sign of having made
//     them, so its figure is not known);
//   - how many tabs loaded their page, and the proportional set size of the
//     whole process tree once no tab has loaded for a while (for the
//     browser, which loads every restored tab, once all have loaded).
// For the browser also the longest main-loop stall during the restore
// (goal: at most 100 ms, or about one tab when one `create_tab` already
// costs more), what one more background tab costs after it, and the focused
// tab's paint when it is the only tab restored.
// Every page fetches a "loaded" beacon as its script runs and a "painted"
// beacon two animation frames later, so both browsers are watched from
// outside the same way. Each run starts on a fresh profile in a test desktop
// of its own (tests/desktop/run-in-desktop, started by this program).
//
// A restore of 80 tabs takes the browser minutes on two cores: to hold a
// shared machine's bench lock for a few minutes at a time, run the two
// sessions one after the other (--shape 1x80, then --shape 5x20).
//
// Set-up (once, as root): bench/browser/setup-peer.sh
// Run: build/bench/browser/bench_browser_restore [--runs N] [--shape WxT]... [--stderr]
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../main/process_tree.h"
#include "bench_figures.h"
#include "support/stand_in.h"

namespace {

using vb::bench::end_tree;
using vb::bench::find_peer;
using vb::bench::load_average;
using vb::bench::median;
using vb::bench::tree_pss_mib;

constexpr const char* kHost = "site-a.test";
constexpr const char* kPagePath = "/bench/restore";
constexpr const char* kLoadedPath = "/bench/loaded";
constexpr const char* kPaintedPath = "/bench/painted";
// Memory is read once no page has loaded for this long.
constexpr double kQuietSeconds = 3.0;
constexpr double kDeadlineSeconds = 240.0;
constexpr double kPeerStallSeconds = 60.0;
// Stop rather than push a shared machine into swapping or the OOM killer.
constexpr long long kMinAvailableMiB = 2048;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Restored page</title>"
    "<meta name=\"viewport\" content=\"width=device-width\"></head><body>"
    "<main><h1>A local page</h1><p>Some text, a list and a "
    "form.</p><ul><li>one</li><li>two</li><li>three</li></ul>"
    "<form><input name=\"q\"><button>Go</button></form></main>"
    "<script>fetch('/bench/loaded'+location.search,{cache:'no-store'}).catch(function(){});"
    "requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "fetch('/bench/painted'+location.search,{cache:'no-store'}).catch(function(){});});});</script>"
    "</body></html>";

struct Shape {
  int windows = 1, tabs = 80;
  std::string name() const { return std::to_string(windows) + " x " + std::to_string(tabs); }
};

// The query that names tab t of window w in the beacons.
std::string tab_query(int w, int t) { return "w=" + std::to_string(w) + "&t=" + std::to_string(t); }
std::string page(int w, int t) { return std::string("https://") + kHost + kPagePath + "?" + tab_query(w, t); }

double now_s() { return static_cast<double>(g_get_real_time()) / 1e6; }

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// The saved session in the browser's form.
std::string velbora_session(const Shape& s) {
  nlohmann::json windows = nlohmann::json::array();
  for (int w = 0; w < s.windows; ++w) {
    nlohmann::json tabs = nlohmann::json::array();
    for (int t = 0; t < s.tabs; ++t) tabs.push_back({{"url", page(w, t)}, {"pinned", false}});
    windows.push_back({{"n", w + 1}, {"active", 0}, {"tabs", tabs}});
  }
  return nlohmann::json{{"windows", windows}}.dump();
}

// The same session in GNOME Web's session file.
std::string web_session(const Shape& s) {
  std::string out = "<?xml version=\"1.0\"?>\n<session>\n";
  for (int w = 0; w < s.windows; ++w) {
    out += " <window x=\"" + std::to_string(40 * w) + "\" y=\"" + std::to_string(30 * w) +
           "\" width=\"1024\" height=\"768\" is-maximized=\"false\" active-tab=\"0\">\n";
    for (int t = 0; t < s.tabs; ++t)
      out += "  <embed url=\"" + xml_escape(page(w, t)) + "\" title=\"Restored page\"/>\n";
    out += " </window>\n";
  }
  return out + "</session>\n";
}

bool write_file(const std::string& path, const std::string& text) {
  gchar* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

long long available_mib() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long kib = 0;
  while (in >> key >> kib) {
    if (key == "MemAvailable:") return kib / 1024;
    in.ignore(256, '\n');
  }
  return -1;
}

struct Sample {
  double active_paint = -1;   // the focused window's active tab
  double actives_paint = -1;  // every window's active tab; -1 when one never painted
  int actives_painted = 0;    // windows whose active tab painted
  double created = -1;        // every tab created; -1 when not known
  int loaded = 0;             // tabs that loaded their page
  double last_load = -1;      // when the last of them loaded
  double pss = 0;
  double stall_ms = -1;       // the longest main-loop stall during the restore
  double create_tab_ms = -1;  // one more background tab after it
};

// One browser under test: how to put the session in place in a profile and
// how to start it there.
struct Peer {
  const char* name;
  std::string session_file;  // relative to the profile
  std::string (*session)(const Shape&);
  std::vector<std::string> argv;
  bool says_when_created;  // writes "restored" on its standard output
};

pid_t spawn(const Peer& peer, const std::string& profile, bool keep_stderr, int* stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : peer.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar** env = g_get_environ();
  for (const auto& [k, v] :
       std::vector<std::pair<std::string, std::string>>{{"XDG_DATA_HOME", profile + "/data"},
                                                        {"XDG_CACHE_HOME", profile + "/cache"},
                                                        {"XDG_CONFIG_HOME", profile + "/config"}})
    env = g_environ_setenv(env, k.c_str(), v.c_str(), TRUE);
  GPid pid = 0;
  auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | (stdout_fd ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL) |
                               (keep_stderr ? 0 : G_SPAWN_STDERR_TO_DEV_NULL));
  const gboolean ok = g_spawn_async_with_pipes(nullptr, args.data(), env, flags, nullptr, nullptr, &pid,
                                               nullptr, stdout_fd, nullptr, nullptr);
  g_strfreev(env);
  return ok ? pid : 0;
}

bool run_once(vb::test::StandIn& standin, const Peer& peer, const Shape& shape, bool keep_stderr,
              Sample& out) {
  gchar* dir = g_dir_make_tmp("vb-restore-bench-XXXXXX", nullptr);
  if (!dir) return false;
  const std::string profile = dir;
  g_free(dir);
  if (!write_file(profile + "/" + peer.session_file, peer.session(shape))) return false;

  long since = standin.last_seq();
  int out_fd = -1;
  const double start = now_s();
  const pid_t pid = spawn(peer, profile, keep_stderr, peer.says_when_created ? &out_fd : nullptr);
  bool ok = pid != 0;
  std::atomic<double> created{-1}, stall{-1}, one_tab{-1};
  std::thread reader;
  if (ok && out_fd >= 0) {
    reader = std::thread([&created, &stall, &one_tab, out_fd, start] {
      std::string text;
      char buf[256];
      ssize_t n;
      while ((n = read(out_fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        if (created.load() < 0 && text.find("restored\n") != std::string::npos) created = now_s() - start;
        for (auto [key, into] : {std::pair{"\nstall ", &stall}, std::pair{"\ncreate_tab ", &one_tab}}) {
          const auto at = text.find(key);
          if (into->load() < 0 && at != std::string::npos && text.find('\n', at + 1) != std::string::npos)
            *into = std::atof(text.c_str() + at + std::strlen(key));
        }
      }
    });
  }

  const std::string focused = tab_query(shape.windows - 1, 0);
  std::set<std::string> actives;
  for (int w = 0; w < shape.windows; ++w) actives.insert(tab_query(w, 0));
  std::set<std::string> painted_actives, loaded;
  double last_event = now_s();
  while (ok) {
    auto entries = standin.call("GET", "/log?since=" + std::to_string(since) + "&wait_ms=500");
    if (!entries) {
      ok = false;
      break;
    }
    for (const auto& e : *entries) {
      since = e.at("seq").get<long>();
      const std::string path = e.value("path", ""), query = e.value("query", "");
      const double at = e.value("time", 0.0) - start;
      if (path == kLoadedPath && loaded.insert(query).second) {
        out.last_load = at;
        last_event = now_s();
      }
      if (path == kPaintedPath && actives.count(query) && painted_actives.insert(query).second) {
        if (query == focused) out.active_paint = at;
        if (painted_actives.size() == actives.size()) out.actives_paint = at;
        last_event = now_s();
      }
    }
    if (available_mib() >= 0 && available_mib() < kMinAvailableMiB) {
      std::fprintf(stderr, "%s: stopped, less than %lld MiB of memory left\n", peer.name, kMinAvailableMiB);
      ok = false;
      break;
    }
    // Another window's active tab may wait to be shown: only the focused
    // one's paint is awaited.
    // The browser loads every restored tab: its memory is read once all
    // have loaded (on a busy machine a page may load well after a quiet
    // spell).
    const bool all_in =
        out.active_paint >= 0 &&
        (!peer.says_when_created || (created.load() >= 0 && one_tab.load() >= 0 &&
                                     loaded.size() == static_cast<std::size_t>(shape.windows * shape.tabs)));
    if (all_in && now_s() - last_event >= kQuietSeconds) break;
    // GNOME Web, restoring without a window manager on a busy machine, now
    // and then loads no tab at all (it seems to load a restored window's tab
    // only once the window takes the focus): such a run counts as not
    // painted.
    if (!peer.says_when_created && loaded.empty() && now_s() - start > kPeerStallSeconds) break;
    if (now_s() - start > kDeadlineSeconds) {
      std::fprintf(stderr, "%s: the focused tab %s, %zu pages loaded after %.0f s\n", peer.name,
                   out.active_paint >= 0 ? "painted" : "did not paint", loaded.size(), kDeadlineSeconds);
      ok = false;
    }
  }
  if (ok) {
    out.pss = tree_pss_mib(pid);
    out.loaded = static_cast<int>(loaded.size());
    out.created = created.load();
    out.stall_ms = stall.load();
    out.create_tab_ms = one_tab.load();
    out.actives_painted = static_cast<int>(painted_actives.size());
  }
  if (pid) end_tree(pid);
  if (reader.joinable()) reader.join();
  if (out_fd >= 0) close(out_fd);
  gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(profile.c_str()),
                   nullptr};
  g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
               nullptr);
  return ok;
}

// Over the runs in which the focused tab painted.
template <class T>
double median_of(const std::vector<Sample>& s, T Sample::*f) {
  std::vector<double> v;
  for (const auto& x : s)
    if (x.active_paint >= 0) v.push_back(static_cast<double>(x.*f));
  return median(v);
}

int painted_runs(const std::vector<Sample>& s) {
  return static_cast<int>(
      std::count_if(s.begin(), s.end(), [](const Sample& x) { return x.active_paint >= 0; }));
}

void print_row(const char* name, double mine, double theirs, const char* unit, bool known) {
  if (!known || theirs <= 0) {
    std::printf("  %-34s %9.3f %-3s %9s %-3s %7s\n", name, mine, unit, "n/a", "", "");
    return;
  }
  const double ratio = theirs > 0 ? mine / theirs : 0;
  std::printf("  %-34s %9.3f %-3s %9.3f %-3s %6.2fx (goal <= 1.0x) %s\n", name, mine, unit, theirs, unit,
              ratio, ratio <= 1.0 ? "ok" : "over");
}

// One run in the desktop this process runs in; the sample on standard
// output as one line.
int run_one(const std::string& program, const std::string& which, const Shape& shape, bool keep_stderr) {
  vb::test::StandIn standin;
  if (auto r = standin.set_route(
          {{"path", kPagePath},
           {"host", kHost},
           {"status", 200},
           {"headers", {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}}},
           {"body", kPage}});
      !r) {
    std::fprintf(stderr, "stand-in: %s\n", r.error().c_str());
    return 1;
  }
  for (const char* beacon : {kLoadedPath, kPaintedPath})
    if (!standin.set_route({{"path", beacon}, {"host", kHost}, {"status", 204}, {"body", ""}}))
      return std::fputs("stand-in: the beacons cannot be set\n", stderr), 1;
  const std::string epiphany = find_peer();
  const Peer ours{"velbora",
                  "data/com.velbora.desktop/browser/session.json",
                  velbora_session,
                  {program, "--restore"},
                  true};
  // Its default profile under the fresh folders; with no address it
  // restores the saved session.
  const Peer web{"GNOME Web", "data/epiphany/session_state.xml", web_session, {epiphany}, false};
  Sample x;
  if (!run_once(standin, which == "web" ? web : ours, shape, keep_stderr, x)) return 1;
  std::printf("sample %f %f %f %d %f %f %d %f %f\n", x.active_paint, x.actives_paint, x.created, x.loaded,
              x.last_load, x.pss, x.actives_painted, x.stall_ms, x.create_tab_ms);
  return 0;
}

// One run in a desktop of its own, so that nothing a browser ended there
// leaves behind (display, bus, settings service) weighs on the next run.
bool run_in_fresh_desktop(const std::string& self, const std::string& which, const Shape& shape,
                          bool keep_stderr, Sample& out) {
  const std::string shape_arg = std::to_string(shape.windows) + "x" + std::to_string(shape.tabs);
  std::vector<std::string> args{VB_DESKTOP_RUNNER, self, "--one", which, shape_arg};
  if (keep_stderr) args.push_back("--stderr");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* text = nullptr;
  gint status = 0;
  const gboolean spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                        &text, nullptr, &status, nullptr);
  const std::string output = text ? text : "";
  g_free(text);
  const auto at = output.find("sample ");
  if (!spawned || !g_spawn_check_wait_status(status, nullptr) || at == std::string::npos) return false;
  return std::sscanf(output.c_str() + at, "sample %lf %lf %lf %d %lf %lf %d %lf %lf", &out.active_paint,
                     &out.actives_paint, &out.created, &out.loaded, &out.last_load, &out.pss,
                     &out.actives_painted, &out.stall_ms, &out.create_tab_ms) == 9;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  bool keep_stderr = false;
  std::vector<Shape> shapes;
  std::string one;
  const auto parse_shape = [](const char* text, Shape& s) {
    return std::sscanf(text, "%dx%d", &s.windows, &s.tabs) == 2 && s.windows > 0 && s.tabs > 0 &&
           s.windows <= 20 && s.tabs <= 80;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    Shape s;
    if (a == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
      runs = std::atoi(argv[++i]);
    else if (a == "--shape" && i + 1 < argc && parse_shape(argv[i + 1], s))
      shapes.push_back(s), ++i;
    else if (a == "--one" && i + 2 < argc && parse_shape(argv[i + 2], s))
      one = argv[i + 1], shapes.push_back(s), i += 2;
    else if (a == "--stderr")
      keep_stderr = true;
    else
      return std::fputs(
                 "usage: bench_browser_restore [--runs N] [--shape WxT (W <= 20, T <= 80)]... [--stderr]\n",
                 stderr),
             2;
  }
  if (find_peer().empty())
    return std::fputs("GNOME Web is missing: run bench/browser/setup-peer.sh first\n", stderr), 1;
  gchar* here = g_path_get_dirname(argv[0]);
  const std::string program = std::string(here) + "/bench_browser_program";
  g_free(here);
  if (!one.empty()) return run_one(program, one, shapes.front(), keep_stderr);
  if (shapes.empty()) shapes = {{1, 80}, {5, 20}};
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  const std::string self_path = self ? self : argv[0];
  g_free(self);

  const double load_before = load_average();
  std::printf(
      "session restore against GNOME Web, median of %d runs, each in a fresh test desktop; load average "
      "%.1f before\n",
      runs, load_before);
  std::fflush(stdout);
  for (const auto& shape : shapes) {
    std::vector<Sample> mine, theirs, alone;
    for (int round = 0; round < runs; ++round) {
      Sample a, b, one;
      // The focused tab alone: the same page restored as the only tab.
      if (!run_in_fresh_desktop(self_path, "velbora", Shape{1, 1}, keep_stderr, one))
        return std::fprintf(stderr, "velbora: the restore of one tab did not complete\n"), 1;
      alone.push_back(one);
      if (!run_in_fresh_desktop(self_path, "velbora", shape, keep_stderr, a))
        return std::fprintf(stderr, "velbora: the restore of %s did not complete\n", shape.name().c_str()), 1;
      if (!run_in_fresh_desktop(self_path, "web", shape, keep_stderr, b))
        return std::fprintf(stderr, "GNOME Web: the restore of %s did not complete\n", shape.name().c_str()),
               1;
      mine.push_back(a), theirs.push_back(b);
    }
    std::printf("%s tabs:\n  %-34s %13s %13s %8s\n", shape.name().c_str(), "", "velbora", "GNOME Web",
                "ratio");
    if (painted_runs(theirs) < runs)
      std::printf("  (GNOME Web loaded no tab at all in %d of %d runs; its figures are of the other runs)\n",
                  runs - painted_runs(theirs), runs);
    if (painted_runs(theirs) == 0) theirs.clear();
    print_row("active tab painted (focused)", median_of(mine, &Sample::active_paint),
              median_of(theirs, &Sample::active_paint), "s", true);
    if (shape.windows > 1) {
      const auto all_painted = [](const std::vector<Sample>& s) {
        return std::all_of(s.begin(), s.end(),
                           [](const Sample& x) { return x.active_paint < 0 || x.actives_paint >= 0; });
      };
      print_row("every window's active tab painted", median_of(mine, &Sample::actives_paint),
                median_of(theirs, &Sample::actives_paint), "s", all_painted(mine) && all_painted(theirs));
      std::printf("  %-34s %9.0f     %9.0f\n", "windows whose active tab painted",
                  median_of(mine, &Sample::actives_painted), median_of(theirs, &Sample::actives_painted));
    }
    print_row("active tab painted (alone)", median_of(alone, &Sample::active_paint), 0, "s", false);
    print_row("every tab created", median_of(mine, &Sample::created), 0, "s", false);
    // Goal: no stall over 100 ms, or, when one tab already costs more, one
    // tab per main-loop turn (a stall of about one tab).
    const double stall = median_of(mine, &Sample::stall_ms),
                 one_tab = median_of(mine, &Sample::create_tab_ms);
    const double stall_goal = std::max(100.0, one_tab * 1.5);
    std::printf("  %-34s %9.1f ms  (goal <= 100 ms, or about one create_tab: <= %.0f ms) %s\n",
                "longest main-loop stall", stall, stall_goal, stall <= stall_goal ? "ok" : "over");
    std::printf("  %-34s %9.1f ms\n", "one create_tab", one_tab);
    print_row("memory (PSS of the process tree)", median_of(mine, &Sample::pss),
              median_of(theirs, &Sample::pss), "MiB", true);
    std::printf("  %-34s %9.0f     %9.0f         (the last at %.1f s and %.1f s)\n",
                "tabs that loaded their page", median_of(mine, &Sample::loaded),
                median_of(theirs, &Sample::loaded), median_of(mine, &Sample::last_load),
                median_of(theirs, &Sample::last_load));
    std::fflush(stdout);
  }
  std::printf(
      "GNOME Web makes its restored background tabs without loading them and gives no sign of having made "
      "them: its \"every tab created\" is not known.\nload average %.1f after\n",
      load_average());
  return 0;
}
