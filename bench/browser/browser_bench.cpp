// The browser against GNOME Web (Debian's epiphany-browser, a desktop
// browser on the same web engine), side by side in one run on the same pages:
//   - cold start: exec until the first page has painted;
//   - a new tab: from asking for it until its page has painted;
//   - the memory of the whole process tree (browser, web and network
//     processes) with 1 tab and with 20 tabs open: its resident pages, each
//     counted once (see tree_resident_mib); the proportional set size
//     instead when page frames cannot be read (not root), which then varies
//     with whatever else runs on the machine. Printed per process too: the
//     UI process, the web processes of the pages, the network process and
//     any other, and for the browser here the web process of its chrome page
//     (tab strip and address field), which a browser with a native chrome
//     does not have. The goal holds for the tree without that process.
// And, for the browser alone, its internal pages: the time from opening each
// of the new-tab, history and settings pages in a new tab until the page is
// filled (everything it asks the browser for is drawn; the program watches
// for it, see browser_program.cpp). Goal: at most 0.5 s median each on a
// quiet machine. Below each page, the medians of where that time went (see
// page_parts.h). A page that never fills ends the bench with a failure.
// Every page reports its first paint by fetching a beacon address from the
// stand-in (two animation frames after it starts), so both browsers are
// watched from outside the same way. Figures are medians of several runs
// taken in turns, each on a fresh profile.
//
// Both windows have the same size, 1280 x 840 (GNOME Web's through its
// settings, in a key file of the fresh profile).
//
// GNOME Web gets its new tabs through its own command line (a second process
// that hands the address over and exits), so its new-tab figure includes that
// hand-over; the browser here gets the request on its standard input.
//
// Set-up (once, as root): bench/browser/setup-peer.sh
// Run inside the test desktop:
//   tests/desktop/run-in-desktop build/bench/browser/bench_browser
//       [--runs N] [--stderr] [--pages | --no-pages]
// (--pages: the internal pages alone, without GNOME Web; --no-pages: all but
// them).
#include <glib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../main/process_tree.h"
#include "bench_figures.h"
#include "page_parts.h"
#include "support/stand_in.h"

namespace {

using vb::bench::end_tree;
using vb::bench::find_peer;
using vb::bench::frames_readable;
using vb::bench::load_average;
using vb::bench::median;
using vb::bench::median_of;
using vb::bench::pages_mib;
using vb::bench::ProcessPages;
using vb::bench::tree_pages;

constexpr const char* kHost = "site-a.test";
constexpr const char* kPagePath = "/bench/page";
constexpr const char* kBeaconPath = "/bench/painted";
constexpr int kTabs = 20;
constexpr double kSettleSeconds = 2.0;
constexpr const char* kInternalPages[] = {"newtab", "history", "settings"};
constexpr double kPageGoalSeconds = 0.5;
constexpr int kPageLimitMs = 40000;  // the program itself gives up after 30 s

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bench page</title>"
    "<meta name=\"viewport\" content=\"width=device-width\"></head><body>"
    "<main><h1>A local page</h1><p>Some text, a list and a form.</p><ul><li>one</li><li>two</li><li>three</li></ul>"
    "<form><input name=\"q\"><button>Go</button></form></main>"
    "<script>requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "fetch('/bench/painted'+location.search,{cache:'no-store'}).catch(function(){});});});</script>"
    "</body></html>";

std::string page(int n) { return std::string("https://") + kHost + kPagePath + "?n=" + std::to_string(n); }

double now_s() { return static_cast<double>(g_get_real_time()) / 1e6; }

// A browser's process tree by kind of process, in MiB (see pages_mib). The
// parts add up to more than the whole: a library page that several of the
// processes map counts in each part it appears in, once in the whole.
struct Memory {
  double ui = 0;         // the browser's own process
  double pages = 0;      // the web processes of the pages, together
  double page_each = 0;  // one of them, the median
  double page_count = 0;
  double network = 0;
  double other = 0;  // anything else below the browser
  double other_count = 0;
  double chrome = 0;  // the web process of the chrome page (ours alone)
  double total = 0;
  double without_chrome = 0;
};

