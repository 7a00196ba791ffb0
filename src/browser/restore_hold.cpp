#include "browser/restore_hold.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "browser/browser_state_app.h"
#include "browser/chrome_ops.h"
#include "browser/tab_rules.h"

namespace vb::browser {
namespace {

using platform::App;

// Released tabs load a few at a time: every restored page loading at once
// kept the machine and the windows busy for minutes. A load that has not
// ended after kSlotTimeout gives its place to the next one all the same.
constexpr std::size_t kLoadsAtOnce = 4;
constexpr auto kSlotTimeout = std::chrono::seconds(10);
// One turn starts held pages for about this long at most, so the windows
// keep answering.
constexpr auto kReleaseStepBudget = std::chrono::milliseconds(30);

bool start_held_load(App& app, Browser& b, const std::string& tab, const std::string& address) {
  if (!app.has_view(tab)) return false;
  begin_tab_load(b, tab, address);
  app.load_url(tab, address);
  return true;
}

std::optional<std::pair<std::string, std::string>> take_held(Browser& b, const std::string* tab) {
  return with_lock(b.held_loads, [&](HeldLoads& h) -> std::optional<std::pair<std::string, std::string>> {
    auto it = tab ? std::find_if(h.tabs.begin(), h.tabs.end(), [&](const auto& e) { return e.first == *tab; })
                  : h.tabs.begin();
    if (it == h.tabs.end()) return std::nullopt;
    auto out = std::move(*it);
    h.tabs.erase(it);
    return out;
  });
}

// Starts held tabs while fewer than kLoadsAtOnce of them load; false once
// every held tab has started and ended (or the release was taken over by a
// later restore).
bool fill_load_slots(App& app, Browser& b, std::uint64_t restore) {
  const auto started = std::chrono::steady_clock::now();
  // Nothing starts while the restore still makes tabs: each load starts a
  // web process, and both at once stalled the windows for half a second.
  if (b.restoring.load()) return true;
  while (true) {
    bool more = true;
    auto next =
        with_lock(b.held_loads, [&](HeldLoads& h) -> std::optional<std::pair<std::string, std::string>> {
          const auto now = std::chrono::steady_clock::now();
          std::erase_if(h.loading, [&](const auto& e) { return now - e.second >= kSlotTimeout; });
          if (h.restore != restore || !h.releasing) {
            more = false;
            return std::nullopt;
          }
          if (h.tabs.empty() && h.loading.empty()) {
            h.releasing = false;
            more = false;
            return std::nullopt;
          }
          if (h.tabs.empty() || h.loading.size() >= kLoadsAtOnce) return std::nullopt;
          auto out = std::move(h.tabs.front());
          h.tabs.erase(h.tabs.begin());
          h.loading[out.first] = now;
          return out;
        });
    if (!next) return more;
    if (!start_held_load(app, b, next->first, next->second))
      with_lock(b.held_loads, [&](HeldLoads& h) { h.loading.erase(next->first); });
    if (std::chrono::steady_clock::now() - started >= kReleaseStepBudget) return true;
  }
}

struct Release {
  App* app;
  BrowserPtr b;
  std::uint64_t restore;
};

// The next turn of the release, from the main loop: engine callbacks only
// post work.
void fill_later(App& app) {
  BrowserPtr b = browser_state(app);
  const auto restore = with_lock(b->held_loads, [](HeldLoads& h) -> std::optional<std::uint64_t> {
    if (!h.releasing) return std::nullopt;
    return h.restore;
  });
  if (!restore) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* run = static_cast<Release*>(data);
        fill_load_slots(*run->app, *run->b, run->restore);
        return G_SOURCE_REMOVE;
      },
      new Release{&app, std::move(b), *restore}, [](gpointer data) { delete static_cast<Release*>(data); });
}

// A place freed by a load that ended or a tab that went.
void free_load_slot(App& app, Browser& b, const std::string& tab) {
  const bool freed = with_lock(b.held_loads, [&](HeldLoads& h) { return h.loading.erase(tab) > 0; });
  if (freed) fill_later(app);
}

}  // namespace

