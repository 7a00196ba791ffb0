// Filter engine benchmark against the peer JavaScript engine.
//
//   shields_bench [--lists DIR] [--no-peer]   figures side by side with ratios
//   shields_bench --rewrites FILE             "address<TAB>rewritten" for every
//                                             address the rewrite query changes
//
// Lists come from the packaged snapshots (DIR, default: the Debian package's
// assets folder); requests and navigations from the shared benchmark data.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>

#include <nlohmann/json.hpp>

#include "shields/blocklists.h"
#include "shields/filter_engine.h"
#include "shields/navigation_cleaning.h"

namespace {

using Clock = std::chrono::steady_clock;
using vb::shields::Engine;

// One list to load: the path is relative to the lists folder, and the permission goes unchanged to
// add_list together with the text.
struct ListFile {
  const char* path;
  unsigned permission;
};
// texts() reads the lists in this order and build() adds them in the same order. The ublock files
// carry permission 1, the easylist ones 0.
const std::vector<ListFile> kAd = {{"thirdparties/easylist/easylist.txt", 0},
                                   {"ublock/filters.min.txt", 1},
                                   {"ublock/badware.min.txt", 1},
                                   {"ublock/unbreak.min.txt", 1},
                                   {"ublock/quick-fixes.min.txt", 1}};
const std::vector<ListFile> kPrivacy = {{"thirdparties/easylist/easyprivacy.txt", 0}, {"ublock/privacy.min.txt", 1}};

// A list that cannot be opened ends the whole run with status 2, so no figure comes from an engine
// that lacks one of its lists.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Empty lines are dropped, which matters for requests.jsonl, where each returned line is parsed as
// JSON. Unlike read(), a file that cannot be opened just gives an empty result.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Takes a copy, so sorting leaves the caller's samples in order. The index is q times the count,
// rounded down and capped at the last element: five builds at 0.5 give index 2, the middle one,
// and 100 samples at 0.99 give index 99, the largest. An even count takes the upper of the two
// middle values.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

// Resident set of this process in KiB, or 0 if the line is not found. atol skips the blanks after
// the six characters of the label and stops before the unit.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The filter set is local, so its own storage is gone on return and only what the compiled engine
// keeps remains. The texts are already in memory, so timing this call measures no file reading.
std::shared_ptr<const Engine> build(const std::vector<std::pair<std::string, unsigned>>& texts) {
  vb::shields::FilterSet set;
  for (const auto& [t, perm] : texts) set.add_list(t, perm);
  return set.compile();
}

// Returns what the script printed, with its error output mixed in. The exit status is not looked
// at: a failed run shows up as figures find_number cannot find.
std::string run_peer(const std::string& script, const std::string& args, const std::string& lists) {
  std::string cmd = "cd '" VB_PEER_DIR "' && LISTS='" + lists + "' node " + script + " " + args + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Gives the first capture group of the first match, or -1 without a match, which row() prints as a
// dash. A dot does not match a line break here, so ".*" in a pattern stays within one line of the
// peer's output.
double find_number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(pattern))) return std::atof(m[1].str().c_str());
  return -1;
}

// For times a ratio below 1 means ours is faster. Requiring a peer figure above zero covers both
// the -1 of a missing figure and a division by zero.
void row(const char* what, double ours, double peer, const char* unit) {
  if (peer > 0)
    std::printf("%-34s %12.2f %12.2f %s   ratio ours/peer %.3f\n", what, ours, peer, unit, ours / peer);
  else
    std::printf("%-34s %12.2f %12s %s\n", what, ours, "-", unit);
}

}  // namespace

