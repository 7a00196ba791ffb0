/*
 * Builds the JSON that the chrome page shows and the site report carries, from the browser's
 * records and without touching a view. `chrome_state_json` copies the window, then visits
 * downloads, bookmarks and closed tabs one after another, each under its own lock. The pieces are
 * therefore not one single moment's picture. The two site functions combine the site's stored
 * record with the level and fingerprinting values worked out for it.
 */
#include "browser/chrome_state.h"

#include <algorithm>

#include "browser/bookmark_tree.h"
#include "browser/browser_files.h"
#include "browser/tab_rules.h"
#include "common/build_config.h"

namespace vb::browser {

// `prompt` is passed on as stored, or as null when the tab has none waiting.
nlohmann::json tab_json(const Tab& t) {
  return {{"id", t.id},           {"url", t.url},     {"title", t.title},
          {"loading", t.loading}, {"pinned", t.pinned}, {"zoom", t.zoom},
          {"ads", t.ads},         {"trackers", t.trackers},
          {"prompt", t.prompt ? *t.prompt : nlohmann::json(nullptr)}};
}

nlohmann::json chrome_state_json(Browser& b, const std::string& window) {
  // The window is copied out first, so no other collection is locked
  // while the windows lock is held.
  auto snapshot = with_lock(b.windows, [&](std::map<std::string, BrowserWindow>& ws) -> std::optional<BrowserWindow> {
    auto it = ws.find(window);
    if (it == ws.end()) return std::nullopt;
    return it->second;
  });
  if (!snapshot) return nlohmann::json::object();
  const BrowserWindow& w = *snapshot;
  nlohmann::json tabs = nlohmann::json::array();
  // Points into the snapshot, so it stays valid until the return. It remains null when no tab has
  // the active id; the site and level are then empty and `bookmarked` is false.
  const Tab* active = nullptr;
  for (const auto& t : w.tabs) {
    tabs.push_back(tab_json(t));
    if (w.active == t.id) active = &t;
  }
  const std::string site = active ? site_of_url(active->url) : std::string();
  const auto downloads = with_lock(b.downloads, [](std::vector<Download>& d) {
    return std::count_if(d.begin(), d.end(), [](const Download& x) { return x.state == "progress"; });
  });
  // Stays null when no top-level folder "bar" with children exists.
  nlohmann::json bar = nullptr;
  bool bookmarked = false;
  with_lock(b.bookmarks, [&](BookmarkTree& tree) {
    for (const auto& top : tree)
      if (top.id == "bar" && top.children) {
        bar = nlohmann::json(bookmark_to_json(top));
        break;
      }
    bookmarked = active && find_bookmark_by_url(tree, active->url) != nullptr;
  });
  // True as soon as one closed tab belongs to this window; those of other windows do not count.
  const bool closed = with_lock(b.closed_tabs, [&](std::vector<ClosedTab>& c) {
    return std::any_of(c.begin(), c.end(), [&](const ClosedTab& x) { return x.window == window; });
  });
  return {{"private", w.is_private},
          {"tabs", std::move(tabs)},
          {"active", w.active ? nlohmann::json(*w.active) : nlohmann::json(nullptr)},
          {"settings", nlohmann::json(settings_to_json(current_settings(b)))},
          {"bar", std::move(bar)},
          {"bookmarked", bookmarked},
          {"site", site},
          {"level", site.empty() ? std::string() : site_shields_level(b, site)},
          {"downloads_active", downloads},
          {"closed", closed},
          {"platform", "linux"}};
}

// `level` comes from `site_shields_level`, while `scripts_blocked` is read from the site's own
// record.
nlohmann::json site_report_body(Browser& b, const std::string& site, const std::string& note,
                                const std::string& lists_version) {
  return {{"site", site},
          {"level", site_shields_level(b, site)},
          {"note", first_chars(note, 500)},
          {"fingerprinting", site_fingerprinting(b, site)},
          {"scripts_blocked", site_record(b, site).scripts_blocked},
          {"app_version", std::string(build::kVersion)},
          {"os", "linux"},
          {"lists", lists_version}};
}

// `level` is what `site_shields_level` gives, `site_level` the value in the site's own record. An
// empty cookie setting is reported as "thirdparty", and without a target tab both counters are 0.
nlohmann::json shields_summary(Browser& b, const std::string& site, const Tab* target,
                               const std::string& lists_version) {
  const Site own = site_record(b, site);
  return {{"site", site},
          {"level", site_shields_level(b, site)},
          {"site_level", own.shields},
          {"fingerprinting", site_fingerprinting(b, site)},
          {"cookies", own.cookies.empty() ? std::string("thirdparty") : own.cookies},
          {"scripts_blocked", own.scripts_blocked},
          {"ads", target ? target->ads : 0u},
          {"trackers", target ? target->trackers : 0u},
          {"lists", lists_version},
          {"perms", own.perms}};
}

}  // namespace vb::browser
