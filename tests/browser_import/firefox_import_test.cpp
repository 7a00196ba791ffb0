// Firefox import: a real profile after a clean quit and while running,
// choice of the profile, the session file and the failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "browser_import/import.h"
#include "import_test_support.h"

namespace vb::browser_import {


namespace {

using testing::fixture;
using testing::ImportTest;
using testing::link_to;
using testing::write_file;
namespace fs = std::filesystem;

using FirefoxImportTest = ImportTest;

// Newest first, in milliseconds since 1970. The clean, parallel and running-browser tests all
// expect this same list. Addresses that differ only in utm or gclid parameters stay separate
// entries.
const std::vector<ImportedVisit> kFixtureHistory = {
    {"http://127.0.0.1:8765/p2.html?utm_medium=x", "Page 2", 1, 1797476891502},
    {"http://127.0.0.1:8765/p1.html", "Page 1", 1, 1797476891477},
    {"http://127.0.0.1:8765/p3.html?gclid=zz", "Page 3", 1, 1797476753902},
    {"http://127.0.0.1:8765/p2.html", "Page 2", 1, 1797476696474},
    {"http://127.0.0.1:8765/p1.html?utm_source=a", "Page 1", 1, 1797476696472},
    {"http://127.0.0.1:8765/p3.html", "Page 3", 1, 1797476696401},
};

// Sets access and modification time alike, down to the nanosecond. With flags 0 a symbolic link is
// followed, so calling this on a linked fixture would change the fixture itself. A failed ASSERT
// leaves only this helper, not the test that called it.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST_F(FirefoxImportTest, ImportsARealProfileWithoutItsTags) {
  const fs::path p = home_ / ".mozilla/firefox/abcd1234.default-esr";
  link_to(fixture("firefox/places.sqlite"), p / "places.sqlite");
  link_to(fixture("firefox/recovery.jsonlz4"), p / "sessionstore-backups/recovery.jsonlz4");

