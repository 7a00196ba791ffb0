// The history page drawing its rows: 20,000 entries in the browser's
// history, the real page in a real tab, the user typing into its search
// field one keystroke at a time (500 rows asked per keystroke). Each figure
// is the time from the keystroke to the frame after the rows were replaced
// (the page draws the first screenful at once and the rest in batches, each just
// after a frame is drawn), measured in the page: the command's round trip, the search
// itself and drawing the rows; and the command's round trip alone as the page
// sees it, and the parts of the first: to the first rows in the list, to the
// next animation frame and to the one after it. Goal: a keystroke reaches
// drawn rows within 80 ms (median).
// history_search_bench measures the search alone.
//
// Run inside the test desktop:
//   tests/desktop/run-in-desktop build/bench/browser/bench_browser_history_page [--rounds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/bench_figures.h"
#include "browser_desktop.h"

namespace {

using namespace vbtest;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

const char* kWords[] = {"news", "mail", "docs", "shop", "wiki", "maps", "video", "music", "blog", "forum",
                        "bank", "cloud", "photo", "travel", "sport", "game", "learn", "code", "food", "home"};

void fill_history() {
  browser().history.with([&](br::History& h) {
    h.visits.clear();
    for (int i = 0; i < 20000; ++i) {
      const std::string word = kWords[i % 20];
      h.visits.push_back({"https://" + word + std::to_string(i % 997) + ".example/" + word + "/article-" +
                              std::to_string(i) + "?ref=home",
                          "A Page About " + word + " Number " + std::to_string(i), 1'700'000'000'000LL + i,
                          static_cast<std::uint32_t>(1 + i % 17)});
    }
  });
}

// Types each text into the search field, one keystroke at a time, and
// answers the time of each keystroke (ms) and the rows drawn.
const char* kTypeScript = R"(
  const q = document.getElementById('q'), list = document.getElementById('list');
  const times = [], calls = [], replaced_at = [], frame1 = [], frame2 = []; let rows = 0;
  for (const typed of texts) {
    for (let n = 1; n <= typed.length; ++n) {
      const c0 = performance.now();
      await P.call('history', {q: typed.slice(0, n), limit: 500});
      calls.push(performance.now() - c0);
      const replaced = new Promise(function (r) {
        const mo = new MutationObserver(function () { mo.disconnect(); r(); });
        mo.observe(list, {childList: true});
      });
      const t0 = performance.now();
      q.value = typed.slice(0, n);
      q.dispatchEvent(new Event('input'));
      await replaced;
      const t1 = performance.now();
      let t2 = 0;
      await new Promise(function (r) {
        requestAnimationFrame(function () { t2 = performance.now(); requestAnimationFrame(r); });
      });
      const t3 = performance.now();
      times.push(t3 - t0);
      replaced_at.push(t1 - t0);
      frame1.push(t2 - t1);
      frame2.push(t3 - t2);
      rows += list.querySelectorAll('.row').length;
    }
  }
  q.value = ''; q.dispatchEvent(new Event('input'));
  return {times: times, calls: calls, rows: rows, replaced: replaced_at, frame1: frame1, frame2: frame2};
)";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  app();
  fill_history();
  const std::string address = br::own_page_address("history");
  auto window = br::create_browser_window(app(), false, address);
  if (!window) {
    std::fprintf(stderr, "no browser window\n");
    return 1;
  }
  const std::string tab = active_of(*window);
  const bool ready = vb::test::wait_until(
      [&] {
        return app().view_url(tab) == address &&
               js(tab, "return !!window.P && document.readyState === 'complete' && "
                       "document.querySelectorAll('#list .row').length > 0;",
                  std::chrono::seconds(2)) == json(true);
      },
      60s);
  if (!ready) {
    std::fprintf(stderr, "the history page did not draw its rows\n");
    return 1;
  }
  const json texts = {"news", "article-1999", "TRAVEL number 7", "zzzz"};
  std::vector<double> times, calls, replaced, frame1, frame2;
  long rows = 0;
  for (int r = 0; r < rounds; ++r) {
    const json out = js(tab, "const texts = " + texts.dump() + ";" + kTypeScript, std::chrono::seconds(300));
    if (!out.is_object() || !out.contains("times")) {
      std::fprintf(stderr, "typing failed: %s\n", out.dump().c_str());
      return 1;
    }
    for (const auto& t : out["times"]) times.push_back(t.get<double>());
    for (const auto& t : out["calls"]) calls.push_back(t.get<double>());
    for (const auto& t : out["replaced"]) replaced.push_back(t.get<double>());
    for (const auto& t : out["frame1"]) frame1.push_back(t.get<double>());
    for (const auto& t : out["frame2"]) frame2.push_back(t.get<double>());
    rows += out["rows"].get<long>();
  }
  const double median = percentile(times, 0.5), p95 = percentile(times, 0.95);
  std::printf("history page, 20000 entries, 500 rows per keystroke: %zu keystrokes, %ld rows in the drawn frames\n", times.size(),
              rows);
  std::printf("  keystroke to drawn rows: median %.2f ms (goal <= 80 ms: %s), p95 %.2f ms\n", median,
              median <= 80 ? "met" : "NOT met", p95);
  std::printf("  the command alone, as the page sees it: median %.2f ms, p95 %.2f ms\n", percentile(calls, 0.5),
              percentile(calls, 0.95));
  std::printf(
      "  parts (medians): keystroke to the first rows in the list %.2f ms (the command, the search and\n"
      "  the first screenful of rows), to the next animation frame %.2f ms, to the one after it (the\n"
      "  first rows drawn) %.2f ms\n",
      percentile(replaced, 0.5), percentile(frame1, 0.5), percentile(frame2, 0.5));
  std::printf("1-minute load average: %.2f\n", vb::bench::load_average());
  close_all_browser_windows();
  return 0;
}