bool is_web_process(const ProcessPages& p) { return p.name == "WebKitWebProcess"; }

// The chrome view is made before the window's first tab, so its page is the
// first to ask for a web process: the web process started first.
const ProcessPages* chrome_process(const std::vector<ProcessPages>& tree) {
  const ProcessPages* first = nullptr;
  for (const auto& p : tree)
    if (is_web_process(p) && (!first || std::pair(p.started, p.pid) < std::pair(first->started, first->pid)))
      first = &p;
  return first;
}

// The memory of `root`'s tree; `has_chrome`: the browser draws its chrome
// in a web page of its own.
Memory memory_of(pid_t root, bool has_chrome) {
  const std::vector<ProcessPages> tree = tree_pages(root);
  const ProcessPages* chrome = has_chrome ? chrome_process(tree) : nullptr;
  std::vector<const ProcessPages*> all, pages, network, other, without_chrome;
  std::vector<double> each;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const ProcessPages* p = &tree[i];
    all.push_back(p);
    if (p != chrome) without_chrome.push_back(p);
    if (i == 0 || p == chrome) continue;
    if (is_web_process(*p)) {
      pages.push_back(p);
      each.push_back(pages_mib({p}));
    } else if (p->name == "WebKitNetworkProcess") {
      network.push_back(p);
    } else {
      other.push_back(p);
    }
  }
  Memory m;
  if (tree.empty()) return m;
  m.ui = pages_mib({&tree[0]});
  m.pages = pages_mib(pages);
  m.page_each = median(each);
  m.page_count = static_cast<double>(pages.size());
  m.network = pages_mib(network);
  m.other = pages_mib(other);
  m.other_count = static_cast<double>(other.size());
  m.chrome = chrome ? pages_mib({chrome}) : 0;
  m.total = pages_mib(all);
  m.without_chrome = pages_mib(without_chrome);
  return m;
}

struct Sample {
  double cold = 0, new_tab = 0;
  Memory one, twenty;  // with 1 tab, with 20 tabs
};

struct Options {
  int runs = 5;
  bool keep_stderr = false;
  bool pages_only = false;
  bool no_pages = false;
};

// One browser under test: how to start it on an address and how to ask it
// for a new tab.
struct Peer {
  const char* name;
  bool web_chrome;  // draws its tab strip and address field in a web page
  std::function<pid_t(const std::string& profile, const std::string& address)> start;
  std::function<bool(const std::string& profile, const std::string& address)> new_tab;
};

int stdin_of_program = -1;  // our program's standard input while it runs

// A fresh profile: the user folders of both browsers under `dir`.
std::vector<std::string> fresh_folders(const std::string& dir) {
  return {"XDG_DATA_HOME=" + dir + "/data", "XDG_CACHE_HOME=" + dir + "/cache", "XDG_CONFIG_HOME=" + dir + "/config"};
}

// GNOME Web's folders for a fresh profile, with its new windows at the size
// of ours (1280 x 840): a smaller window paints fewer pixels and would be
// measured lighter for it. Its settings come from a key file in the profile.
std::vector<std::string> peer_folders(const std::string& dir) {
  const std::string settings = dir + "/config/glib-2.0/settings";
  g_mkdir_with_parents(settings.c_str(), 0700);
  const std::string keyfile = "[org/gnome/epiphany/state]\nwindow-size=(1280, 840)\n";
  g_file_set_contents((settings + "/keyfile").c_str(), keyfile.c_str(), -1, nullptr);
  auto env = fresh_folders(dir);
  env.push_back("GSETTINGS_BACKEND=keyfile");
  return env;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_overrides,
            bool keep_stderr, int* stdin_fd, int* stdout_fd = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar** env = g_get_environ();
  for (const auto& kv : env_overrides) {
    const auto eq = kv.find('=');
    env = g_environ_setenv(env, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), TRUE);
  }
  GPid pid = 0;
  auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | (stdout_fd ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL) |
                               (keep_stderr ? 0 : G_SPAWN_STDERR_TO_DEV_NULL));
  const gboolean ok = g_spawn_async_with_pipes(nullptr, args.data(), env, flags, nullptr, nullptr, &pid,
                                               stdin_fd, stdout_fd, nullptr, nullptr);
  g_strfreev(env);
  return ok ? pid : 0;
}

