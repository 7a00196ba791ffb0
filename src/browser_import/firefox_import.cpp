/*
 * Imports bookmarks, history and open tabs from the Firefox profile whose "places.sqlite" was
 * modified last. import_firefox picks the profile, copies that database once and runs both queries
 * on the same copy, then reads the session file. Having no profile, or a failure in the copy or
 * either query, ends the import with an error; a session file that cannot be read only leaves the
 * tabs empty.
 */
#include "browser_import/firefox_import.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "browser_import/db_copy.h"
#include "browser_import/firefox_session.h"
#include "browser_import/import_files.h"
#include "browser_import/sqlite_reader.h"

namespace vb::browser_import {
namespace fs = std::filesystem;

namespace {

// Tag folders live under the tags root and hold one row per tagged address:
// those rows are labels, not bookmarks.
constexpr const char* kBookmarkQuery =
    "SELECT IFNULL(f.title,''), IFNULL(b.title, p.title), p.url FROM moz_bookmarks b "
    "JOIN moz_places p ON p.id = b.fk LEFT JOIN moz_bookmarks f ON f.id = b.parent "
    "WHERE b.type = 1 AND p.url LIKE 'http%' "
    "AND IFNULL(f.parent, -1) NOT IN (SELECT id FROM moz_bookmarks WHERE guid = 'tags________') "
    "LIMIT 20000";

// The table also holds addresses without a visit, such as ones that were only bookmarked; the
// count test leaves them out. firefox_visit_row relies on this column order.
constexpr const char* kFirefoxHistoryQuery =
    "SELECT url, IFNULL(title,''), visit_count, IFNULL(last_visit_date,0) FROM moz_places "
    "WHERE visit_count > 0 AND url LIKE 'http%' ORDER BY last_visit_date DESC LIMIT 20000";

std::vector<std::string> read_firefox_open_tabs(const fs::path& profile) {
  // The recovery file exists while Firefox runs; after a clean quit the
  // session is in "sessionstore.jsonlz4" instead, in the same format.
  fs::path recovery = profile / "sessionstore-backups" / "recovery.jsonlz4";
  // Chosen by existence alone: if the recovery file is there but cannot be read, the other file is
  // not tried.
  fs::path file = path_exists(recovery) ? recovery : profile / "sessionstore.jsonlz4";
  auto bytes = read_whole_file(file);
  if (!bytes) return {};
  return read_firefox_session(*bytes);
}

}  // namespace

std::optional<fs::path> firefox_profile_dir(const fs::path& home) {
  fs::path root = home / ".mozilla" / "firefox";
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return std::nullopt;
  std::optional<fs::path> best;
  struct timespec best_time {};
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    fs::path profile = root / entry->d_name;
    struct stat st {};
    // This also passes over entries that are not profiles, such as the plain file "profiles.ini".
    if (::stat((profile / "places.sqlite").c_str(), &st) != 0) continue;
    const struct timespec& t = st.st_mtim;
    // Seconds decide and nanoseconds only break a tie: 101 s 5 ns beats 100 s 900 ns. On equal
    // times the profile found first stays.
    if (!best || t.tv_sec > best_time.tv_sec ||
        (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec)) {
      best = profile;
      best_time = t;
    }
  }
  ::closedir(dir);
  return best;
}

std::optional<ImportedBookmark> firefox_bookmark_row(sqlite3_stmt* row) {
  auto folder = column_text(row, 0);
  auto url = column_text(row, 2);
  if (!folder || !url) return std::nullopt;
  std::string title;
  // NULL is a valid value here, when neither the bookmark nor its page has a title. Any other
  // value that column_text cannot deliver drops the row.
  if (sqlite3_column_type(row, 1) != SQLITE_NULL) {
    auto t = column_text(row, 1);
    if (!t) return std::nullopt;
    title = std::move(*t);
  }
  // The address stands in for a missing title. It is copied, not moved, because the return below
  // still needs it.
  if (title.empty()) title = *url;
  return ImportedBookmark{std::move(*folder), std::move(title), std::move(*url)};
}

std::optional<ImportedVisit> firefox_visit_row(sqlite3_stmt* row) {
  auto url = column_text(row, 0);
  auto title = column_text(row, 1);
  auto visits = column_int(row, 2);
  auto last = column_int(row, 3);
  // The query turns a NULL title or date into '' or 0, so such rows pass this test and a missing
  // date arrives as 0.
  if (!url || !title || !visits || !last) return std::nullopt;
  // Firefox counts microseconds from 1970, so dividing is enough and no epoch shift is needed:
  // 1700000000123456 becomes 1700000000123.
  return ImportedVisit{std::move(*url), std::move(*title),
                       static_cast<std::int32_t>(static_cast<std::uint32_t>(*visits)), *last / 1000};
}

Result<ImportData> import_firefox(const fs::path& home) {
  auto profile = firefox_profile_dir(home);
  if (!profile) return err("Firefox profile not found");
  ImportData data;
  data.kind = "firefox";
  {
    // The inner block closes the database and then removes the copy, in that order, before the
    // tabs are read. Both queries see the same state of the file even if Firefox writes to its own
    // meanwhile.
    auto copy = copy_db_to_temp(*profile / "places.sqlite");
    if (!copy) return err(copy.error());
    auto db = ReadOnlyDb::open(*copy);
    if (!db) return err(db.error());
    auto st = db->for_each_row(kBookmarkQuery, [&](sqlite3_stmt* row) {
      // A row that does not decode is skipped and the query goes on.
      if (auto b = firefox_bookmark_row(row)) data.bookmarks.push_back(std::move(*b));
    });
    if (!st) return err(st.error());
    st = db->for_each_row(kFirefoxHistoryQuery, [&](sqlite3_stmt* row) {
      if (auto v = firefox_visit_row(row)) data.history.push_back(std::move(*v));
    });
    if (!st) return err(st.error());
  }
  data.tabs = read_firefox_open_tabs(*profile);
  return data;
}

}  // namespace vb::browser_import
