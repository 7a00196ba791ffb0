// Safari import: both property-list encodings, the history database, and
// the files macOS keeps from other programs.
#include <gtest/gtest.h>

#include "browser_import/import.h"
#include "browser_import/plist_shape.h"
#include "browser_import/safari_import.h"
#include "import_test_support.h"

namespace vb::browser_import {


namespace {

using testing::fixture;
using testing::ImportTest;
using testing::link_to;
using testing::make_db;
using testing::write_file;
namespace fs = std::filesystem;

using SafariImportTest = ImportTest;

// Vectors are compared place by place, so the order counts as well as the content. Each row is
// folder path, title, address, with nested folder names joined by "/". In the second row the title
// equals the address, which is also what the importer gives for a leaf without a title.
const std::vector<ImportedBookmark> kFixtureBookmarks = {
    {"Bookmarks Bar", "Bar link", "https://example.org/bar?x=1&y=2"},
    {"Bookmarks Bar/Work", "http://intranet.example/wiki", "http://intranet.example/wiki"},
    {"Bookmarks Menu", "Menu link", "https://example.net/menu"},
};

// The history file is linked once and read again in both rounds, so only the bookmark encoding
// changes between them. Visits are expected newest first. An expected time of 978307300000 stands
// for a stored 100: (100 + 978307200) * 1000; a stored 0.5 gives 978307200500, so fractions of a
// second must survive.
TEST_F(SafariImportTest, ImportsBinaryAndXmlBookmarksAndHistory) {
  const fs::path lib = home_ / "Library/Safari";
  link_to(fixture("safari/History.db"), lib / "History.db");
  for (const char* source : {"safari/Bookmarks.plist", "safari/Bookmarks.xml"}) {
    // Both rounds use the same path, so the first link has to go before the second is made. In the
    // first round nothing is there, and remove then just returns false.
    fs::remove(lib / "Bookmarks.plist");
    link_to(fixture(source), lib / "Bookmarks.plist");
    auto data = import_browser("safari", home_);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->kind, "safari");
    EXPECT_EQ(data->bookmarks, kFixtureBookmarks) << source;
    EXPECT_FALSE(data->note.has_value());
    EXPECT_TRUE(data->tabs.empty());
    // Seconds since 2001 as milliseconds since 1970; every scheme stays.
    EXPECT_EQ(data->history, (std::vector<ImportedVisit>{
                                 {"https://example.org/a", "A new", 3, 1768307200500},
                                 {"http://example.net/b", "", 1, 1767307200000},
                                 {"ftp://example.com/c", "ftp", 1, 978307300000},
                                 {"https://example.org/epoch", "half second", 1, 978307200500},
                             }));
  }
  EXPECT_TRUE(leftovers().empty());
}

// Three states of the folder in turn: no files, files with unusable content, and a directory where
// the database should be. Each import must still succeed, with the loss showing only as empty
// lists and, for bookmarks, a note.
TEST_F(SafariImportTest, PrivateOrMissingFilesNeverFailTheImport) {
  auto nothing = import_browser("safari", home_);
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_EQ(nothing->note, std::optional<std::string>(kSafariBookmarksNote));
  EXPECT_TRUE(nothing->bookmarks.empty() && nothing->history.empty());

  const fs::path lib = home_ / "Library/Safari";
  write_file(lib / "Bookmarks.plist", "not a property list");
  // Long enough not to be taken for an empty file, yet without a database header, so the failure
  // has to be caught when the content is read.
  write_file(lib / "History.db", std::string(4096, 'x'));
  auto garbage = import_browser("safari", home_);
  ASSERT_TRUE(garbage.ok()) << garbage.error();
  EXPECT_TRUE(garbage->note.has_value());
  EXPECT_TRUE(garbage->history.empty());

  fs::remove(lib / "History.db");
  // The path exists here but is no regular file, so a mere check for existence would let it
  // through.
  fs::create_directories(lib / "History.db");
  auto dir = import_browser("safari", home_);
  // The unusable bookmark file of the step before is still in place, so this part checks the
  // history alone.
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->history.empty());
  EXPECT_TRUE(leftovers().empty());
}

// `depth` lists titled "f", one inside the other, the deepest holding one
// leaf, as an XML property list.
std::string nested_plist(int depth) {
  std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  // One folder opens a dictionary and, inside it, an array. Both stay open here, so the next copy
  // of this text lands among the children of the one before.
  const std::string list =
      "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeList</string>"
      "<key>Title</key><string>f</string><key>Children</key><array>";
  for (int i = 0; i < depth; ++i) text += list;
  // The leaf has no title on purpose; the importer then uses the address for it, which the
  // expected rows below rely on.
  text += "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeLeaf</string>"
          "<key>URLString</key><string>https://deep/</string></dict>";
  // Closes the array before its dictionary, the reverse of the opening order, since the shape
  // check refuses containers closed by another name.
  for (int i = 0; i < depth; ++i) text += "</array></dict>";
  return text + "</plist>";
}