  auto data = import_browser("firefox", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->kind, "firefox");
  // The address tagged "recipes" and "todo" is bookmarked once, in Work.
  EXPECT_EQ(data->bookmarks,
            (std::vector<ImportedBookmark>{
                {"Mozilla Firefox", "Get Help", "https://support.mozilla.org/products/firefox"},
                {"Mozilla Firefox", "Customize Firefox",
                 "https://support.mozilla.org/kb/customize-firefox-controls-buttons-and-toolbars?"
                 "utm_source=firefox-browser&utm_medium=default-bookmarks&utm_campaign=customize"},
                {"Mozilla Firefox", "Get Involved", "https://www.mozilla.org/contribute/"},
                {"Mozilla Firefox", "About Us", "https://www.mozilla.org/about/"},
                {"Work", "Page one", "http://127.0.0.1:8765/p1.html"},
                {"Deep", "Page 2", "http://127.0.0.1:8765/p2.html"},
                {"toolbar", "A & B", "https://example.org/tb?a=1&b=2"},
            }));
  EXPECT_EQ(data->history, kFixtureHistory);
  // Two open tabs; the closed ones kept in the file stay out.
  EXPECT_EQ(data->tabs, (std::vector<std::string>{"http://127.0.0.1:8765/p1.html",
                                                  "http://127.0.0.1:8765/p2.html?utm_medium=x"}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FirefoxImportTest, SeveralImportsRunAtOnce) {
  const fs::path p = home_ / ".mozilla/firefox/abcd1234.default-esr";
  link_to(fixture("firefox/places.sqlite"), p / "places.sqlite");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // All threads read the same profile and share one TMPDIR, so imports that used a common
  // temporary name would overwrite or delete each other's copies.
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // Threads count their successes instead of asserting, and the total is checked after they
      // are joined. leftovers() has to wait for the join too, as copies exist while imports run.
      auto data = import_browser("firefox", home_);
      if (data.ok() && data->history == kFixtureHistory) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FirefoxImportTest, RunningBrowserIsReadWithItsWriteAheadLog) {
  const fs::path p = home_ / ".mozilla/firefox/run.default";
  link_to(fixture("firefox/running/places.sqlite"), p / "places.sqlite");
  // The log is linked under the database's name plus "-wal", the name by which SQLite looks for
  // it.
  link_to(fixture("firefox/running/places.sqlite-wal"), p / "places.sqlite-wal");
  auto data = import_browser("firefox", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  // The main file alone knows 4 visited pages; the log adds the rest.
  EXPECT_EQ(data->history, kFixtureHistory);
  // As many bookmarks as in the profile after a clean quit.
  EXPECT_EQ(data->bookmarks.size(), 7u);
  EXPECT_TRUE(data->tabs.empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FirefoxImportTest, SessionOfACleanQuitIsAtTheProfileRoot) {
  const fs::path p = home_ / ".mozilla/firefox/q.default";
  link_to(fixture("firefox/places.sqlite"), p / "places.sqlite");
  // The same session data as in the running case, but at the place used when sessionstore-backups
  // holds no recovery file.
  link_to(fixture("firefox/recovery.jsonlz4"), p / "sessionstore.jsonlz4");
  auto data = import_browser("firefox", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->tabs.size(), 2u);

  // A damaged recovery file is no reason to fail the import.
  auto bytes = testing::fs::file_size(fixture("firefox/recovery.jsonlz4"));
  // Half of the file keeps its beginning intact, so the damage shows up while unpacking rather
  // than at the first bytes.
  std::string truncated(static_cast<size_t>(bytes / 2), '\0');
  {
    std::ifstream f(fixture("firefox/recovery.jsonlz4"), std::ios::binary);
    f.read(truncated.data(), static_cast<std::streamsize>(truncated.size()));
  }
  write_file(p / "sessionstore-backups/recovery.jsonlz4", truncated);
  auto damaged = import_browser("firefox", home_);
  ASSERT_TRUE(damaged.ok()) << damaged.error();
  // The good sessionstore.jsonlz4 is still at the profile root, yet no tabs come back: a recovery
  // file that exists is chosen even when damaged, with no falling back. History is unaffected.
  EXPECT_TRUE(damaged->tabs.empty());
  EXPECT_EQ(damaged->history.size(), 6u);
}

TEST_F(FirefoxImportTest, NewestProfileByPlacesModificationTime) {
  const fs::path root = home_ / ".mozilla/firefox";
  for (const char* name : {"old", "new", "same-second"}) {
    fs::create_directories(root / name);
    // Real copies are needed here, since links would all lead to one file with one modification
    // time.
    fs::copy_file(fixture("firefox/places.sqlite"), root / name / "places.sqlite");
  }
  // Neither a directory without places.sqlite nor a plain file beside the profiles may be taken
  // for a profile, though both are made last.
  fs::create_directories(root / "no-places");
  write_file(root / "profiles.ini", "[General]\n");
  set_mtime(root / "old" / "places.sqlite", 1700000000, 0);
  set_mtime(root / "same-second" / "places.sqlite", 1800000000, 1);
  // Newer than "same-second" by one nanosecond, so comparing whole seconds would leave a tie.
  set_mtime(root / "new" / "places.sqlite", 1800000000, 2);
  const fs::path tabs = "sessionstore-backups/recovery.jsonlz4";
  link_to(fixture("firefox/recovery.jsonlz4"), root / "new" / tabs);
  auto data = import_browser("firefox", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->tabs.size(), 2u);  // only the newest profile has tabs
}

TEST_F(FirefoxImportTest, FailuresAreReportedAndLeaveNothing) {
  auto none = import_browser("firefox", home_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Firefox profile not found");

  // A profile directory without places.sqlite gives the same error as no Firefox directory at all.
  fs::create_directories(home_ / ".mozilla/firefox/empty.default");
  auto empty = import_browser("firefox", home_);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Firefox profile not found");

  const fs::path places = home_ / ".mozilla/firefox/bad.default/places.sqlite";
  write_file(places, std::string(4096, 'x'));
  auto garbage = import_browser("firefox", home_);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "file is not a database");
  EXPECT_TRUE(leftovers().empty());

  ::chmod(places.c_str(), 0);
  // Permission bits do not stop root, so the case is skipped when the file can still be read with
  // mode 0.
  if (::access(places.c_str(), R_OK) != 0) {  // root reads everything
    auto unreadable = import_browser("firefox", home_);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), places.string() + ": Permission denied");
  }
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace vb::browser_import
