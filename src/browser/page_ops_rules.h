#pragma once
// The internal pages' operations that need no toolkit: which page may call
// which operation, the caller's page, and every read or change of the
// browser's records the pages ask for. Each function locks one collection
// at a time; the callers post what touches windows to the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_state.h"
#include "browser/import_merge.h"
#include "platform/json_strict.h"
#include "platform/result.h"

namespace vb::browser {

using nlohmann::json;

inline constexpr std::size_t kDefaultHistoryLimit = 200;
inline constexpr std::size_t kMaxHistoryLimit = 2000;
inline constexpr std::size_t kTopSites = 8;
inline constexpr std::size_t kMaxSiteKey = 253;

// The six internal pages, in the order of the operation table's columns.
const std::vector<std::string_view>& internal_pages();
// Every operation name of the table.
const std::vector<std::string_view>& page_ops();
// True when the page may call the operation; false for names outside the table.
bool page_may_call(std::string_view page, std::string_view op);

// The page an internal-page tab shows: the label must be "btab-…" and the
// address one of the six pages on the own origin; else "forbidden".
Result<std::string> page_of_caller(std::string_view label, std::string_view address);

// Records as the pages get them: keys sorted by name.
json sorted_json(const ordered_json& j);
json settings_json(const Settings& s);

json settings_answer(Browser& b, bool is_private, const std::string& lists, bool default_browser);
json sites_answer(Browser& b);

// "history": newest first, `q` in any case, `limit` 200 by default, at most 2000.
std::size_t history_limit(const json& args);
json history_search(Browser& b, const json& args);
// "history_clear" and "history_delete"; the first also writes the file.
void history_clear(Browser& b, const json& args);
void history_delete(Browser& b, const json& args);
json top_sites(Browser& b);

json bookmarks_answer(Browser& b);
// Bookmark changes on a tree. `changed` false: nothing to save or push.
struct TreeChange {
  bool changed = false;
  std::optional<std::string> error;
};
TreeChange bookmark_add(BookmarkTree& tree, const json& args);
TreeChange bookmark_edit(BookmarkTree& tree, const json& args);
TreeChange bookmark_move(BookmarkTree& tree, const json& args);
TreeChange bookmark_remove(BookmarkTree& tree, const json& args);
// One of the four by name on the browser's tree; saves the file when changed.
TreeChange change_bookmarks(Browser& b, std::string_view op, const json& args);

json downloads_answer(Browser& b);
std::optional<Download> find_download(Browser& b, const std::string& id);
void remove_download_record(Browser& b, const std::string& id);
// A failed download of a web address.
bool may_retry(const Download& d);

// "clear_data" for history and downloads ("history", "downloads", "all").
void clear_lists(Browser& b, std::string_view what);

// The browser settings update under the settings lock. What the caller
// must do besides: hand a changed language on, enable start at login.
struct SettingsOutcome {
  std::optional<std::string> language;
  bool enable_login = false;
};
SettingsOutcome apply_settings_changes(Settings& s, const json& args, std::uint64_t now);
SettingsOutcome update_settings_record(Browser& b, const json& args);
// The per-site update; the site key when one was given and changed.
std::optional<std::string> apply_site_changes(SiteMap& sites, const json& args);
std::optional<std::string> update_site_record(Browser& b, const json& args);

// The "newtab" answer from the two fetches (either may have failed).
json newtab_answer(bool is_private, const Settings& s, const Result<json>& hero, const Result<json>& today,
                   std::string_view service_origin);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The browser's files written one at a time, so that an older copy of a
// record never lands after a newer one.
void save_in_order(Browser& b, void (*save)(Browser&));

}  // namespace vb::browser
