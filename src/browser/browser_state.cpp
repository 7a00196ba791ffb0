/*
 * Answers questions about settings with their per-site overrides, applies history edits, and gives
 * the keeper a sleep that can be cut short. Lookups copy a record out under its lock and combine
 * the copies afterwards, so no two locks are held together. History edits change the list first
 * and then raise history_dirty.
 */
#include "browser/browser_state.h"

#include <cstdio>
#include <cstdlib>

#include "browser/browser_lists.h"

namespace vb::browser {

Browser::Browser(BrowserEnv env_in) : env(std::move(env_in)) {}

std::uint64_t Browser::clock_ms() const { return env.clock ? env.clock() : now_ms(); }

void Browser::keeper_event(KeeperEvent e) const {
  if (env.on_keeper_event) env.on_keeper_event(e);
}

bool Browser::keeper_sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(keeper_mutex_);
  // wait_for returns the predicate's value, true once a stop was asked, even before this call;
  // hence the negation.
  return !keeper_cv_.wait_for(lock, d, [&] { return keeper_stop_; });
}

void Browser::stop_keeper() {
  {
    // Setting the flag under the mutex keeps a sleeper from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(keeper_mutex_);
    keeper_stop_ = true;
  }
  keeper_cv_.notify_all();
}

Settings current_settings(Browser& b) {
  return with_lock(b.settings, [](Settings& s) { return s; });
}

Site site_record(Browser& b, const std::string& key) {
  return with_lock(b.sites, [&](SiteMap& sites) {
    auto it = sites.find(key);
    // Searching with find keeps a mere lookup from adding an empty record.
    return it == sites.end() ? Site{} : it->second;
  });
}

std::string site_shields_level(Browser& b, const std::string& key) {
  std::string own = site_record(b, key).shields;
  return own.empty() ? current_settings(b).shields : own;
}

bool site_fingerprinting(Browser& b, const std::string& key) {
  const auto own = site_record(b, key).fingerprinting;
  const bool on = own ? *own : current_settings(b).fingerprinting;
  // Level "off" beats the flag, even one the site set to true itself.
  return on && site_shields_level(b, key) != "off";
}

void record_history_visit(Browser& b, std::string_view address, std::string_view title) {
  const auto now = static_cast<std::int64_t>(b.clock_ms());
  with_lock(b.history, [&](History& h) { record_visit(h.visits, address, title, now); });
  b.history_dirty.store(true);
}

void erase_history_url(Browser& b, std::string_view address) {
  with_lock(b.history, [&](History& h) {
    remove_history_url(h.visits, address);
    ++h.generation;
    // Stored entries are not in the list yet, so the erasure is kept for them.
    if (!h.stored_settled) h.erased_before_load.push_back({std::string(address), 0});
  });
  b.history_dirty.store(true);
}

void erase_history_since(Browser& b, std::int64_t cutoff) {
  with_lock(b.history, [&](History& h) {
    clear_history_since(h.visits, cutoff);
    ++h.generation;
    if (!h.stored_settled) h.erased_before_load.push_back({std::nullopt, cutoff});
  });
  b.history_dirty.store(true);
}

}  // namespace vb::browser
