// Start-up cost against a bare WebKitGTK program: time from exec to the first
// finished page load, and the proportional set size of the whole process tree
// (program, web and network processes) a second after that load. Two
// comparisons, each the median of several runs taken in turns:
//   - the shipped program as a user starts it: exec until the service's start
//     route (from the stand-in) has loaded, against a bare view loading that
//     same address. Both load the same page, which fetches a beacon address
//     on its load event; the stand-in's request log times the beacon, so the
//     program is watched from outside only.
//   - the framework program on the start page against a bare view on
//     about:blank (the framework's own share; "--minimal" gives it an empty
//     page instead).
// Run it inside the test desktop:
//   tests/desktop/run-in-desktop build/bench/main/startup_bench [OPTIONS]
// Options: --runs N, --only program|framework, --minimal,
//          --program PATH (default: the velbora built with this bench),
//          --stderr (keep the programs' error output),
//          --trace (the program marks its start-up phases; the phases of
//          its slowest and its median start are printed).
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_tree.h"
#include "support/stand_in.h"

namespace {

using vb::bench::end_tree;
using vb::bench::spawn_piped;
using vb::bench::tree_pss_mib;

constexpr const char* kBeaconPath = "/startup-bench/loaded";
constexpr const char* kProbePath = "/desktop/latest.json";
constexpr double kSettleSeconds = 1.0;  // helper processes finish their start

// The start route's page: light, like a sign-in page, and it reports its own
// load event by fetching the beacon address.
constexpr const char* kRoutePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in - Velbora</title>"
    "<meta name=\"viewport\" content=\"width=device-width\"></head><body>"
    "<main><h1>Sign in</h1><form><input name=\"email\" type=\"email\"><button>Continue</button></form></main>"
    "<script>addEventListener('load',function(){"
    "fetch('/startup-bench/loaded',{cache:'no-store'}).catch(function(){});});</script>"
    "</body></html>";

struct Sample {
  double seconds = 0;  // exec to the load
  double pss_mib = 0;
  // From the stand-in's log, seconds after exec (negative: not seen).
  double probe_at = -1;
  double route_at = -1;
  std::string route;  // the start route's path and query as asked
  // With --trace: the program's marks, as (seconds after exec, what).
  std::vector<std::pair<double, std::string>> marks;
};

struct Options {
  int runs = 7;
  std::string only;
  bool minimal = false;
  bool keep_stderr = false;
  bool trace = false;
  std::string program = VB_SHIPPED_PROGRAM;
};

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

void settle_and_measure(pid_t pid, Sample& out) {
  g_usleep(static_cast<gulong>(kSettleSeconds * G_USEC_PER_SEC));
  out.pss_mib = tree_pss_mib(pid);
}

// A program that prints "loaded <monotonic µs>" on its first finished load.
bool run_reporting(const std::vector<std::string>& argv, const Options& o, Sample& out) {
  int fd = -1;
  const gint64 start = g_get_monotonic_time();
  const pid_t pid = spawn_piped(argv, &fd, o.keep_stderr);
  if (!pid) return false;
  FILE* in = fdopen(fd, "r");
  char line[256] = {};
  bool ok = false;
  while (fgets(line, sizeof line, in)) {
    long long loaded = 0;
    if (std::sscanf(line, "loaded %lld", &loaded) == 1) {
      out.seconds = static_cast<double>(loaded - start) / 1e6;
      ok = true;
      break;
    }
  }
  if (ok) settle_and_measure(pid, out);
  end_tree(pid);
  fclose(in);
  return ok;
}

std::string trace_path() {
  const char* tmp = g_get_tmp_dir();
  return std::string(tmp) + "/startup-bench-trace-" + std::to_string(getpid());
}

// Lines "<monotonic µs> <what>", times made relative to the exec.
std::vector<std::pair<double, std::string>> read_marks(const std::string& path, gint64 start_mono) {
  std::vector<std::pair<double, std::string>> marks;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const double at = static_cast<double>(std::atoll(line.c_str()) - start_mono) / 1e6;
    marks.emplace_back(at, line.substr(space + 1));
  }
  return marks;
}

bool is_route(const std::string& path) { return path == "/next/signin" || path == "/next/home"; }

