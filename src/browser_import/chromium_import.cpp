/*
 * Gathers the bookmarks, history and open tabs of one Chromium-family profile into a single
 * ImportData. import_chromium_profile runs three readers in turn: bookmarks come from a JSON file,
 * history from a temporary copy of the SQLite database, tabs from one session file. A missing
 * source leaves its part empty. Bookmarks refused by their reader, or a failure to copy, open or
 * query the history, end the whole import, and what was gathered before is dropped.
 */
#include "browser_import/chromium_import.h"

#include <dirent.h>

#include "browser_import/chromium_bookmarks.h"
#include "browser_import/chromium_session.h"
#include "browser_import/db_copy.h"
#include "browser_import/import_files.h"
#include "browser_import/sqlite_reader.h"

namespace vb::browser_import {
namespace fs = std::filesystem;

namespace {

// Chromium counts microseconds from 1601-01-01; this is 1970 in milliseconds.
constexpr std::int64_t kWindowsEpochOffsetMs = 11644473600000;

// chromium_visit_row reads these columns by position, so their order must match it. Newest first
// means the limit cuts off the oldest visits.
constexpr const char* kChromiumHistoryQuery =
    "SELECT url, title, visit_count, last_visit_time FROM urls WHERE hidden = 0 "
    "ORDER BY last_visit_time DESC LIMIT 20000";

Result<std::vector<ImportedBookmark>> read_bookmarks(const fs::path& profile) {
  auto text = read_whole_file(profile / "Bookmarks");
  if (!text) return std::vector<ImportedBookmark>{};
  return read_chromium_bookmarks(std::move(*text));
}

Status read_history(const fs::path& profile, std::vector<ImportedVisit>& out) {
  fs::path source = profile / "History";
  if (!path_exists(source)) return {};
  // Declared before `db` and so destroyed after it: the directory must outlive the database opened
  // in it.
  auto copy = copy_db_to_temp(source);
  if (!copy) return err(copy.error());
  auto db = ReadOnlyDb::open(*copy);
  if (!db) return err(db.error());
  return db->for_each_row(kChromiumHistoryQuery, [&](sqlite3_stmt* row) {
    auto visit = chromium_visit_row(row);
    if (visit && starts_with_http(visit->url)) out.push_back(std::move(*visit));
  });
}

std::vector<std::string> read_chromium_open_tabs(const fs::path& profile) {
  fs::path sessions = profile / "Sessions";
  DIR* dir = ::opendir(sessions.c_str());
  if (!dir) return {};
  std::optional<std::string> newest;
  while (const dirent* entry = ::readdir(dir)) {
    // File times play no part: the name greatest in byte order wins, so
    // "Session_13300000000000002" beats "Session_13300000000000001".
    std::string_view name(entry->d_name);
    if (name.substr(0, 8) != "Session_" || !is_valid_utf8(name)) continue;
    if (!newest || name > *newest) newest = std::string(name);
  }
  ::closedir(dir);
  if (!newest) return {};
  auto bytes = read_whole_file(sessions / *newest);
  if (!bytes) return {};
  return session_tab_urls(*bytes);
}

}  // namespace

std::optional<fs::path> chromium_profile_dir(std::string_view id, const fs::path& home) {
  const char* vendor = nullptr;
  if (id == "chrome") vendor = "google-chrome";
  else if (id == "edge") vendor = "microsoft-edge";
  else if (id == "brave") vendor = "BraveSoftware/Brave-Browser";
  else return std::nullopt;
  return home / ".config" / vendor / "Default";
}

std::optional<ImportedVisit> chromium_visit_row(sqlite3_stmt* row) {
  auto url = column_text(row, 0);
  auto visits = column_int(row, 2);
  auto last = column_int(row, 3);
  // The title is not required: a row without a readable one is kept with an empty title.
  if (!url || !visits || !last) return std::nullopt;
  ImportedVisit v;
  v.url = std::move(*url);
  v.title = column_text(row, 1).value_or("");
  v.visits = static_cast<std::int32_t>(static_cast<std::uint32_t>(*visits));
  // Microseconds become milliseconds before the shift to 1970: 13300000000000000 gives
  // 13300000000000, then 1655526400000.
  v.last = *last / 1000 - kWindowsEpochOffsetMs;
  return v;
}

Result<ImportData> import_chromium_profile(std::string_view kind, const fs::path& profile) {
  ImportData data;
  data.kind = std::string(kind);
  auto bookmarks = read_bookmarks(profile);
  if (!bookmarks) return err("Bookmarks: " + bookmarks.error());
  data.bookmarks = std::move(*bookmarks);
  if (auto st = read_history(profile, data.history); !st) return err(st.error());
  data.tabs = read_chromium_open_tabs(profile);
  return data;
}

}  // namespace vb::browser_import
