/*
 * Picks random close tests and actions until the time is up, and stops early when the program no
 * longer answers. `run_soak` reaches the program and the clock only through `SoakSteps`, so the
 * caller decides what a step does and how long it waits. One generator feeds every choice and
 * `SoakState` collects the tallies. A close test that acted on a tab ends its round; otherwise the
 * round goes on to an ordinary action.
 */
#include "main/selftest_soak.h"

#include <algorithm>
#include <map>

namespace vb::selftest {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The position is the action's number, so the order must match what the code behind
// `SoakSteps::action` does for each number.
constexpr std::array<std::string_view, kSoakActionCount> kActionNames = {
    "open_window", "open_private", "new_tab",      "close_tab", "close_window", "minimise",
    "restore",     "focus",        "dock_refresh", "open_doc",  "show_browser", "open_file"};

struct SoakState {
  std::uint64_t steps = 0;
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t slowest_ms = 0;
  std::uint64_t ui_close_ok = 0;
  std::vector<std::string> ui_close_failed;

  json counts_json() const {
    json out = json::object();
    for (const auto& [name, n] : counts) out[name] = n;
    return out;
  }
  json stalled(const char* key, std::string_view name) const {
    return {{"ok", false},
            {key, name},
            {"steps", steps + 1},
            {"counts", counts_json()},
            {"slowest_ms", slowest_ms}};
  }
};

}  // namespace

std::string_view soak_action_name(std::size_t action) {
  return action < kActionNames.size() ? kActionNames[action] : std::string_view{};
}

const std::vector<std::string>& soak_samples() {
  static const std::vector<std::string> samples = {
      "https://example.com/",
      "https://en.wikipedia.org/wiki/Web_browser",
      std::string(VB_SERVICE_ORIGIN) + "/next/home",
      "https://www.bbc.com/news",
      "https://calendar.google.com/",
      "velbra://history",
      "velbra://settings",
      "https://unreachable.invalid/",
      "https://expired.badssl.com/",
      "velbra://downloads",
      "velbra://bookmarks",
  };
  return samples;
}

Clock::time_point soak_end(Clock::time_point start, std::uint64_t minutes) {
  using Seconds = std::chrono::duration<std::int64_t>;
  const auto room = std::chrono::duration_cast<Seconds>(Clock::time_point::max() - start).count();
  // Dividing the room avoids overflowing the product of minutes and 60. With 150 seconds left, 2
  // minutes fit and 3 give the clock's last moment.
  if (room < 0 || minutes > static_cast<std::uint64_t>(room) / 60) return Clock::time_point::max();
  return start + Seconds(static_cast<std::int64_t>(minutes) * 60);
}

json run_soak(std::uint64_t minutes, const std::vector<std::string>& docs,
              const std::vector<std::string>& files, const SoakSteps& steps) {
  const Clock::time_point end = soak_end(steps.now(), minutes);
  const auto& samples = soak_samples();
  Xorshift64 rng;
  SoakState st;
  while (steps.now() < end) {
    const std::uint64_t k = rng.next() % 8;
    // Of the values 0 to 7, the first three name a close way and the other five go straight to an
    // action.
    if (k < kCloseWays.size()) {
      const std::string way(kCloseWays[k]);
      const std::uint64_t r = rng.next() % 1000;
      const auto closed = steps.close_test(way, r);
      // No answer and nothing closed are treated alike here: the round falls through, and the
      // action's own answer shows whether the program has stalled.
      if (closed && *closed) {
        const std::string tab = **closed;
        steps.sleep(milliseconds(1500));
        const auto gone = steps.tab_gone(tab);
        if (!gone) return {{"ok", false}, {"stalled_on", "close_" + way}, {"steps", st.steps}};
        if (*gone)
          ++st.ui_close_ok;
        else
          st.ui_close_failed.push_back(way + ":" + tab);
        ++st.counts["close_" + way];
        ++st.steps;
        continue;
      }
    }
    SoakRequest req;
    req.action = rng.next() % kSoakActionCount;
    req.r = rng.next() % 1000;
    req.sample = samples[rng.next() % samples.size()];
    // The check also prevents a remainder by zero. An empty list draws no number, so the later
    // choices differ from a run where the list has entries.
    if (!docs.empty()) req.doc = docs[rng.next() % docs.size()];
    if (!files.empty()) req.file = files[rng.next() % files.size()];
    const std::string name(soak_action_name(req.action));

    const auto started = steps.now();
    const bool answered = steps.action(req);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(steps.now() - started).count();
    st.slowest_ms =
        std::max<std::uint64_t>(st.slowest_ms, elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0);
    // Counted before the answer is checked, so a stalled result includes the action it stalled on.
    ++st.counts[name];
    if (!answered) return st.stalled("stalled_on", name);

    steps.sleep(milliseconds(400 + rng.next() % 1200));
    // Catches an action that answered but left the program stuck afterwards. The pause before it
    // lasts 400 to 1599 milliseconds.
    if (!steps.ping()) return st.stalled("stalled_after", name);
    ++st.steps;
  }
  // A tab that survived its close test makes the result not ok, though the soak ran to its end.
  return {
      {"ok", st.ui_close_failed.empty()},     {"minutes", minutes},          {"steps", st.steps},
      {"counts", st.counts_json()},           {"slowest_ms", st.slowest_ms}, {"ui_close_ok", st.ui_close_ok},
      {"ui_close_failed", st.ui_close_failed}};
}

}  // namespace vb::selftest