// A program that loads the route page: its load is the beacon in the log.
bool run_to_beacon(vb::test::StandIn& standin, const std::vector<std::string>& argv, const Options& o,
                   Sample& out, bool traced) {
  long since = standin.last_seq();
  const std::string trace_file = o.trace && traced ? trace_path() : std::string();
  if (!trace_file.empty()) g_setenv("VB_STARTUP_TRACE", trace_file.c_str(), TRUE);
  const gint64 start_mono = g_get_monotonic_time();
  const double start = static_cast<double>(g_get_real_time()) / 1e6;
  const pid_t pid = spawn_piped(argv, nullptr, o.keep_stderr);
  g_unsetenv("VB_STARTUP_TRACE");
  if (!pid) return false;
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  bool ok = false;
  while (!ok && g_get_monotonic_time() < deadline) {
    auto entries = standin.call("GET", "/log?since=" + std::to_string(since) + "&wait_ms=500");
    if (!entries) break;
    for (const auto& e : *entries) {
      since = e.at("seq").get<long>();
      const std::string path = e.value("path", "");
      const double at = e.value("time", 0.0) - start;
      if (path == kProbePath && out.probe_at < 0) out.probe_at = at;
      if (is_route(path) && out.route_at < 0) {
        out.route_at = at;
        const std::string query = e.value("query", "");
        out.route = path + (query.empty() ? "" : "?" + query);
      }
      if (path == kBeaconPath && out.route_at >= 0) {
        out.seconds = at;
        ok = true;
        break;
      }
    }
  }
  if (ok) settle_and_measure(pid, out);
  end_tree(pid);
  if (!trace_file.empty()) {
    out.marks = read_marks(trace_file, start_mono);
    unlink(trace_file.c_str());
  }
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
  std::vector<Sample> samples;
  double time() const { return median(pick(&Sample::seconds)); }
  double pss() const { return median(pick(&Sample::pss_mib)); }
  double at(double Sample::*field) const { return median(pick(field)); }
  // A start that waited on something (a bus name, the secret store, the
  // network process) shows here and not in the median.
  double slowest() const {
    const auto v = pick(&Sample::seconds);
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  }
  std::vector<double> pick(double Sample::*field) const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(s.*field);
    return v;
  }
};

void print_ratios(const Series& bare, const Series& prog) {
  const double t = prog.time() / bare.time(), m = prog.pss() / bare.pss();
  std::printf("  ratio time      %.2fx (goal <= 1.10x) %s\n", t, t <= 1.10 ? "ok" : "over");
  std::printf("  ratio memory    %.2fx (goal <= 1.15x) %s\n", m, m <= 1.15 ? "ok" : "over");
  // A start that waits on something (a time-out, a retry) stands out from
  // the noise of a busy machine, which slows the bare view alike.
  const double tail = prog.slowest() / prog.time();
  std::printf("  slowest start   %.2fx the median (goal <= 2.00x; the bare view's %.2fx) %s\n", tail,
              bare.slowest() / bare.time(), tail <= 2.0 ? "ok" : "over");
}

void print_all(const char* name, const Series& s) {
  std::printf("    %-10s time", name);
  for (const auto& x : s.samples) std::printf(" %.3f", x.seconds);
  std::printf("\n    %-10s MiB ", "");
  for (const auto& x : s.samples) std::printf(" %.0f", x.pss_mib);
  std::printf("\n");
}

