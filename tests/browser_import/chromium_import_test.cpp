// Chromium-family import: a real profile's files, the listing of sources,
// and the cases real files rarely show.
#include <gtest/gtest.h>

#include "browser_import/import.h"
#include "import_test_support.h"

namespace vb::browser_import {


namespace {

using testing::fixture;
using testing::ImportTest;
using testing::link_to;
using testing::make_db;
using testing::write_file;
namespace fs = std::filesystem;

// Lays out fake profiles under the test's private home, runs import_browser or list_import_sources
// on them and compares whole result lists, so order counts as much as content. Profiles are built
// from linked fixtures, hand-written JSON, SQL scripts or raw bytes, depending on how odd the
// input has to be. The checks on leftovers() rely on the base class pointing TMPDIR at a directory
// that starts empty.
class ChromiumImportTest : public ImportTest {
 protected:
  // The vendor part may itself hold a slash: "BraveSoftware/Brave-Browser" gives
  // .config/BraveSoftware/Brave-Browser/Default below the home. The path is only computed; the
  // helpers that write or link files create the directories.
  fs::path profile(const char* vendor = "google-chrome") {
    return home_ / ".config" / vendor / "Default";
  }
};

// visit_count and last_visit_time are NOT NULL, but SQLite does not enforce column types, so
// HistoryRowRules can still store text as a count. url and title accept NULL, which that test uses
// too.
constexpr const char* kHistorySchema =
    "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR,"
    " visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL,"
    " last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);";

TEST_F(ChromiumImportTest, ImportsARealProfile) {
  const fs::path p = profile();
  // Fixtures are linked rather than copied, so the import has to follow symbolic links, for the
  // Sessions directory as well as for plain files.
  link_to(fixture("chromium/Bookmarks"), p / "Bookmarks");
  link_to(fixture("chromium/History"), p / "History");
  link_to(fixture("chromium/Sessions"), p / "Sessions");

  auto data = import_browser("chrome", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->kind, "chrome");
  // The folder is the whole path from the root's own name down, joined with "/". Non-web addresses
  // such as javascript: and ftp: are kept among bookmarks, while HistoryRowRules expects ftp: to
  // be dropped from history.
  EXPECT_EQ(data->bookmarks, (std::vector<ImportedBookmark>{
                                 {"Bookmarks bar/Work", "Page one", "http://127.0.0.1:8765/p1.html"},
                                 {"Bookmarks bar/Work", "", "http://127.0.0.1:8765/p2.html"},
                                 {"Bookmarks bar", "A & B <x>", "https://example.org/?a=1&b=2"},
                                 {"Other bookmarks", "bookmarklet", "javascript:void(0)"},
                                 {"Other bookmarks", "ftp thing", "ftp://example.org/x"},
                             }));
  // Newest first, with times in milliseconds since 1970. The address with fbclid stays an entry of
  // its own beside the plain p1.html: the import does not strip tracking parameters or merge the
  // two.
  EXPECT_EQ(data->history, (std::vector<ImportedVisit>{
                               {"http://127.0.0.1:8765/p1.html", "Page 1", 1, 1797476666388},
                               {"http://127.0.0.1:8765/p3.html", "Page 3", 1, 1797476666330},
                               {"http://127.0.0.1:8765/p2.html", "Page 2", 1, 1797476666092},
                               {"http://127.0.0.1:8765/p1.html?fbclid=abc", "Page 1", 1, 1797476661808},
                           }));
  // Four tabs were opened and the one on p3 closed again.
  EXPECT_EQ(data->tabs, (std::vector<std::string>{"http://127.0.0.1:8765/p1.html?fbclid=abc",
                                                  "http://127.0.0.1:8765/p2.html",
                                                  "http://127.0.0.1:8765/p1.html"}));
  EXPECT_FALSE(data->note.has_value());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ChromiumImportTest, ListsSourcesByTheFilesTheyHave) {
  // Packs a source into one string, such as "edge=Microsoft Edge+", where the sign tells whether
  // it is available. A mismatch then prints readably and the order of the list is checked too.
  auto names = [](const std::vector<ImportSource>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.id + "=" + x.name + (x.available ? "+" : "-"));
    return out;
  };
  // Sources without any files are still listed, in a fixed order, and just marked unavailable.
  EXPECT_EQ(names(list_import_sources(home_)),
            (std::vector<std::string>{"chrome=Google Chrome-", "edge=Microsoft Edge-", "brave=Brave-",
                                      "firefox=Firefox-"}));
  // An empty History file is enough: availability depends on a file being there, not on its
  // content. Brave gets by with Bookmarks alone.
  write_file(profile("microsoft-edge") / "History", "");
  write_file(profile("BraveSoftware/Brave-Browser") / "Bookmarks", "{}");
  fs::create_directories(profile());  // an empty profile is not enough
  link_to(fixture("firefox/places.sqlite"), home_ / ".mozilla/firefox/x.default/places.sqlite");
  EXPECT_EQ(names(list_import_sources(home_)),
            (std::vector<std::string>{"chrome=Google Chrome-", "edge=Microsoft Edge+", "brave=Brave+",
                                      "firefox=Firefox+"}));
  // The keys come out alphabetically because nlohmann::json keeps objects in a sorted map, so the
  // exact text can be compared.
  EXPECT_EQ(nlohmann::json(list_import_sources(home_)[1]).dump(),
            R"({"available":true,"id":"edge","name":"Microsoft Edge"})");
}

TEST_F(ChromiumImportTest, WithoutHomeProfilesAreRelativeToTheWorkingDirectory) {
  write_file(profile("microsoft-edge") / "Bookmarks",
             R"({"roots":{"other":{"type":"folder","name":"O","children":[{"type":"url","url":"https://rel/"}]}}})");
  const char* old_home = ::getenv("HOME");
  // The value is copied before HOME is unset, since the pointer from getenv may not survive a
  // change to the environment.
  std::string saved_home = old_home ? old_home : "";
  const fs::path saved_cwd = fs::current_path();
  ::unsetenv("HOME");
  // Relative profile paths now resolve below the private home, where the Edge profile was written.
  fs::current_path(home_);
  EXPECT_EQ(import_home(), fs::path());
  auto sources = list_import_sources();
  auto data = import_browser("edge");
  // The working directory and HOME belong to the whole process, so both are restored before the
  // first ASSERT, which could leave the test early. It also moves the process out of the directory
  // that TearDown deletes.
  fs::current_path(saved_cwd);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  // Index 1 is Edge in the fixed order that ListsSourcesByTheFilesTheyHave checks.
  EXPECT_TRUE(sources[1].available);
  ASSERT_TRUE(data.ok()) << data.error();
  ASSERT_EQ(data->bookmarks.size(), 1u);
  EXPECT_EQ(data->bookmarks[0].url, "https://rel/");
}

TEST_F(ChromiumImportTest, AbsentProfileAndUnknownIds) {
  // A known Chromium browser without a profile imports successfully with nothing in it. Firefox
  // differs: there a missing profile is an error.
  for (const char* id : {"chrome", "edge", "brave"}) {
    auto data = import_browser(id, home_);
    ASSERT_TRUE(data.ok()) << id << ": " << data.error();
    EXPECT_EQ(data->kind, id);
    EXPECT_TRUE(data->bookmarks.empty() && data->history.empty() && data->tabs.empty());
  }
  // Ids are matched exactly, so "Chrome" with a capital is as unknown as the empty string.
  for (const char* id : {"opera", "", "Chrome", "html"}) {
    auto data = import_browser(id, home_);
    ASSERT_FALSE(data.ok()) << id;
    EXPECT_EQ(data.error(), "unknown browser");
  }
}

TEST_F(ChromiumImportTest, BookmarkTreeRules) {
  // The roots are written in the reverse of the expected order: results come as bookmark bar,
  // other, synced, whatever the order in the file.
  write_file(profile("BraveSoftware/Brave-Browser") / "Bookmarks", R"({"roots":{
    "synced":{"type":"folder","name":"Mobile","children":[{"type":"url","url":"https://m/"}]},
    "other":{"type":"folder","name":"Other","children":[
      {"type":"url","name":"","url":"https://empty-name/"},
      {"type":"url","name":7,"url":"https://numeric-name/"},
      {"type":"url","name":"no url"},
      {"type":"separator","name":"x","url":"https://sep/"},
      "not an object",
      {"type":"folder","children":[{"type":"url","name":"n","url":"https://unnamed-folder/"}]},
      {"type":"folder","name":"Flat","children":{"not":"an array"}}
    ]},
    "bookmark_bar":{"type":"folder","name":"Bar","children":[{"type":"url","url":"https://bar/"}]}
  }})");
  auto data = import_browser("brave", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  // A missing or non-text name is replaced by the address, but an empty one is kept as it is. A
  // folder without a name still adds an empty path step, hence "Other/". The entry without an
  // address, the separator, the bare string and the folder whose children are not an array yield
  // nothing and do not stop their siblings from being read.
  EXPECT_EQ(data->bookmarks, (std::vector<ImportedBookmark>{
                                 {"Bar", "https://bar/", "https://bar/"},
                                 {"Other", "", "https://empty-name/"},
                                 {"Other", "https://numeric-name/", "https://numeric-name/"},
                                 {"Other/", "n", "https://unnamed-folder/"},
                                 {"Mobile", "https://m/", "https://m/"},
                             }));
}

TEST_F(ChromiumImportTest, MembersInAnyOrderAndTheLastOfAName) {
  // The file is read as it streams past: a node's type may come after its
  // children, and a repeated name counts with its last value.
  write_file(profile() / "Bookmarks", R"({"roots":{"other":{"type":"url","url":"https://dropped/"}},
    "roots":{
    "bookmark_bar":{"children":[
        {"url":"https://late-type/","name":"Late","type":"url"},
        {"type":"folder","type":"url","url":"https://was-a-folder/"},
        {"type":"url","url":"https://first/","url":"https://second/","name":{"not":"text"}},
        {"type":"url","url":"https://no-name/","name":"x","name":null},
        {"type":"folder","name":"Kids","children":[{"type":"url","url":"https://gone/"}],"children":"none"},
        {"meta_info":{"children":[{"type":"url","url":"https://meta/"}]},"type":"separator"}
      ],"name":"Bar","type":"folder"},
    "other":[{"type":"url","url":"https://array-root/"}],
    "synced":{"type":"url","children":[{"type":"folder","name":"under a url","children":[]}],"url":"https://s/"}
  }})");
  auto data = import_browser("chrome", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  // The first "roots" is dropped whole because a second one follows. "Kids" loses the link already
  // read from its array once the later "children" turns out to be text, and the children inside
  // meta_info are not bookmarks. A root that is an array gives nothing, while a root that is
  // itself a link is kept with an empty folder and its own children are ignored.
  EXPECT_EQ(data->bookmarks, (std::vector<ImportedBookmark>{
                                 {"Bar", "Late", "https://late-type/"},
                                 {"Bar", "https://was-a-folder/", "https://was-a-folder/"},
                                 {"Bar", "https://second/", "https://second/"},
                                 {"Bar", "https://no-name/", "https://no-name/"},
                                 {"", "https://s/", "https://s/"},
                             }));
}

// `depth` folders named "f", one inside the other, the deepest holding one
// link, on the bookmarks bar.
std::string nested_bookmarks(int depth) {
  // The outermost "f" takes the place of the bookmarks bar root, so depth counts the root as well.
  // With depth 2 the link ends up in folder "f/f".
  std::string text = R"({"roots":{"bookmark_bar":)";
  for (int i = 0; i < depth; ++i) text += R"({"type":"folder","name":"f","children":[)";
  text += R"({"type":"url","name":"deep","url":"https://deep/"})";
  for (int i = 0; i < depth; ++i) text += "]}";
  return text + "}}";
}

TEST_F(ChromiumImportTest, DeeplyNestedFoldersAreRefusedWithAClearError) {
  // 30,000 nested folders overflowed the stack of a recursive walk.
  write_file(profile() / "Bookmarks", nested_bookmarks(30000));
  auto deep = import_browser("chrome", home_);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "Bookmarks: the bookmarks are nested more than 100 folders deep");