// Waits for the beacon of page n; seconds after `start`, or -1.
double wait_for_paint(vb::test::StandIn& standin, long& since, int n, double start) {
  const std::string query = "n=" + std::to_string(n);
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline) {
    auto entries = standin.call("GET", "/log?since=" + std::to_string(since) + "&wait_ms=500");
    if (!entries) return -1;
    for (const auto& e : *entries) {
      since = e.at("seq").get<long>();
      if (e.value("path", "") == kBeaconPath && e.value("query", "") == query) return e.value("time", 0.0) - start;
    }
  }
  return -1;
}

bool run_once(vb::test::StandIn& standin, const Peer& peer, Sample& out) {
  gchar* dir = g_dir_make_tmp("vb-browser-bench-XXXXXX", nullptr);
  if (!dir) return false;
  const std::string profile = dir;
  g_free(dir);
  long since = standin.last_seq();
  const double start = now_s();
  const pid_t pid = peer.start(profile, page(0));
  bool ok = pid != 0;
  if (ok) ok = (out.cold = wait_for_paint(standin, since, 0, start)) >= 0;
  if (ok) {
    g_usleep(static_cast<gulong>(kSettleSeconds * G_USEC_PER_SEC));
    out.one = memory_of(pid, peer.web_chrome);
    const double asked = now_s();
    ok = peer.new_tab(profile, page(1)) && (out.new_tab = wait_for_paint(standin, since, 1, asked)) >= 0;
  }
  for (int n = 2; ok && n < kTabs; ++n) ok = peer.new_tab(profile, page(n)) && wait_for_paint(standin, since, n, now_s()) >= 0;
  if (ok) {
    g_usleep(static_cast<gulong>(kSettleSeconds * G_USEC_PER_SEC));
    out.twenty = memory_of(pid, peer.web_chrome);
  }
  if (pid) end_tree(pid);
  if (stdin_of_program >= 0) close(stdin_of_program), stdin_of_program = -1;
  gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(profile.c_str()), nullptr};
  g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return ok;
}

// One line of the program's standard output, or nothing after `limit_ms`.
std::optional<std::string> read_line(int fd, int limit_ms) {
  std::string line;
  const gint64 deadline = g_get_monotonic_time() + gint64{limit_ms} * 1000;
  for (;;) {
    const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// The seconds from opening each internal page to its filled state, in the
// order of kInternalPages, and where they went (`parts`, same order); nothing
// when a page never fills (or the program fails), after saying which on
// standard error.
std::optional<std::vector<double>> pages_once(vb::test::StandIn& standin, const std::string& program,
                                              const Options& o, std::vector<vb::bench::PageParts>& parts) {
  gchar* dir = g_dir_make_tmp("vb-browser-bench-XXXXXX", nullptr);
  if (!dir) return std::nullopt;
  const std::string profile = dir;
  g_free(dir);
  long since = standin.last_seq();
  int in = -1, out = -1;
  const pid_t pid = spawn({program, page(0)}, fresh_folders(profile), o.keep_stderr, &in, &out);
  std::vector<double> figures;
  bool ok = pid != 0 && wait_for_paint(standin, since, 0, now_s()) >= 0;
  if (!ok) std::fputs("velbora: the first page did not paint\n", stderr);
  if (ok) g_usleep(static_cast<gulong>(kSettleSeconds * G_USEC_PER_SEC));
  for (const char* name : kInternalPages) {
    if (!ok) break;
    const std::string ask = std::string("page ") + name + "\n";
    ok = write(in, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size());
    const auto line = ok ? read_line(out, kPageLimitMs) : std::nullopt;
    const std::string filled = std::string("filled ") + name + " ";
    ok = line && line->starts_with(filled);
    if (ok)
      figures.push_back(std::atof(line->c_str() + filled.size()));
    else
      std::fprintf(stderr, "velbora: the %s page never filled\n", name);
    const std::string parts_of = std::string("parts ") + name + " ";
    const auto parts_line = ok ? read_line(out, kPageLimitMs) : std::nullopt;
    const auto read = parts_line && parts_line->starts_with(parts_of)
                          ? vb::bench::read_page_parts(parts_line->substr(parts_of.size()))
                          : std::nullopt;
    if (ok && !read) std::fprintf(stderr, "velbora: the %s page's parts are missing\n", name);
    ok = ok && read;
    if (ok) parts.push_back(*read);
  }
  if (pid) end_tree(pid);
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(profile.c_str()),
                   nullptr};
  g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
               nullptr);
  if (!ok) return std::nullopt;
  return figures;
}