// The phases of the slowest start beside those of the median one.
void print_marks(const Series& s) {
  if (s.samples.empty()) return;
  std::vector<const Sample*> order;
  for (const auto& x : s.samples) order.push_back(&x);
  std::sort(order.begin(), order.end(),
            [](const Sample* a, const Sample* b) { return a->seconds < b->seconds; });
  for (const Sample* x : {order.back(), order[order.size() / 2]}) {
    std::printf("  phases of the %s start (%.3f s; probe at %.3f s, route asked at %.3f s):\n",
                x == order.back() ? "slowest" : "median", x->seconds, x->probe_at, x->route_at);
    for (const auto& [at, what] : x->marks) std::printf("    %7.3f s  %s\n", at, what.c_str());
  }
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string n;
    if (a == "--runs" && value(n) && std::atoi(n.c_str()) > 0) o.runs = std::atoi(n.c_str());
    else if (a == "--only" && value(o.only) && (o.only == "program" || o.only == "framework")) {}
    else if (a == "--program" && value(o.program)) {}
    else if (a == "--minimal") o.minimal = true;
    else if (a == "--stderr") o.keep_stderr = true;
    else if (a == "--trace")
      o.trace = true;
    else return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: startup_bench [--runs N] [--only program|framework] [--minimal] [--program PATH] "
                 "[--stderr] [--trace]\n");
    return 2;
  }
  const std::string dir = g_path_get_dirname(argv[0]);
  const std::string bare = dir + "/startup_bench_bare";
  const std::string framework = dir + "/startup_bench_program";
  const bool with_program = o.only != "framework", with_framework = o.only != "program";

  vb::test::StandIn standin;
  const std::string address = vb::test::StandIn::url("/next/signin?next=%2Fhome");
  if (with_program) {
    const nlohmann::json page = {{"status", 200}, {"headers", {{"content-type", "text/html; charset=utf-8"}}},
                                 {"body", kRoutePage}};
    for (const char* path : {"/next/signin", "/next/home"}) {
      nlohmann::json route = page;
      route["path"] = path;
      if (auto r = standin.set_route(route); !r) {
        std::fprintf(stderr, "stand-in: %s (run inside tests/desktop/run-in-desktop)\n", r.error().c_str());
        return 1;
      }
    }
    if (!standin.set_route({{"path", kBeaconPath}, {"status", 204}, {"body", ""}}) ||
        !standin.set_route({{"path", kProbePath}, {"status", 200}, {"body", nlohmann::json::object()}})) {
      std::fprintf(stderr, "stand-in refused the beacon or probe route\n");
      return 1;
    }
  }

  const double load_before = load_average();
  Series bare_blank, fw, bare_route, prog;
  // One unmeasured round first: caches of a fresh desktop (fonts, the
  // program's first files) are filled once, as on any user's machine.
  for (int round = -1; round < o.runs; ++round) {
    Sample s;
    if (with_framework) {
      if (!run_reporting({bare}, o, s)) return std::fputs("bare view did not load\n", stderr), 1;
      if (round >= 0) bare_blank.samples.push_back(s);
      s = {};
      std::vector<std::string> fw_argv{framework};
      if (o.minimal) fw_argv.push_back("--minimal");
      if (!run_reporting(fw_argv, o, s)) return std::fputs("framework program did not load\n", stderr), 1;
      if (round >= 0) fw.samples.push_back(s);
    }
    if (with_program) {
      s = {};
      if (!run_to_beacon(standin, {bare, address}, o, s, false))
        return std::fputs("bare view did not load the start route\n", stderr), 1;
      if (round >= 0) bare_route.samples.push_back(s);
      s = {};
      if (!run_to_beacon(standin, {o.program}, o, s, true))
        return std::fprintf(stderr, "%s did not load its start route\n", o.program.c_str()), 1;
      if (round >= 0) prog.samples.push_back(s);
    }
  }
  const double load_after = load_average();

  std::printf("start-up (exec to first load finished), median of %d; load average %.1f before, %.1f after\n",
              o.runs, load_before, load_after);
  if (with_program) {
    const std::string route = prog.samples.empty() ? "" : prog.samples.back().route;
    std::printf("velbora to its start route %s, against a bare web view on that address:\n", route.c_str());
    std::printf("  bare web view   %.3f s   %.1f MiB   (route asked at %.3f s; slowest start %.3f s)\n",
                bare_route.time(), bare_route.pss(), bare_route.at(&Sample::route_at), bare_route.slowest());
    std::printf("  velbora         %.3f s   %.1f MiB   (probe at %.3f s, route asked at %.3f s; slowest start %.3f s)\n",
                prog.time(), prog.pss(), prog.at(&Sample::probe_at), prog.at(&Sample::route_at), prog.slowest());
    print_ratios(bare_route, prog);
    print_all("bare", bare_route);
    print_all("velbora", prog);
    if (o.trace) print_marks(prog);
  }
  if (with_framework) {
    std::printf("framework program on its start page%s, against a bare web view on about:blank:\n",
                o.minimal ? " (empty page)" : "");
    std::printf("  bare web view   %.3f s   %.1f MiB   (slowest start %.3f s)\n", bare_blank.time(), bare_blank.pss(),
                bare_blank.slowest());
    std::printf("  program         %.3f s   %.1f MiB   (slowest start %.3f s)\n", fw.time(), fw.pss(), fw.slowest());
    print_ratios(bare_blank, fw);
  }
  return 0;
}