int main(int argc, char** argv) {
  std::string lists = std::getenv("LISTS") ? std::getenv("LISTS") : "/usr/share/chromium/extensions/ublock-origin/assets";
  std::string rewrites_file;
  bool peer = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that needs a value but comes last fails this test and falls through to the usage
    // message.
    if (a == "--lists" && i + 1 < argc) lists = argv[++i];
    else if (a == "--rewrites" && i + 1 < argc) rewrites_file = argv[++i];
    else if (a == "--no-peer") peer = false;
    else {
      std::cerr << "usage: shields_bench [--lists DIR] [--no-peer] | --rewrites FILE\n";
      return 2;
    }
  }
  auto texts = [&](const std::vector<ListFile>& files) {
    std::vector<std::pair<std::string, unsigned>> out;
    for (const auto& f : files) out.emplace_back(read(lists + "/" + f.path), f.permission);
    return out;
  };
  auto ad_texts = texts(kAd), privacy_texts = texts(kPrivacy);

  // This mode prints its list and returns before anything is timed or the peer is started.
  if (!rewrites_file.empty()) {
    vb::shields::ShieldsEngines engines;
    engines.privacy_engine = build(privacy_texts);
    engines.ad_engine = build(ad_texts);
    for (const auto& u : lines_of(rewrites_file)) {
      auto r = vb::shields::engines_rewrite(engines, u);
      if (r && *r != u) std::printf("%s\t%s\n", u.c_str(), r->c_str());
    }
    return 0;
  }

  const std::string data = VB_FILTER_DATA_DIR;
  bool have_peer = peer && std::ifstream(std::string(VB_PEER_DIR) + "/node_modules/@ghostery/adblocker/package.json").good();
  std::string peer_out, peer_nav;
  if (peer && !have_peer)
    std::printf("peer not installed: run %s %s\n\n", VB_PEER_SETUP, VB_PEER_DIR);
  if (have_peer) {
    // Both peer scripts finish before our own timing starts, so the two engines do not compete for
    // the processor. Later rows only search these saved texts.
    peer_out = run_peer("bench.cjs", "'" + data + "/requests.jsonl' 5 3", lists);
    peer_nav = run_peer("nav-bench.cjs", "'" + data + "/navigations.txt' false 3", lists);
  }

  std::printf("%-34s %12s %12s\n", "", "ours", "peer");
  // Resident memory of the built engines: the growth of the process's
  // resident set from before the first build to after it, with freed heap
  // handed back to the system on both sides.
  std::map<std::string, std::shared_ptr<const Engine>> engines;
  malloc_trim(0);
  // The list texts were loaded before this reading, so their memory stays out of the difference.
  long rss_before = rss_kib();
  engines["ad"] = build(ad_texts);
  engines["privacy"] = build(privacy_texts);
  malloc_trim(0);
  long rss_after = rss_kib();

  // Build time: median of five builds from the list text.
  for (const auto& [name, t] : {std::pair{"ad", &ad_texts}, std::pair{"privacy", &privacy_texts}}) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      // The engine is destroyed at the end of each round, after the time is stored, so teardown is
      // not counted.
      auto e = build(*t);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const auto& s = engines[name]->stats();
    std::printf("  %s: %zu network (%zu compiled), %zu cosmetic, %zu skipped\n", name, s.network,
                engines[name]->network_rule_count(), s.cosmetic, s.skipped);
    row((std::string("build ") + name + " (ms, median)").c_str(), quantile(ms, 0.5),
        find_number(peer_out, std::string("build ") + name + ": median ([0-9.]+) ms"), "ms");
  }
  std::printf("%-34s %12.1f %12.0f MiB  (ours: both engines; peer: whole node process; engines' own count %.1f MiB)\n",
              "resident memory", (rss_after - rss_before) / 1024.0, find_number(peer_out, "rss ([0-9]+) MiB"),
              (engines["ad"]->memory_bytes() + engines["privacy"]->memory_bytes()) / 1048576.0);

  // URL checks.
  struct Req {
    // Parsing and the lookup of the type happen while this list is filled, which keeps them out of
    // the timed checks.
    std::string url, source;
    vb::shields::RequestType type;
  };
  std::vector<Req> reqs;
  for (const auto& line : lines_of(data + "/requests.jsonl")) {
    auto j = nlohmann::json::parse(line);
    reqs.push_back({j["url"], j["sourceUrl"], vb::shields::request_type_from_name(j["type"].get<std::string>())});
  }
  for (const char* g : {"privacy", "ad"}) {
    const Engine& e = *engines[g];
    std::vector<double> us;
    // Room for the three counted passes, so storing a sample never reallocates during the run.
    us.reserve(reqs.size() * 3);
    std::size_t blocked = 0;
    // Pass 0 only warms up and its times are dropped; passes 1 to 3 are timed.
    for (int pass = 0; pass <= 3; ++pass) {
      for (const auto& r : reqs) {
        auto t0 = Clock::now();
        auto res = e.check({r.url, r.source, r.type});
        double dt = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (pass > 0) us.push_back(dt);
        // Counted in one pass only, otherwise each blocked request would count three times.
        if (pass == 1 && res.match) ++blocked;
      }
    }
    std::string gs = g;
    row(("check " + gs + " median (us)").c_str(), quantile(us, 0.5),
        find_number(peer_out, "check " + gs + ":.*median ([0-9.]+) us"), "us");
    row(("check " + gs + " p99 (us)").c_str(), quantile(us, 0.99),
        find_number(peer_out, "check " + gs + ":.*p99 ([0-9.]+) us"), "us");
    // A count, not a speed: a ratio near 1 means both engines block about as many requests.
    row(("check " + gs + " blocked").c_str(), static_cast<double>(blocked),
        find_number(peer_out, "check " + gs + ":.*blocked ([0-9]+)"), "requests");
  }

  // Navigation rewrite query, privacy group first.
  vb::shields::ShieldsEngines set;
  // Shares the engines built for the memory figure, so nothing is compiled again.
  set.privacy_engine = engines["privacy"];
  set.ad_engine = engines["ad"];
  auto navs = lines_of(data + "/navigations.txt");
  std::vector<double> us;
  std::size_t rewritten = 0;
  for (int pass = 0; pass <= 3; ++pass) {
    for (const auto& u : navs) {
      auto t0 = Clock::now();
      auto r = vb::shields::engines_rewrite(set, u);
      double dt = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (pass > 0) us.push_back(dt);
      // The same test as in the --rewrites mode: an answer equal to the address is no rewrite.
      if (pass == 1 && r && *r != u) ++rewritten;
    }
  }
  // These patterns name no group, so each takes the first such figure in the navigation script's
  // output.
  row("rewrite median (us)", quantile(us, 0.5), find_number(peer_nav, "median ([0-9.]+) us"), "us");
  row("rewrite p99 (us)", quantile(us, 0.99), find_number(peer_nav, "p99 ([0-9.]+) us"), "us");
  row("addresses rewritten", static_cast<double>(rewritten), find_number(peer_nav, "rewritten ([0-9]+)"),
      "addresses");
  return 0;
}
