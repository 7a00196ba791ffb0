#pragma once
// The text of the browser files and their strict reading. Writers give the
// exact form on disk: pretty JSON (two-space indent, raw UTF-8, no final
// newline) with each file's own key order, or compact JSON for the history.
// Readers refuse the whole text on a duplicate key, a value of the wrong
// type or a number out of its field's range; unknown keys are ignored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_records.h"
#include "browser/browser_window.h"
#include "platform/json_strict.h"
#include "platform/result.h"

namespace vb::browser {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSitesFile = "sites.json";
inline constexpr std::string_view kBookmarksFile = "bookmarks.json";
inline constexpr std::string_view kDownloadsFile = "downloads.json";
inline constexpr std::string_view kSessionFile = "session.json";
inline constexpr std::string_view kHistoryFile = "history.bin";

// Folders nested deeper than this make a bookmark file unreadable; every
// walk of the tree recurses, and a hostile file must not exhaust the stack.
inline constexpr int kMaxBookmarkDepth = 100;

// Levels of arrays and objects each file may hold: its own shape, plus a
// few for members this version does not know (ignored, but still read). A
// text nested deeper is refused before it is parsed, so no deep value is
// ever built (and then copied or freed recursively).
inline constexpr std::size_t kUnknownMemberNesting = 8;
inline constexpr std::size_t kSettingsNesting = 1 + kUnknownMemberNesting;
inline constexpr std::size_t kSitesNesting = 3 + kUnknownMemberNesting;  // map, site, perms
// list, node, children, node, …
inline constexpr std::size_t kBookmarksNesting = 2 * kMaxBookmarkDepth + 1 + kUnknownMemberNesting;
inline constexpr std::size_t kListNesting = 2 + kUnknownMemberNesting;  // downloads and visits
// session, windows, window, tabs, tab
inline constexpr std::size_t kSessionNesting = 5 + kUnknownMemberNesting;

// Whether no array or object in the JSON text lies deeper than `levels`;
// one pass over the bytes, brackets inside strings not counted. Says
// nothing else about the text.
bool json_nesting_within(std::string_view text, std::size_t levels);

// Records as JSON objects in their file key order. Sorting for command
// answers is a conversion to `json`.
ordered_json settings_to_json(const Settings& s);
ordered_json site_to_json(const Site& s);
ordered_json bookmark_to_json(const Bookmark& b);
ordered_json download_to_json(const Download& d);
ordered_json visit_to_json(const Visit& v);

std::string settings_file_text(const Settings& s);
std::string sites_file_text(const SiteMap& sites);
std::string bookmarks_file_text(const BookmarkTree& tree);
// Downloads of private windows are left out.
std::string downloads_file_text(const std::vector<Download>& downloads);
std::string history_file_json(const std::vector<Visit>& history);
// The same into `out`, whose capacity is reused.
void history_file_json(const std::vector<Visit>& history, std::string& out);
// Nothing when no window is normal and has a tab.
std::optional<std::string> session_file_text(const std::map<std::string, BrowserWindow>& windows,
                                             std::uint64_t saved_ms);

Result<Settings> parse_settings(std::string_view text);
Result<SiteMap> parse_sites(std::string_view text);
// An empty list reads as such; the loader puts the default tree in its place.
Result<BookmarkTree> parse_bookmarks(std::string_view text);
// States as stored; the loader turns "progress" into "failed".
Result<std::vector<Download>> parse_downloads(std::string_view text);
Result<std::vector<Visit>> parse_history(std::string_view text);

// Stable sort of saved session windows by "n"; a missing or non-natural
// "n" counts as 0.
void sort_session_windows(std::vector<json>& windows);

}  // namespace vb::browser