double median_memory(const std::vector<Sample>& runs, Memory Sample::*when, double Memory::*field) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(r.*when.*field);
  return median(v);
}

// The memory of both trees process by process, medians of the runs.
void print_memory(const std::vector<Sample>& mine, const std::vector<Sample>& theirs, Memory Sample::*when,
                  const char* title) {
  const bool frames = frames_readable(tree_pages(getpid()));
  std::printf("  memory with %s, %s\n", title,
              frames ? "resident pages (each counted once in a line)"
                     : "proportional set size (page frames unreadable)");
  auto count = [&](const std::vector<Sample>& runs, double Memory::*field) {
    return static_cast<int>(median_memory(runs, when, field));
  };
  const std::string pages = "page web processes (" + std::to_string(count(mine, &Memory::page_count)) +
                            " / " + std::to_string(count(theirs, &Memory::page_count)) + ")";
  const std::string others = "other processes (" + std::to_string(count(mine, &Memory::other_count)) + " / " +
                             std::to_string(count(theirs, &Memory::other_count)) + ")";
  struct Line {
    std::string name;
    double Memory::*field;
    bool goal;
  } lines[] = {{"UI process", &Memory::ui, false},
               {pages, &Memory::pages, false},
               {"  one of them, median", &Memory::page_each, false},
               {"network process", &Memory::network, false},
               {others, &Memory::other, false},
               {"whole tree", &Memory::total, false},
               {"whole tree but chrome page", &Memory::without_chrome, true}};
  for (const auto& l : lines) {
    const double m = median_memory(mine, when, l.field), t = median_memory(theirs, when, l.field);
    const double ratio = t > 0 ? m / t : 0;
    std::printf("    %-30s %8.1f MiB %8.1f MiB %5.2fx", l.name.c_str(), m, t, ratio);
    if (l.goal) std::printf(" (goal <= 1.0x) %s", ratio <= 1.0 ? "ok" : "over");
    std::printf("\n");
  }
  std::printf("    %-30s %8.1f MiB  (a web page of its own; none in GNOME Web)\n",
              "chrome page's web process", median_memory(mine, when, &Memory::chrome));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) o.runs = std::atoi(argv[++i]);
    else if (a == "--stderr") o.keep_stderr = true;
    else if (a == "--pages")
      o.pages_only = true;
    else if (a == "--no-pages")
      o.no_pages = true;
    else
      return std::fputs("usage: bench_browser [--runs N] [--stderr] [--pages | --no-pages]\n", stderr), 2;
  }
  const std::string epiphany = find_peer();
  if (epiphany.empty() && !o.pages_only)
    return std::fputs("GNOME Web is missing: run bench/browser/setup-peer.sh first\n", stderr), 1;
  gchar* here = g_path_get_dirname(argv[0]);
  const std::string program = std::string(here) + "/bench_browser_program";
  g_free(here);

  vb::test::StandIn standin;
  if (auto r = standin.set_route({{"path", kPagePath}, {"host", kHost}, {"status", 200},
                                  {"headers", {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}}},
                                  {"body", kPage}});
      !r) {
    std::fprintf(stderr, "stand-in: %s (run inside tests/desktop/run-in-desktop)\n", r.error().c_str());
    return 1;
  }
  if (auto r = standin.set_route({{"path", kBeaconPath}, {"host", kHost}, {"status", 204}, {"body", ""}});
      !r) {
    std::fprintf(stderr, "stand-in: %s\n", r.error().c_str());
    return 1;
  }

  const Peer ours{
      "velbora", true,
      [&](const std::string& profile, const std::string& address) {
        return spawn({program, address}, fresh_folders(profile), o.keep_stderr, &stdin_of_program);
      },
      [&](const std::string&, const std::string& address) {
        const std::string line = "tab " + address + "\n";
        return write(stdin_of_program, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      }};
  const Peer web{"GNOME Web", false,
                 // Its default profile under fresh folders: a private instance would
                 // not take the later addresses over.
                 [&](const std::string& profile, const std::string& address) {
                   return spawn({epiphany, address}, peer_folders(profile), o.keep_stderr, nullptr);
                 },
                 [&](const std::string& profile, const std::string& address) {
                   const pid_t p = spawn({epiphany, address}, peer_folders(profile), o.keep_stderr, nullptr);
                   if (!p) return false;
                   // The hand-over ends at once; a second instance that stays is a failure.
                   for (int i = 0; i < 300; ++i) {
                     int status = 0;
                     if (waitpid(p, &status, WNOHANG) == p) return true;
                     g_usleep(50000);
                   }
                   end_tree(p);
                   return false;
                 }};

  // The internal pages, the browser alone.
  if (!o.no_pages) {
    const double load_before = load_average();
    std::vector<std::vector<double>> runs(std::size(kInternalPages));
    std::vector<std::vector<vb::bench::PageParts>> parts(std::size(kInternalPages));
    for (int round = -1; round < o.runs; ++round) {
      std::vector<vb::bench::PageParts> each;
      const auto figures = pages_once(standin, program, o, each);
      if (!figures) return 1;
      if (round >= 0)
        for (std::size_t i = 0; i < figures->size(); ++i)
          runs[i].push_back((*figures)[i]), parts[i].push_back(each[i]);
    }
    std::printf(
        "internal pages, opening to filled, median of %d runs; load average %.1f before, %.1f after\n",
        o.runs, load_before, load_average());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const double m = median(runs[i]);
      std::printf("  %-28s %8.3f s   (goal <= %.1f s) %s\n",
                  (std::string(kInternalPages[i]) + " page").c_str(), m, kPageGoalSeconds,
                  m <= kPageGoalSeconds ? "ok" : "over");
      vb::bench::print_page_parts(parts[i]);
    }
    std::fflush(stdout);
  }
  if (o.pages_only) return 0;

  const double load_before = load_average();
  std::vector<Sample> mine, theirs;
  // One unmeasured round first fills the caches of a fresh desktop.
  for (int round = -1; round < o.runs; ++round) {
    Sample a, b;
    if (!run_once(standin, ours, a)) return std::fputs("velbora: a page did not paint\n", stderr), 1;
    if (!run_once(standin, web, b)) return std::fputs("GNOME Web: a page did not paint\n", stderr), 1;
    if (round >= 0) mine.push_back(a), theirs.push_back(b);
  }
  std::printf("browser against GNOME Web, median of %d runs; load average %.1f before, %.1f after\n", o.runs,
              load_before, load_average());
  std::printf("  %-28s %10s %10s %8s\n", "", "velbora", "GNOME Web", "ratio");
  struct Row {
    const char* name;
    double Sample::*field;
    const char* unit;
  } rows[] = {{"cold start to first paint", &Sample::cold, "s"},
              {"new tab to first paint", &Sample::new_tab, "s"}};
  for (const auto& r : rows) {
    const double m = median_of(mine, r.field), t = median_of(theirs, r.field);
    const double ratio = t > 0 ? m / t : 0;
    std::printf("  %-28s %8.3f %-3s %6.3f %-3s %5.2fx (goal <= 1.0x) %s\n", r.name, m, r.unit, t, r.unit, ratio,
                ratio <= 1.0 ? "ok" : "over");
  }
  print_memory(mine, theirs, &Sample::one, "1 tab");
  print_memory(mine, theirs, &Sample::twenty, "20 tabs");
  return 0;
}
