// The address field's suggestions per keystroke at the limits: 20,000
// history entries and a 50,000-row site list, with the service answering at
// once and with the service at its time limit. Figures: the local answer's
// median and p95 (goal: p95 <= 5 ms), and the longest time another thread
// waited for the history lock while keystrokes ran (what a visit recorded on
// the main thread would wait; goal <= 2 ms).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_state.h"
#include "browser/omnibox_suggest.h"
#include "browser/site_list.h"
#include "browser/bench_figures.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vb::browser;
using nlohmann::json;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

const char* kWords[] = {"news",  "mail", "docs",  "shop", "wiki",  "maps",  "video",
                        "music", "blog", "forum", "bank", "cloud", "photo", "travel",
                        "sport", "game", "learn", "code", "food",  "home"};

std::shared_ptr<Browser> make_browser() {
  BrowserEnv env;
  env.dir = "/nonexistent";
  auto b = std::make_shared<Browser>(env);
  const auto now = static_cast<std::int64_t>(b->clock_ms());
  b->history.with([&](History& h) {
    for (int i = 0; i < 20000; ++i) {
      const std::string word = kWords[i % 20];
      const std::string host = (i % 3 == 0 ? "www." : "") + word + std::to_string(i % 997) + ".example";
      h.visits.push_back({"https://" + host + "/" + word + "/article-" + std::to_string(i) + "?ref=home",
                          "A page about " + word + " number " + std::to_string(i), now - i * 60'000LL,
                          static_cast<std::uint32_t>(1 + i % 17)});
    }
  });
  return b;
}

std::shared_ptr<const SiteList> make_sites() {
  std::string text;
  for (int i = 0; i < 50000; ++i) {
    const std::string domain = std::string(kWords[(i * 7) % 20]) + "site" + std::to_string(i) + ".com";
    text += domain + "\tSite " + std::to_string(i) + " for " + kWords[i % 20] + "\thttps://" + domain + "/\n";
  }
  return std::make_shared<const SiteList>(parse_site_list(text));
}

// Every prefix of a few typed words: one call per keystroke.
std::vector<std::string> keystrokes() {
  std::vector<std::string> out;
  for (const char* word : {"newsroom", "wikipedia", "musicbox", "github.com", "travel agent", "zzqx"})
    for (std::size_t n = 1; n <= std::string(word).size(); ++n) out.push_back(std::string(word).substr(0, n));
  return out;
}

struct Run {
  std::vector<double> local_ms;
  double longest_visit_wait_ms = 0;
};

Run run(Browser& b, const std::shared_ptr<const SiteList>& sites, std::chrono::milliseconds service_delay,
        std::size_t max_keys) {
  Run r;
  std::atomic<bool> done{false};
  std::atomic<double> longest{0};
  std::thread visits([&] {
    int i = 0;
    while (!done.load()) {
      // What a visit recorded on the main thread waits before it may write
      // (the write itself is not the keystroke's doing).
      const auto t = Clock::now();
      double waited = 0;
      b.history.with([&](History&) { waited = ms_since(t); });
      if (++i % 50 == 0)
        record_history_visit(b, "https://visit" + std::to_string(i % 7) + ".example/", "visit");
      if (waited > longest.load()) longest.store(waited);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Clock::time_point start;
  double local = 0;
  SuggestSources sources;
  sources.site_list = [&] { return sites; };
  sources.fetch = [&](const std::string&) -> vb::Result<json> {
    local = ms_since(start);  // the local items are ready when the service is asked
    std::this_thread::sleep_for(service_delay);
    return json{{"items", {{{"title", "from the service"}, {"url", "https://velbora.com/s"}}}}};
  };
  std::size_t n = 0;
  for (const auto& key : keystrokes()) {
    if (n++ >= max_keys) break;
    local = -1;
    start = Clock::now();
    const json answer = omnibox_suggest(b, key, false, sources);
    r.local_ms.push_back(local >= 0 ? local : ms_since(start));
    if (answer["items"].size() > kMaxLocalItems + kMaxServiceItems) std::fputs("too many items\n", stderr);
  }
  done.store(true);
  visits.join();
  r.longest_visit_wait_ms = longest.load();
  return r;
}

void report(const char* name, const Run& r) {
  const double p50 = percentile(r.local_ms, 0.5), p95 = percentile(r.local_ms, 0.95);
  std::printf(
      "%-16s keystrokes %3zu  local median %6.2f ms  p95 %6.2f ms (goal <= 5 ms: %.2fx)  "
      "longest visit wait %5.2f ms (goal <= 2 ms: %.2fx)\n",
      name, r.local_ms.size(), p50, p95, p95 / 5.0, r.longest_visit_wait_ms, r.longest_visit_wait_ms / 2.0);
}

}  // namespace

int main() {
  auto b = make_browser();
  auto sites = make_sites();
  (void)run(*b, sites, std::chrono::milliseconds(0), 5);  // warm the caches
  report("service instant", run(*b, sites, std::chrono::milliseconds(0), 1000));
  report("service slow", run(*b, sites, std::chrono::milliseconds(1200), 12));
  std::printf("1-minute load average: %.2f\n", vb::bench::load_average());
  return 0;
}
