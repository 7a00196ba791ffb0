// Import of a large Chromium profile (100,000 visits, 10,000 bookmarks),
// timed against the sqlite3 command line running the same history query on
// the same database copy in the same run. Goal: a ratio of at most 1.5.
//
//   bench_import [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_import/db_copy.h"
#include "browser_import/import.h"

// Handed to posix_spawnp below, so the sqlite3 child inherits this process's environment,
// including the TMPDIR that main sets.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vb::browser_import::copy_db_to_temp;
using vb::browser_import::import_browser;

constexpr int kVisits = 100000;
constexpr int kUrls = 100000;
// Keep this a multiple of 100: make_bookmarks spreads it over 100 folders with integer division,
// so 10,050 would still write only 10,000.
constexpr int kBookmarks = 10000;
// make_history hides every fiftieth url, so 98,000 of the 100,000 rows pass the filter and the
// limit cuts them to 20,000. The schema has no index on last_visit_time, so each run has to sort.
constexpr const char* kHistoryQuery =
    "SELECT url, title, visit_count, last_visit_time FROM urls WHERE hidden = 0 "
    "ORDER BY last_visit_time DESC LIMIT 20000";

// Chromium's own tables, as its History file declares them.
constexpr const char* kSchema = R"(
CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,title LONGVARCHAR,visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT NULL,last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT,url INTEGER NOT NULL,visit_time INTEGER NOT NULL,from_visit INTEGER,external_referrer_url TEXT,transition INTEGER DEFAULT 0 NOT NULL,segment_id INTEGER,visit_duration INTEGER DEFAULT 0 NOT NULL,incremented_omnibox_typed_score BOOLEAN DEFAULT FALSE NOT NULL,opener_visit INTEGER,originator_cache_guid TEXT,originator_visit_id INTEGER,originator_from_visit INTEGER,originator_opener_visit INTEGER,is_known_to_sync BOOLEAN DEFAULT FALSE NOT NULL,consider_for_ntp_most_visited BOOLEAN DEFAULT FALSE NOT NULL,visited_link_id INTEGER DEFAULT 0 NOT NULL,app_id TEXT);
CREATE INDEX visits_url_index ON visits (url);
CREATE INDEX visits_from_index ON visits (from_visit);
CREATE INDEX visits_time_index ON visits (visit_time);
CREATE INDEX visits_originator_id_index ON visits (originator_visit_id);
CREATE INDEX urls_url_index ON urls (url);
)";

// On failure SQLite allocates the message, which has to go back through sqlite3_free; it can also
// stay null, hence the "?".
bool exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", msg ? msg : "?");
  sqlite3_free(msg);
  return false;
}