  fs::remove(profile() / "Bookmarks");
  // 101 is the smallest depth that must fail and 100 the largest that must pass; together they pin
  // the limit exactly.
  write_file(profile() / "Bookmarks", nested_bookmarks(101));
  EXPECT_FALSE(import_browser("chrome", home_).ok());

  fs::remove(profile() / "Bookmarks");
  write_file(profile() / "Bookmarks", nested_bookmarks(100));
  auto limit = import_browser("chrome", home_);
  ASSERT_TRUE(limit.ok()) << limit.error();
  // One "f" plus 99 times "/f" makes the 100 folder names of the deepest allowed path.
  std::string path = "f";
  for (int i = 1; i < 100; ++i) path += "/f";
  EXPECT_EQ(limit->bookmarks, (std::vector<ImportedBookmark>{{path, "deep", "https://deep/"}}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ChromiumImportTest, UnreadableFilesLeaveTheirPartEmpty) {
  // The JSON breaks off in the middle, the session file has no valid header and the history table
  // has no rows. Damage to bookmarks or sessions empties that part and the import still succeeds;
  // a damaged History fails it, as a later test shows.
  write_file(profile() / "Bookmarks", "{\"roots\": {");
  write_file(profile() / "Sessions" / "Session_1", "garbage");
  make_db(profile() / "History", kHistorySchema);
  auto data = import_browser("chrome", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_TRUE(data->bookmarks.empty() && data->history.empty() && data->tabs.empty());
}

TEST_F(ChromiumImportTest, HistoryRowRules) {
  // Times are microseconds since 1601, and 11644473600000000 is the start of 1970. The last digits
  // therefore give the offset from it: 1999 microseconds must become 1 ms and 2000 must become 2
  // ms.
  make_db(profile() / "History", (std::string(kHistorySchema) + R"(
    INSERT INTO urls(url, title, visit_count, last_visit_time, hidden) VALUES
      ('https://epoch/', 'Epoch', 2, 11644473600000000, 0),
      ('https://hidden/', 'Hidden', 1, 11644473600000001, 1),
      ('ftp://ftp/', 'Ftp', 1, 11644473600000002, 0),
      ('HTTPS://upper/', 'Upper', 1, 11644473600000003, 0),
      ('https://null-title/', NULL, 1, 11644473600001999, 0),
      ('https://blob-title/', x'41', 1, 11644473600002000, 0),
      ('https://text-count/', 'T', 'many', 11644473600003000, 0),
      ('https://big-count/', 'B', 4294967298, 11644473600004000, 0),
      ('https://before-1970/', 'Old', 1, 11644473599998999, 0),
      (NULL, 'No url', 1, 11644473600005000, 0);
  )").c_str());
  auto data = import_browser("chrome", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  // Newest first. 4294967298 is 2^32 + 2, so the count is cut to its low 32 bits, 2. The row
  // before 1970 lies 1001 microseconds early and rounds down to -2, where dividing the difference
  // with truncation would give -1. NULL and blob titles become empty text. Hidden rows, a NULL
  // address, a count that is text, ftp: and the upper-case "HTTPS:" are left out.
  EXPECT_EQ(data->history, (std::vector<ImportedVisit>{
                               {"https://big-count/", "B", 2, 4},
                               {"https://blob-title/", "", 1, 2},
                               {"https://null-title/", "", 1, 1},
                               {"https://epoch/", "Epoch", 2, 0},
                               {"https://before-1970/", "Old", 1, -2},
                           }));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ChromiumImportTest, HistoryThatCannotBeReadFailsTheImportAndLeavesNothing) {
  // A directory in the place of the database can be found but not read as a file, so the error
  // names the path and the system's reason.
  fs::create_directories(profile() / "History");
  auto dir = import_browser("chrome", home_);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), (profile() / "History").string() + ": Is a directory");
  EXPECT_TRUE(leftovers().empty());

  fs::remove(profile() / "History");
  // These bytes can be read as a file but carry no SQLite header, so this time the message is
  // SQLite's own, without a path.
  write_file(profile() / "History", std::string(4096, 'x'));
  auto garbage = import_browser("chrome", home_);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "file is not a database");
  EXPECT_TRUE(leftovers().empty());

  // The garbage has to go first: make_db opens whatever file is there and its script would fail on
  // it.
  fs::remove(profile() / "History");
  // A valid database without the urls table is an error, unlike the empty urls table in
  // UnreadableFilesLeaveTheirPartEmpty, which counts as no history.
  make_db(profile() / "History", "CREATE TABLE other(x);");
  auto no_table = import_browser("chrome", home_);
  ASSERT_FALSE(no_table.ok());
  EXPECT_EQ(no_table.error(), "no such table: urls");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ChromiumImportTest, HistoryCaughtInTheMiddleOfAWriteReadsAsBeforeIt) {
  const fs::path history = profile() / "History";
  std::string rows;
  // Titles of 300 bytes bring the table to at least 900,000 bytes, far more than the five cached
  // pages the writer is allowed below. Rows are one millisecond apart.
  for (int i = 0; i < 3000; ++i)
    rows += "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES('https://s/" +
            std::to_string(i) + "', '" + std::string(300, 't') + "', 1, " +
            std::to_string(11644473600000000LL + i * 1000LL) + ");";
  make_db(history, (std::string(kHistorySchema) + "BEGIN;" + rows + "COMMIT;").c_str());

  // The browser is writing: its rollback journal holds the old pages, and
  // the database file already some of the new ones.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(history.c_str(), &writer), SQLITE_OK);
  // With so small a cache SQLite must write changed pages to the database file before any commit,
  // which leaves the file torn on disk.
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA cache_size = 5; BEGIN; "
                         "UPDATE urls SET title = 'half-written', url = 'https://torn/' || id;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Proves the write is really in progress; without a journal the test would show nothing.
  ASSERT_TRUE(fs::exists(fs::path(history.string() + "-journal")));

  auto data = import_browser("chrome", home_);
  // The writer is rolled back and closed before the first check on the result, so a failed ASSERT
  // does not leak the open connection.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  ASSERT_TRUE(data.ok()) << data.error();
  ASSERT_EQ(data->history.size(), 3000u);
  for (const auto& v : data->history) {
    ASSERT_EQ(v.title, std::string(300, 't')) << v.url;
    ASSERT_EQ(v.url.rfind("https://s/", 0), 0u);
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ChromiumImportTest, ReadsTheSessionFileThatSortsLast) {
  auto snss = [](const std::string& url) {
    std::string payload(16, '\0');
    // The address length goes into one byte, so addresses passed in must stay under 256
    // characters.
    payload[12] = static_cast<char>(url.size());
    payload += url;
    std::string rec;
    rec += static_cast<char>((payload.size() + 1) & 0xff);
    rec += static_cast<char>((payload.size() + 1) >> 8);
    rec += '\x06';
    // The explicit size 8 keeps the zero bytes of the header, at which a plain C string would end.
    return std::string("SNSS\x03\0\0\0", 8) + rec + payload;
  };
  const fs::path s = profile() / "Sessions";
  write_file(s / "Session_13441950263767855", snss("https://older/"));
  write_file(s / "Session_13441950299999999", snss("https://newer/"));
  // This name and the next three sort after the expected file but must not win: the prefix
  // "Session_" is matched with its exact case, and a name that is not valid UTF-8 is passed over.
  write_file(s / "Tabs_13441950299999999", snss("https://tabs-file/"));
  write_file(s / "Zession_9", snss("https://sorts-later/"));
  write_file(s / "session_99999999999999999", snss("https://lower-case/"));
  write_file(s / std::string("Session_\xff\xfe"), snss("https://not-utf8/"));
  auto data = import_browser("chrome", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->tabs, std::vector<std::string>{"https://newer/"});
}

}  // namespace
}  // namespace vb::browser_import