// With f folders the leaf lies at level 2f + 1. For an even limit L, L / 2 folders reach L + 1,
// the smallest case to be refused, while (L - 1) / 2 folders still fit. The second count therefore
// depends on kMaxPlistLevels being even.
TEST_F(SafariImportTest, DeeplyNestedFoldersAreRefusedWithANote) {
  const fs::path lib = home_ / "Library/Safari";
  // 30,000 nested lists overflowed the stack of a recursive walk; now the
  // file is refused before the library reads it. A folder is two levels
  // (its dictionary and its list of children), the leaf one more.
  for (int folders : {30000, kMaxPlistLevels / 2}) {
    fs::remove(lib / "Bookmarks.plist");
    write_file(lib / "Bookmarks.plist", nested_plist(folders));
    auto deep = import_browser("safari", home_);
    ASSERT_TRUE(deep.ok()) << deep.error();
    EXPECT_TRUE(deep->bookmarks.empty()) << folders;
    EXPECT_EQ(deep->note, std::optional<std::string>(kSafariBookmarksNote)) << folders;
  }
  // The largest f with 2f + 1 <= kMaxPlistLevels. It must also stay within the 100 folders the
  // walk accepts, or the import would give no bookmarks here.
  const int most = (kMaxPlistLevels - 1) / 2;
  fs::remove(lib / "Bookmarks.plist");
  write_file(lib / "Bookmarks.plist", nested_plist(most));
  auto limit = import_browser("safari", home_);
  ASSERT_TRUE(limit.ok()) << limit.error();
  // Starts with one name and adds the others from 1 on, so there is no leading slash: three
  // folders give "f/f/f".
  std::string path = "f";
  for (int i = 1; i < most; ++i) path += "/f";
  EXPECT_EQ(limit->bookmarks, (std::vector<ImportedBookmark>{{path, "https://deep/", "https://deep/"}}));
  EXPECT_FALSE(limit->note.has_value());
  EXPECT_TRUE(leftovers().empty());
}

// Parses with the library directly and so goes around the shape check, which leaves the walk's own
// limit as the only one at work.
TEST(SafariBookmarksWalk, FoldersDeeperThanTheLimitAreRefused) {
  // The walk keeps its own limit for lists read by other means.
  for (int folders : {100, 101}) {
    const std::string text = nested_plist(folders);
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    ASSERT_NE(root, nullptr);
    std::vector<ImportedBookmark> out;
    const auto st = walk_safari_bookmarks(root, out);
    // Freed before the checks because a failed ASSERT returns from the test at once and would leak
    // the tree. What the walk put in out and st is read after this, so it must not point into the
    // tree.
    plist_free(root);
    if (folders == 100) {
      ASSERT_TRUE(st.ok()) << st.error();
      ASSERT_EQ(out.size(), 1u);
      // 100 names of one letter and the 99 slashes between them.
      EXPECT_EQ(out[0].folder.str().size(), 199u);
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), "the bookmarks are nested more than 100 folders deep");
      // The only leaf lies inside the refused folder, so nothing may have been collected by then.
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST_F(SafariImportTest, TextHoldingNulEndsThere) {
  // Found by fuzzing: the property-list library's copying getter asserts on
  // a string holding NUL, which aborted the whole program.
  const std::string text("https://example.org/a\0b", 23);
  // The 21 bytes before the NUL. The text above needs its explicit length of 23, since a string
  // built from the bare literal would already stop at the NUL.
  const std::string url = "https://example.org/a";
  write_file(home_ / "Library/Safari/Bookmarks.plist",
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
             "<key>WebBookmarkType</key><string>WebBookmarkTypeList</string><key>Children</key><array>"
             "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeLeaf</string>"
             "<key>URLString</key><string>" + text + "</string></dict></array></dict></plist>");
  auto data = import_browser("safari", home_);
  ASSERT_TRUE(data.ok()) << data.error();
  // The outer list has no title, so the folder is empty. The missing leaf title is filled from the
  // address after it was cut, so both fields end at the same place.
  EXPECT_EQ(data->bookmarks, (std::vector<ImportedBookmark>{{"", url, url}}));
}

TEST_F(SafariImportTest, VisitTimesSaturate) {
  const fs::path lib = home_ / "Library/Safari";
  // The three visit times cover a number far past 64 bits, a whole number and a text. A REAL
  // column turns 5 into 5.0 but keeps 'soon' as text, since it can't be converted.
  make_db(lib / "History.db", R"(
    CREATE TABLE history_items (id INTEGER PRIMARY KEY, url TEXT NOT NULL, visit_count INTEGER NOT NULL);
    CREATE TABLE history_visits (id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL, title TEXT);
    INSERT INTO history_items VALUES (1, 'https://far/', 1), (2, 'https://int/', 2), (3, 'https://text/', 1);
    INSERT INTO history_visits VALUES (1, 1, 1e300, 'far'), (2, 2, 5, 'int'), (3, 3, 'soon', 't');
  )");
  auto data = import_browser("safari", home_);
  ASSERT_TRUE(data.ok());
  // 1e300 is held at the largest 64-bit value and so sorts first; 5 gives (5 + 978307200) * 1000.
  // The visit whose time is text gives no row at all.
  EXPECT_EQ(data->history, (std::vector<ImportedVisit>{
                               {"https://far/", "far", 1, INT64_MAX},
                               {"https://int/", "int", 2, 978307205000},
                           }));
}

}  // namespace
}  // namespace vb::browser_import