// Fills both tables inside one transaction, since a commit per insert would make 200,000 rows very
// slow. The first failure turns `ok` false, which skips the remaining steps up to the cleanup;
// closing without the COMMIT then rolls the rows back.
bool make_history(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = exec(db, kSchema) && exec(db, "BEGIN");
  sqlite3_stmt* url = nullptr;
  sqlite3_stmt* visit = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db, "INSERT INTO urls(url,title,visit_count,last_visit_time,hidden) VALUES(?,?,?,?,?)",
                          -1, &url, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO visits(url,visit_time,transition) VALUES(?,?,?)", -1, &visit,
                          nullptr) == SQLITE_OK;
  // Chromium time: microseconds since 1601; spread over a year of browsing.
  const long long base = 13400000000000000LL;
  // A fixed seed gives the same rows on every run, so timings can be compared. The unsigned
  // arithmetic wraps by definition, and adding or reordering calls to `next` changes all later
  // values.
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; ok && i < kUrls; ++i) {
    // The index in the path keeps each url unique while the hosts repeat: i = 1000 gives
    // site3.example/page/1000.
    std::string u = "https://site" + std::to_string(i % 997) + ".example/page/" + std::to_string(i) +
                     "?q=" + std::to_string(next() % 100000);
    std::string t = "Page " + std::to_string(i) + " of a site that has a longish title";
    sqlite3_bind_text(url, 1, u.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(url, 2, t.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(url, 3, 1);
    // The offset is in whole seconds below 365 days, widened before it is multiplied into
    // microseconds because the product does not fit in 32 bits.
    sqlite3_bind_int64(url, 4, base + static_cast<long long>(next() % 31536000) * 1000000LL);
    sqlite3_bind_int(url, 5, i % 50 == 0 ? 1 : 0);
    ok = sqlite3_step(url) == SQLITE_DONE;
    // A stepped statement must be reset before it can be bound again; the next round then
    // overwrites all five bindings.
    sqlite3_reset(url);
  }
  for (int i = 0; ok && i < kVisits; ++i) {
    // Row ids in the fresh urls table start at 1, so 1 + (0..99999) always names an existing url.
    // Some urls get several visits and others none, while visit_count stays 1 throughout.
    sqlite3_bind_int(visit, 1, 1 + static_cast<int>(next() % kUrls));
    sqlite3_bind_int64(visit, 2, base + static_cast<long long>(next() % 31536000) * 1000000LL);
    sqlite3_bind_int(visit, 3, 805306368);
    ok = sqlite3_step(visit) == SQLITE_DONE;
    sqlite3_reset(visit);
  }
  // Statements are finalized before the close, because sqlite3_close refuses a connection that
  // still has some. A statement that was never prepared is null, which finalize accepts.
  sqlite3_finalize(url);
  sqlite3_finalize(visit);
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

bool make_bookmarks(const fs::path& path) {
  using nlohmann::json;
  auto folder = [](const std::string& name) {
    return json{{"type", "folder"}, {"name", name}, {"children", json::array()}};
  };
  json bar = folder("Bookmarks bar"), other = folder("Other bookmarks");
  // Even folders go to the bar and odd ones to the other root, 50 folders or 5,000 bookmarks each.
  // Each folder is filled before it is moved into its parent.
  for (int f = 0; f < 100; ++f) {
    json sub = folder("Folder " + std::to_string(f));
    for (int i = 0; i < kBookmarks / 100; ++i) {
      // Numbers run on across folders, so f = 3, i = 7 gives 307. Below 10,000, adding it to the
      // guid's base keeps the last group at twelve digits.
      int n = f * (kBookmarks / 100) + i;
      sub["children"].push_back({{"type", "url"},
                                 {"name", "Bookmark " + std::to_string(n)},
                                 {"url", "https://bookmarks" + std::to_string(n % 313) +
                                             ".example/path/" + std::to_string(n)},
                                 {"date_added", "13400000000000000"},
                                 {"guid", "00000000-0000-4000-8000-" + std::to_string(100000000000 + n)}});
    }
    (f % 2 ? other : bar)["children"].push_back(std::move(sub));
  }
  // `bar` and `other` are copied into the document here, so they must be complete by now.
  json doc = {{"roots", {{"bookmark_bar", bar}, {"other", other}, {"synced", folder("Mobile")}}},
              {"version", 1}};
  std::ofstream out(path);
  out << doc.dump(3);
  return static_cast<bool>(out);
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One run of the sqlite3 command line with the query, its rows to /dev/null.
bool run_sqlite3(const fs::path& db) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Keeps the path's characters alive until the spawn has read argv.
  std::string path = db.string();
  const char* argv[] = {"sqlite3", "-readonly", path.c_str(), kHistoryQuery, nullptr};
  pid_t pid = 0;
  // Looks sqlite3 up on PATH and returns the error number itself, so zero means the child was
  // started.
  int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as a failure, just like a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sorts its own copy, so the caller's order stays. The vector must not be empty; with an even
// count the upper middle value is taken, such as the third of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1, so at least one round runs.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char templ[] = "/tmp/vb-bench-import-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = templ;
  const fs::path home = root / "home";
  const fs::path profile = home / ".config/google-chrome/Default";
  fs::create_directories(profile);
  // Set before the first copy or import, so that whatever either places under TMPDIR falls beneath
  // `root` and goes with it at the end.
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  int status = 0;

  auto t0 = Clock::now();
  if (!make_history(profile / "History") || !make_bookmarks(profile / "Bookmarks")) {
    std::fprintf(stderr, "cannot make the profile\n");
    fs::remove_all(root);
    return 1;
  }
  std::printf("profile: %d urls, %d visits, %d bookmarks (made in %.2f s)\n", kUrls, kVisits,
              kBookmarks, seconds_since(t0));

  std::vector<double> ours, cli;
  std::size_t visits = 0, bookmarks = 0;
  {
    // Copied once, outside both timers, while each import is timed with its own copying included.
    // The enclosing block ends the copy's life before `root` is removed.
    auto copy = copy_db_to_temp(profile / "History");
    if (!copy) {
      std::fprintf(stderr, "%s\n", copy.error().c_str());
      fs::remove_all(root);
      return 1;
    }
    for (int r = 0; r < rounds; ++r) {
      // Interleaved, so both see the same state of the page cache.
      t0 = Clock::now();
      auto data = import_browser("chrome", home);
      ours.push_back(seconds_since(t0));
      if (!data) {
        std::fprintf(stderr, "import: %s\n", data.error().c_str());
        status = 1;
        break;
      }
      visits = data->history.size();
      bookmarks = data->bookmarks.size();

      // The clock restarts here, so the second figure covers starting the process, the query and
      // waiting for its exit.
      t0 = Clock::now();
      if (!run_sqlite3(copy->db())) {
        std::fprintf(stderr, "the sqlite3 command line did not run the query\n");
        status = 1;
        break;
      }
      cli.push_back(seconds_since(t0));
    }
  }
  // With status 0 every round finished, so both vectors hold `rounds` values and neither median
  // sees an empty one.
  if (status == 0) {
    double a = median(ours), b = median(cli);
    std::printf("import (copy, bookmarks, history, tabs): %.1f ms median of %d; %zu visits, %zu bookmarks\n",
                a * 1000, rounds, visits, bookmarks);
    std::printf("sqlite3 command line, history query:    %.1f ms median of %d\n", b * 1000, rounds);
    // For example, 150 ms against 100 ms prints 1.50. The goal is only printed: a higher ratio
    // leaves the exit status at 0.
    std::printf("ratio %.2f (goal <= 1.5)\n", a / b);
  }
  fs::remove_all(root);
  return status;
}
