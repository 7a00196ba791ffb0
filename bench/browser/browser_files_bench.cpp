// Saving and loading the browser's files at their limits: 20,000 history
// entries and 1,000 bookmarks. The history save (serialise, seal, write)
// is set against sealing the same bytes plus the atomic write alone.
// Goals: history save median <= 40 ms, and its work without the two flushes
// of the atomic write (file and folder; timed apart, since the disk's flush
// latency moves in steps of milliseconds) <= 1.3x the baseline's. The strict
// JSON reader every stored file goes through is set against the plain library
// parse of the same bytes: the load of 20,000 entries <= 2x that parse, and
// the reader linear (40,000 entries <= 2.5x the time of 20,000).
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "common/write_file_atomic.h"
#include "platform/json_strict.h"
#include "bench_figures.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vb::browser;

// Time spent in fsync(2) since the last reset, counted by the wrapper below.
std::atomic<std::int64_t> g_flush_ns{0};

}  // namespace

// Every flush of this program goes through here (the atomic writer is linked
// in statically), so the flushes can be told from the rest of a save.
extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  const auto t0 = Clock::now();
  const int r = real(fd);
  g_flush_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
  return r;
}

namespace {

// The median of the whole runs and the median of each run less its flushes.
struct SaveTimes {
  double whole, unflushed;
};
SaveTimes save_times(int rounds, const std::function<void()>& f) {
  std::vector<double> whole, unflushed;
  for (int i = 0; i < rounds; ++i) {
    g_flush_ns = 0;
    const auto t0 = Clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    whole.push_back(ms);
    unflushed.push_back(ms - static_cast<double>(g_flush_ns.load()) / 1e6);
  }
  std::sort(whole.begin(), whole.end());
  std::sort(unflushed.begin(), unflushed.end());
  return {whole[whole.size() / 2], unflushed[unflushed.size() / 2]};
}

double median_ms(int rounds, const std::function<void()>& f) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::vector<Visit> make_history(int n = 20000) {
  std::vector<Visit> h;
  for (int i = 0; i < n; ++i) {
    const std::string n = std::to_string(i);
    h.push_back({"https://www.site" + std::to_string(i % 700) + ".example/articles/2026/" + n +
                     "/a-reasonably-long-page-slug?ref=home&id=" + n,
                 "Article " + n + " – a typical page title of some length", 1734000000000 + i, 1u + i % 9});
  }
  return h;
}

BookmarkTree make_bookmarks() {
  auto tree = default_bookmarks("https://velbora.com");
  auto& other = *tree[1].children;
  for (int f = 0; f < 50; ++f) {
    Bookmark folder{new_bookmark_id(), "Folder " + std::to_string(f), std::nullopt, std::vector<Bookmark>{}};
    for (int i = 0; i < 20; ++i) {
      folder.children->push_back({new_bookmark_id(), "Bookmark " + std::to_string(f * 20 + i),
                                  "https://example.com/" + std::to_string(f) + "/" + std::to_string(i), std::nullopt});
    }
    other.push_back(std::move(folder));
  }
  return tree;
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vb-bench-browser-XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  vb::OfflineKey key;
  vb::random_bytes(key);

  BrowserEnv env;
  env.dir = dir;
  env.history_key = [key] { return key; };
  auto b = create_browser(env);
  b->history.with([](History& h) { h.visits = make_history(); });
  b->bookmarks.with([](BookmarkTree& t) { t = make_bookmarks(); });
  save_history(*b);  // settles the (absent) stored file first

  const int rounds = 31;
  const SaveTimes save_t = save_times(rounds, [&] { save_history(*b); });
  const std::string text = b->history.with([](History& h) { return history_file_json(h.visits); });
  const std::string base_path = dir + "/baseline.bin";
  const SaveTimes base_t = save_times(rounds, [&] {
    const auto sealed = vb::seal(key, vb::as_bytes(text));
    if (!vb::write_file_atomic(base_path, std::span<const std::uint8_t>(sealed))) std::abort();
  });
  const double save = save_t.whole, baseline = base_t.whole;
  std::string scratch;
  const double serialise = median_ms(rounds, [&] {
    b->history.with([&](History& h) { history_file_json(h.visits, scratch); });
    if (scratch.empty()) std::abort();
  });
  const double load = median_ms(rounds, [&] {
    Browser fresh(env);
    if (!settle_stored_history(fresh, key)) std::abort();
    if (fresh.history.with([](History& h) { return h.visits.size(); }) != 20000) std::abort();
  });

  // The strict reader against the library's own parse of the same bytes.
  struct ParseLine {
    int entries;
    double strict, plain;
  };
  std::vector<ParseLine> parse_lines;
  for (int n : {5000, 10000, 20000, 40000}) {
    const std::string json_text = history_file_json(make_history(n));
    const int parse_rounds = n > 20000 ? 7 : 11;
    const double strict = median_ms(parse_rounds, [&] {
      if (!vb::parse_json_strict(json_text).ok()) std::abort();
    });
    const double plain = median_ms(parse_rounds, [&] {
      if (nlohmann::json::parse(json_text, nullptr, false).is_discarded()) std::abort();
    });
    parse_lines.push_back({n, strict, plain});
  }

  save_bookmarks(*b);
  const double bm_save = median_ms(rounds, [&] { save_bookmarks(*b); });
  const double bm_load = median_ms(rounds, [&] { (void)create_browser(env); });

  const auto size = std::filesystem::file_size(dir + "/history.bin");
  const auto bm_size = std::filesystem::file_size(dir + "/bookmarks.json");
  const double ratio = save_t.unflushed / base_t.unflushed;
  std::printf("history.bin, 20000 entries: %ju bytes (JSON %zu bytes)\n", static_cast<std::uintmax_t>(size),
              text.size());
  std::printf("  save (serialise+seal+write) median %8.2f ms, without its flushes %8.2f ms\n", save,
              save_t.unflushed);
  std::printf("  seal+write_file_atomic alone median %8.2f ms, without its flushes %8.2f ms\n", baseline,
              base_t.unflushed);
  std::printf("  ratio without the flushes %.2f\n", ratio);
  std::printf("  serialise alone             median %8.2f ms\n", serialise);
  std::printf("  load (read+open+parse)      median %8.2f ms\n", load);
  std::printf("bookmarks.json, 1000 bookmarks: %ju bytes\n", static_cast<std::uintmax_t>(bm_size));
  std::printf("  save median %8.2f ms   load of all four files median %8.2f ms\n", bm_save, bm_load);
  std::printf("strict JSON reader against the plain library parse of the same bytes:\n");
  double plain20 = 0, strict20 = 0, strict40 = 0;
  for (const auto& l : parse_lines) {
    std::printf("  %5d entries: strict %8.2f ms   plain %8.2f ms   ratio %.2f\n", l.entries, l.strict, l.plain,
                l.strict / l.plain);
    if (l.entries == 20000) plain20 = l.plain, strict20 = l.strict;
    if (l.entries == 40000) strict40 = l.strict;
  }
  const double load_ratio = load / plain20;
  const double growth = strict40 / strict20;
  std::printf("  load of 20000 entries / plain parse: %.2f (goal <= 2.0: %s)\n", load_ratio,
              load_ratio <= 2.0 ? "met" : "NOT met");
  std::printf("  strict 40000 / 20000 entries: %.2f (goal <= 2.5: %s)\n", growth, growth <= 2.5 ? "met" : "NOT met");
  std::printf("1-minute load average: %.2f\n", vb::bench::load_average());
  std::printf("goal (save <= 40 ms, and <= 1.3x the baseline without the flushes): %s\n",
              save <= 40 && ratio <= 1.3 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
