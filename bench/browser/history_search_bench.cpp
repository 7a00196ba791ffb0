// The history page's search at the limit: 20,000 entries, 500 rows asked
// per keystroke, as the page asks while the user types. Figures: the op's
// median and p95 per keystroke (goal: p95 <= 10 ms) and its ratio to the
// goal. The page's own time to draw the rows is not measured here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "browser/browser_state.h"
#include "browser/page_ops_rules.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vb::browser;
using nlohmann::json;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

const char* kWords[] = {"news", "mail", "docs", "shop", "wiki", "maps", "video", "music", "blog", "forum",
                        "bank", "cloud", "photo", "travel", "sport", "game", "learn", "code", "food", "home"};

}  // namespace

int main() {
  BrowserEnv env;
  env.dir = "/nonexistent";
  Browser b(env);
  b.history.with([&](History& h) {
    for (int i = 0; i < 20000; ++i) {
      const std::string word = kWords[i % 20];
      h.visits.push_back({"https://" + word + std::to_string(i % 997) + ".example/" + word + "/article-" +
                              std::to_string(i) + "?ref=home",
                          "A Page About " + word + " Number " + std::to_string(i), 1'700'000'000'000LL + i,
                          static_cast<std::uint32_t>(1 + i % 17)});
    }
  });
  // What the user types, one keystroke at a time: an empty field, then words
  // that match many, few and no entries.
  std::vector<std::string> keystrokes = {""};
  for (const std::string typed : {"news", "article-1999", "TRAVEL number 7", "zzzz"})
    for (std::size_t n = 1; n <= typed.size(); ++n) keystrokes.push_back(typed.substr(0, n));
  std::vector<double> times;
  std::size_t rows = 0;
  for (int round = 0; round < 20; ++round)
    for (const auto& q : keystrokes) {
      const auto t = Clock::now();
      const json answer = history_search(b, {{"q", q}, {"limit", 500}});
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      rows += answer.size();
    }
  const double median = percentile(times, 0.5), p95 = percentile(times, 0.95);
  std::printf("history search, 20000 entries, limit 500: %zu keystrokes, %zu rows\n", times.size(), rows);
  std::printf("  median %.2f ms, p95 %.2f ms (goal 10 ms; p95/goal %.2f)\n", median, p95, p95 / 10.0);
  return 0;
}