bool hold_tab_load(Browser& b, const std::string& tab, const std::string& address) {
  return with_lock(b.held_loads, [&](HeldLoads& h) {
    // Once let go, a tab the restore still makes waits its turn.
    if (h.let_go && !h.releasing) return false;
    h.tabs.emplace_back(tab, address);
    return true;
  });
}

void begin_holding_loads(Browser& b) {
  with_lock(b.held_loads, [](HeldLoads& h) {
    h.let_go = false;
    h.awaited.reset();
    h.releasing = false;
    h.loading.clear();
    ++h.restore;
  });
}

void await_tab_load(App& app, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  const bool awaiting = with_lock(b->held_loads, [&](HeldLoads& h) {
    if (h.let_go) return false;
    h.awaited = tab;
    return true;
  });
  if (!awaiting) return;
  struct Backstop {
    App* app;
    BrowserPtr b;
    std::string tab;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kHeldLoadBackstop.count()),
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Backstop*>(data);
        const bool still = with_lock(s->b->held_loads, [&](HeldLoads& h) { return h.awaited == s->tab; });
        if (still) release_held_loads(*s->app);
        return G_SOURCE_REMOVE;
      },
      new Backstop{&app, b, tab}, [](gpointer data) { delete static_cast<Backstop*>(data); });
}

void release_held_loads(App& app) {
  BrowserPtr b = browser_state(app);
  const bool restoring = b->restoring.load();
  const auto restore = with_lock(b->held_loads, [&](HeldLoads& h) -> std::optional<std::uint64_t> {
    h.let_go = true;
    h.awaited.reset();
    if (h.releasing || (h.tabs.empty() && !restoring)) return std::nullopt;
    h.releasing = true;
    return h.restore;
  });
  if (!restore) return;
  fill_later(app);
  // Below input and drawing, as the restore's own steps; each second also
  // frees the places of loads that never end.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, 1000,
      [](gpointer data) -> gboolean {
        auto* run = static_cast<Release*>(data);
        return fill_load_slots(*run->app, *run->b, run->restore) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Release{&app, std::move(b), *restore}, [](gpointer data) { delete static_cast<Release*>(data); });
}

void note_restore_ended(App& app) { fill_later(app); }

void note_tab_shown(App& app, const std::string& window, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  if (auto held = take_held(*b, &tab)) start_held_load(app, *b, held->first, held->second);
  const bool left = with_lock(b->held_loads, [&](HeldLoads& h) {
    return h.awaited && *h.awaited != tab && window_label_of_tab(*h.awaited) == window;
  });
  if (left) release_held_loads(app);
}

void note_tab_load(App& app, const std::string& tab, platform::LoadEvent event) {
  using platform::LoadEvent;
  BrowserPtr b = browser_state(app);
  if (event == LoadEvent::Started) {
    take_held(*b, &tab);
    return;
  }
  if (event != LoadEvent::Finished && event != LoadEvent::Failed) return;
  free_load_slot(app, *b, tab);
  const bool awaited = with_lock(b->held_loads, [&](HeldLoads& h) { return h.awaited == tab; });
  if (awaited) release_held_loads(app);
}

void note_tab_gone(App& app, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  take_held(*b, &tab);
  free_load_slot(app, *b, tab);
  const bool awaited = with_lock(b->held_loads, [&](HeldLoads& h) { return h.awaited == tab; });
  if (awaited) release_held_loads(app);
}

void note_window_gone(App& app, const std::string& window) {
  BrowserPtr b = browser_state(app);
  bool freed = false;
  const bool awaited = with_lock(b->held_loads, [&](HeldLoads& h) {
    const auto of_window = [&](const std::string& tab) { return window_label_of_tab(tab) == window; };
    std::erase_if(h.tabs, [&](const auto& e) { return of_window(e.first); });
    freed = std::erase_if(h.loading, [&](const auto& e) { return of_window(e.first); }) > 0;
    return h.awaited && of_window(*h.awaited);
  });
  if (awaited) release_held_loads(app);
  if (freed) fill_later(app);
}

bool load_held_tab_now(App& app, const std::string& tab) {
  BrowserPtr b = browser_state(app);
  auto held = take_held(*b, &tab);
  if (!held) return false;
  start_held_load(app, *b, held->first, held->second);
  return true;
}

}  // namespace vb::browser
