// Restoring a saved session, in a fresh test desktop per run
// (tests/desktop/run-in-desktop, started by this program). Every page
// fetches a "loaded" beacon as its script runs and a "painted" beacon two
// animation frames later, so each browser is watched from outside the same
// way.
//
// The browser alone, a session of 3 windows x 80 tabs of pages on the local
// stand-in: the longest main-loop stall from the restore's start until its
// last step has run (goal: at most 100 ms, or about one tab when one
// `create_tab` already costs more; what one more background tab costs
// afterwards is printed beside), and the time from exec until the
// focused window's active tab (the window restored last) has painted, with
// the restore and alone (a session of that one tab).
//
// Against GNOME Web (Debian's epiphany-browser, a browser on the same web
// engine; bench/browser/setup-peer.sh installs it, and this program runs
// that script when it is missing) restoring the same tabs from its own
// session file, for 1 window x 80 tabs and 5 windows x 20 tabs: the time
// from exec until the focused tab has painted on both sides (goal: at most
// the peer's), and the memory of the whole process tree (resident pages,
// each counted once, as the browser bench counts them) once no page has
// loaded for a while, beside the number of pages each side loaded. The work
// differs there: the browser loads every restored tab once the focused one
// has painted, GNOME Web only what it shows; so the memory ratio is printed
// only when both loaded as many pages, and never when the peer loaded
// nothing (under a desktop without a window manager it now and then loads
// no tab at all).
//
// Run: build/bench/browser/bench_browser_restore [--runs N] [--stderr]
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
using vb::bench::tree_resident_mib;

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
constexpr double kStallGoalMs = 100.0;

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
  std::string arg() const { return std::to_string(windows) + "x" + std::to_string(tabs); }
};

// What a run waits for: the stall figures (the browser only), or the memory
// once no page has loaded for a while.
enum class Wait { Stall, Memory };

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

// Resident pages of the tree, each counted once; the proportional set size
// where the page frames are hidden.
double tree_memory_mib(pid_t root) { return tree_resident_mib(root).value_or(tree_pss_mib(root)); }

struct Sample {
  double active_paint = -1;   // the focused window's active tab; -1: it never painted
  int loaded = 0;             // pages loaded when the memory was read
  double memory = 0;          // MiB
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
  bool ours;  // writes the stall figures on its standard output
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

bool run_once(vb::test::StandIn& standin, const Peer& peer, const Shape& shape, Wait wait, bool keep_stderr,
              Sample& out) {
  gchar* dir = g_dir_make_tmp("vb-restore-bench-XXXXXX", nullptr);
  if (!dir) return false;
  const std::string profile = dir;
  g_free(dir);
  if (!write_file(profile + "/" + peer.session_file, peer.session(shape))) return false;

  long since = standin.last_seq();
  int out_fd = -1;
  const double start = now_s();
  const pid_t pid = spawn(peer, profile, keep_stderr, peer.ours ? &out_fd : nullptr);
  bool ok = pid != 0;
  std::atomic<double> stall{-1}, one_tab{-1};
  std::thread reader;
  if (ok && out_fd >= 0) {
    reader = std::thread([&stall, &one_tab, out_fd] {
      std::string text;
      char buf[256];
      ssize_t n;
      while ((n = read(out_fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        for (auto [key, into] : {std::pair{"\nstall ", &stall}, std::pair{"\ncreate_tab ", &one_tab}}) {
          const auto at = text.find(key);
          if (into->load() < 0 && at != std::string::npos && text.find('\n', at + 1) != std::string::npos)
            *into = std::atof(text.c_str() + at + std::strlen(key));
        }
      }
    });
  }

  const std::string focused = tab_query(shape.windows - 1, 0);
  std::set<std::string> loaded;
  const std::size_t all = static_cast<std::size_t>(shape.windows * shape.tabs);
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
      if (path == kLoadedPath && loaded.insert(query).second) last_event = now_s();
      if (path == kPaintedPath && query == focused && out.active_paint < 0) {
        out.active_paint = e.value("time", 0.0) - start;
        last_event = now_s();
      }
    }
    if (available_mib() >= 0 && available_mib() < kMinAvailableMiB) {
      std::fprintf(stderr, "%s: stopped, less than %lld MiB of memory left\n", peer.name, kMinAvailableMiB);
      ok = false;
      break;
    }
    if (wait == Wait::Stall) {
      if (out.active_paint >= 0 && stall.load() >= 0 && one_tab.load() >= 0) break;
    } else {
      // The browser loads every restored tab once the focused one has
      // painted: its memory is read once all have loaded (on a busy machine
      // a page may load well after a quiet spell). GNOME Web loads what it
      // shows: its memory is read after a quiet spell.
      const bool all_in = out.active_paint >= 0 && (!peer.ours || loaded.size() == all);
      if (all_in && now_s() - last_event >= kQuietSeconds) break;
      if (!peer.ours && loaded.empty() && now_s() - start > kPeerStallSeconds) break;
    }
    if (now_s() - start > kDeadlineSeconds) {
      std::fprintf(stderr, "%s: the focused tab %s, %zu pages loaded after %.0f s\n", peer.name,
                   out.active_paint >= 0 ? "painted" : "did not paint", loaded.size(), kDeadlineSeconds);
      ok = false;
    }
  }
  if (ok) {
    if (wait == Wait::Memory) out.memory = tree_memory_mib(pid);
    out.loaded = static_cast<int>(loaded.size());
    out.stall_ms = stall.load();
    out.create_tab_ms = one_tab.load();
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
double median_of(const std::vector<Sample>& s, double Sample::*f) {
  std::vector<double> v;
  for (const auto& x : s)
    if (x.active_paint >= 0) v.push_back(x.*f);
  return median(v);
}

double median_loaded(const std::vector<Sample>& s) {
  std::vector<double> v;
  for (const auto& x : s)
    if (x.active_paint >= 0) v.push_back(x.loaded);
  return median(v);
}

int painted_runs(const std::vector<Sample>& s) {
  return static_cast<int>(
      std::count_if(s.begin(), s.end(), [](const Sample& x) { return x.active_paint >= 0; }));
}

// One run in the desktop this process runs in; the sample on standard
// output as one line.
int run_one(const std::string& program, const std::string& which, const Shape& shape, Wait wait,
            bool keep_stderr) {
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
  const Peer ours{"velbora",
                  "data/com.velbora.desktop/browser/session.json",
                  velbora_session,
                  {program, "--restore"},
                  true};
  // Its default profile under the fresh folders; with no address it
  // restores the saved session.
  const Peer web{"GNOME Web", "data/epiphany/session_state.xml", web_session, {find_peer()}, false};
  Sample x;
  if (!run_once(standin, which == "web" ? web : ours, shape, wait, keep_stderr, x)) return 1;
  std::printf("sample %f %d %f %f %f\n", x.active_paint, x.loaded, x.memory, x.stall_ms, x.create_tab_ms);
  return 0;
}

// One run in a desktop of its own, so that nothing a browser ended there
// leaves behind (display, bus, settings service) weighs on the next run.
bool run_in_fresh_desktop(const std::string& self, const std::string& which, const Shape& shape, Wait wait,
                          bool keep_stderr, Sample& out) {
  std::vector<std::string> args{
      VB_DESKTOP_RUNNER, self, "--one", which, shape.arg(), wait == Wait::Stall ? "stall" : "memory"};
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
  return std::sscanf(output.c_str() + at, "sample %lf %d %lf %lf %lf", &out.active_paint, &out.loaded,
                     &out.memory, &out.stall_ms, &out.create_tab_ms) == 5;
}

// GNOME Web through setup-peer.sh beside this program's sources, when it is
// missing.
bool ensure_peer() {
  if (!find_peer().empty()) return true;
  gchar* argv[] = {const_cast<gchar*>("sh"), const_cast<gchar*>(VB_SETUP_PEER), nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                    nullptr) ||
      !g_spawn_check_wait_status(status, nullptr))
    return false;
  return !find_peer().empty();
}

const char* verdict(bool ok) { return ok ? "ok" : "over"; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  bool keep_stderr = false;
  const auto parse_shape = [](const char* text, Shape& s) {
    return std::sscanf(text, "%dx%d", &s.windows, &s.tabs) == 2 && s.windows > 0 && s.tabs > 0 &&
           s.windows <= 20 && s.tabs <= 80;
  };
  gchar* here = g_path_get_dirname(argv[0]);
  const std::string program = std::string(here) + "/bench_browser_program";
  g_free(here);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    Shape s;
    if (a == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--one" && i + 3 < argc && parse_shape(argv[i + 2], s)) {
      const std::string which = argv[i + 1], wait = argv[i + 3];
      const bool stderr_too = i + 4 < argc && std::string(argv[i + 4]) == "--stderr";
      return run_one(program, which, s, wait == "stall" ? Wait::Stall : Wait::Memory, stderr_too);
    } else if (a == "--stderr") {
      keep_stderr = true;
    } else {
      return std::fputs("usage: bench_browser_restore [--runs N] [--stderr]\n", stderr), 2;
    }
  }
  if (!ensure_peer())
    return std::fputs("GNOME Web is missing and bench/browser/setup-peer.sh could not install it\n", stderr),
           1;
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  const std::string self_path = self ? self : argv[0];
  g_free(self);

  std::printf("session restore, median of %d runs, each in a fresh test desktop; memory: %s\n", runs,
              tree_resident_mib(getpid()) ? "resident pages of the process tree, each counted once"
                                          : "proportional set size of the process tree (page frames hidden)");
  std::fflush(stdout);

  // The browser alone: the stall of a 3 x 80 restore, and the focused tab's
  // paint with that restore and alone.
  {
    const Shape big{3, 80};
    std::vector<Sample> restore, alone;
    const double load_before = load_average();
    for (int round = 0; round < runs; ++round) {
      Sample a, one;
      if (!run_in_fresh_desktop(self_path, "velbora", big, Wait::Stall, keep_stderr, a))
        return std::fprintf(stderr, "velbora: the restore of %s did not complete\n", big.name().c_str()), 1;
      if (!run_in_fresh_desktop(self_path, "velbora", Shape{1, 1}, Wait::Stall, keep_stderr, one))
        return std::fprintf(stderr, "velbora: the restore of one tab did not complete\n"), 1;
      restore.push_back(a), alone.push_back(one);
    }
    const double stall = median_of(restore, &Sample::stall_ms),
                 one_tab = median_of(restore, &Sample::create_tab_ms);
    // When one tab already costs more than the goal, a step of one tab is
    // the best a step can do.
    const double stall_goal = std::max(kStallGoalMs, one_tab * 1.5);
    std::printf("%s tabs, the browser alone (load average %.1f before, %.1f after):\n", big.name().c_str(),
                load_before, load_average());
    std::printf("  %-40s %9.1f ms  (goal <= %.0f ms, or about one create_tab: <= %.0f ms) %s\n",
                "longest main-loop stall", stall, kStallGoalMs, stall_goal, verdict(stall <= stall_goal));
    std::printf("  %-40s %9.1f ms\n", "one create_tab after the restore", one_tab);
    std::printf("  %-40s %9.3f s\n", "focused tab painted, with the restore",
                median_of(restore, &Sample::active_paint));
    std::printf("  %-40s %9.3f s\n", "focused tab painted, alone (1 tab)",
                median_of(alone, &Sample::active_paint));
    std::fflush(stdout);
  }

  // Against GNOME Web.
  for (const Shape& shape : {Shape{1, 80}, Shape{5, 20}}) {
    std::vector<Sample> mine, theirs;
    const double load_before = load_average();
    for (int round = 0; round < runs; ++round) {
      Sample a, b;
      if (!run_in_fresh_desktop(self_path, "velbora", shape, Wait::Memory, keep_stderr, a))
        return std::fprintf(stderr, "velbora: the restore of %s did not complete\n", shape.name().c_str()), 1;
      if (!run_in_fresh_desktop(self_path, "web", shape, Wait::Memory, keep_stderr, b))
        return std::fprintf(stderr, "GNOME Web: the restore of %s did not complete\n", shape.name().c_str()),
               1;
      mine.push_back(a), theirs.push_back(b);
    }
    std::printf("%s tabs against GNOME Web (load average %.1f before, %.1f after):\n  %-28s %22s %22s\n",
                shape.name().c_str(), load_before, load_average(), "", "velbora", "GNOME Web");
    const bool peer_loaded = painted_runs(theirs) > 0;
    if (peer_loaded && painted_runs(theirs) < runs)
      std::printf("  (GNOME Web loaded nothing in %d of %d runs; its figures are of the other runs)\n",
                  runs - painted_runs(theirs), runs);
    const double paint = median_of(mine, &Sample::active_paint),
                 peer_paint = median_of(theirs, &Sample::active_paint);
    if (peer_loaded) {
      const double ratio = paint / peer_paint;
      std::printf("  %-28s %20.3f s %20.3f s  %.2fx (goal <= 1.0x) %s\n", "focused tab painted", paint,
                  peer_paint, ratio, verdict(ratio <= 1.0));
    } else {
      std::printf("  %-28s %20.3f s %22s  no ratio: GNOME Web loaded nothing\n", "focused tab painted", paint,
                  "peer loaded nothing");
    }
    const double memory = median_of(mine, &Sample::memory), peer_memory = median_of(theirs, &Sample::memory);
    const double pages = median_loaded(mine), peer_pages = median_loaded(theirs);
    char left[64], right[64];
    std::snprintf(left, sizeof left, "%.0f MiB, %.0f pages", memory, pages);
    std::snprintf(right, sizeof right, "%.0f MiB, %.0f pages", peer_memory, peer_pages);
    if (!peer_loaded)
      std::printf("  %-28s %22s %22s  no ratio: GNOME Web loaded nothing\n", "memory once quiet", left,
                  "peer loaded nothing");
    else if (pages != peer_pages)
      std::printf("  %-28s %22s %22s  no ratio: not the same pages loaded\n", "memory once quiet", left,
                  right);
    else
      std::printf("  %-28s %22s %22s  %.2fx (goal <= 1.0x) %s\n", "memory once quiet", left, right,
                  memory / peer_memory, verdict(memory <= peer_memory));
    std::fflush(stdout);
  }
  std::printf("load average %.1f after\n", load_average());
  return 0;
}
