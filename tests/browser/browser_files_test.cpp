/*
 * Checks the text forms of the browser's saved records: settings, bookmarks, downloads, sites,
 * history and the session. Fixture builders make records with awkward values, the formatters'
 * output is compared byte for byte with golden files, and the parsers read those files back. The
 * last test sends the same fixtures through a Browser and its savers into a temporary directory,
 * so stored files are held to the same texts. A change of format therefore needs the golden files
 * and the expected strings here changed together.
 */
#include <gtest/gtest.h>

#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "browser_test_support.h"

namespace vb::browser {
namespace {

using vbtest::golden;

Settings settings_fixture() {
  Settings s;
  s.search = "duckduckgo";
  s.suggest = false;
  s.language = "ne";
  s.https_upgrade = false;
  s.shields = "aggressive";
  s.stats_ads = 12;
  s.stats_trackers = 3;
  // The largest unsigned 64-bit value: a writer or reader that passed it through a signed integer
  // or a double would not give it back exactly.
  s.stats_bytes = 18446744073709551615ull;
  s.open_at_login = true;
  s.lang_set_ms = 1734000000000;
  return s;
}

BookmarkTree bookmarks_fixture() {
  // The pushes below go through the optional children of the second entry, so the default tree
  // must have at least two entries and a folder in second place.
  auto tree = default_bookmarks("https://velbora.com");
  tree[1].children->push_back({"a1b2c3d4e5f6", "Café \"Ω\"\t", "https://example.com/ü", std::nullopt});
  // An empty folder has no address but a children list that is present, unlike the link above,
  // whose list is absent.
  tree[1].children->push_back({"0f0f0f0f0f0f", "Empty", std::nullopt, std::vector<Bookmark>{}});
  return tree;
}

// Only the first record has its last field true; the read-back test expects that one to be missing
// from what the golden file yields.
std::vector<Download> downloads_fixture() {
  return {{"1734000000900", "https://example.com/p", "/tmp/p", "p", 1734000000900, "done", 1, 1, true},
          {"1734000000500", "https://example.com/b.pdf", "/home/u/Downloads/b (1).pdf", "b (1).pdf",
           1734000000500, "progress", 1024, 0, false},
          {"1734000000000", "https://example.com/a.zip", "/home/u/Downloads/a.zip", "a.zip", 1734000000000, "done",
           2048, 2048, false}};
}

Tab tab(const char* id, const char* url, bool pinned = false) {
  Tab t;
  t.id = id;
  t.url = url;
  t.pinned = pinned;
  return t;
}

TEST(BrowserFiles, FixedOrderFormatsMatchTheirGoldenFiles) {
  EXPECT_EQ(settings_file_text(settings_fixture()), golden("settings.json"));
  EXPECT_EQ(bookmarks_file_text(bookmarks_fixture()), golden("bookmarks.json"));
  EXPECT_EQ(downloads_file_text(downloads_fixture()), golden("downloads.json"));
  Site site;
  site.cookies = "thirdparty";
  site.scripts_blocked = true;
  site.perms["camera"] = "allow";
  EXPECT_EQ(sites_file_text({{"example.com", site}}), golden("sites.json"));
  // The second visit has an empty title, a negative time and the largest 32-bit count, so a sign
  // or range lost in writing shows up.
  EXPECT_EQ(history_file_json({{"https://example.com/", "Ex \"1\" ü", 1734000000000, 2},
                               {"https://velbora.com/next/home", "", -5, 4294967295u}}),
            golden("history.json"));
  // Empty containers are written closed on one line.
  EXPECT_EQ(sites_file_text({}), "{}");
  EXPECT_EQ(downloads_file_text({}), "[]");
  EXPECT_EQ(history_file_json({}), "[]");
  // With one field set, the expected text also shows how untouched fields are written: empty
  // strings, false and an empty object, none left out.
  Site fp;
  fp.fingerprinting = false;
  EXPECT_EQ(sites_file_text({{"a", fp}}),
            "{\n  \"a\": {\n    \"shields\": \"\",\n    \"fingerprinting\": false,\n    \"cookies\": \"\",\n"
            "    \"scripts_blocked\": false,\n    \"http_ok\": false,\n    \"perms\": {}\n  }\n}");
}

TEST(BrowserFiles, WrittenFormsReadBackTheSame) {
  EXPECT_EQ(*parse_settings(golden("settings.json")), settings_fixture());
  EXPECT_EQ(*parse_bookmarks(golden("bookmarks.json")), bookmarks_fixture());
  auto downloads = downloads_fixture();
  downloads.erase(downloads.begin());
  EXPECT_EQ(*parse_downloads(golden("downloads.json")), downloads);
  // Compared as text, not as records: parsing and writing again must reproduce the file exactly.
  EXPECT_EQ(history_file_json(*parse_history(golden("history.json"))), golden("history.json"));
}

// The history writer builds its text itself; it must say exactly what the
// JSON library would, bad bytes included.
TEST(BrowserFiles, HistoryTextMatchesTheLibraryForAwkwardStrings) {
  // The explicit length of 9 keeps the bytes after the NUL, where a plain C string would end. The
  // later entries are invalid UTF-8: a stray byte, a cut sequence, an encoded surrogate and an
  // overlong slash.
  const std::string awkward[] = {
      "plain", "quote \" back \\ slash /", std::string("nul \0 mid", 9), "\b\f\n\r\t\x01\x1f\x7f",
      "ü Ω 😀 \u2028", "bad \xff byte", "cut \xe2\x82", "surrogate \xed\xa0\x80", "overlong \xc0\xaf", ""};
  std::vector<Visit> history;
  // The lowest signed 64-bit value, written as a subtraction because its digits alone do not fit
  // the signed type.
  std::int64_t last = -9223372036854775807 - 1;
  for (const auto& s : awkward) history.push_back({s, s + "!", last++, 4294967295u});
  // Each awkward byte at every place of the eight-byte steps the writer takes.
  for (const std::string c : {"\"", "\\", "\n", "\x1f", "\x7f", "\xc3\xbc", "\xff"})
    for (std::size_t at = 0; at <= 17; ++at) {
      // With the two-byte "ü" at 7, its bytes are 7 and 8 and straddle the first two steps. The
      // title ends with the first inserted byte, so there it also ends in half a character.
      std::string s(20, 'a');
      s.insert(at, c);
      history.push_back({s, s.substr(0, at + 1), last++, 1});
    }
  ordered_json j = ordered_json::array();
  for (const auto& v : history) j.push_back(visit_to_json(v));
  EXPECT_EQ(history_file_json(history), dump_json(j));
}

TEST(SessionFile, OneWindowWithFixedClock) {
  std::map<std::string, BrowserWindow> windows;
  auto& w = windows["browser-3"];
  w.n = 3;
  w.tabs = {tab("btab-3-4", "file:///tmp/x.html"), tab("btab-3-5", "https://example.com/", true),
            tab("btab-3-6", "https://velbora.com/next/mail")};
  w.active = "btab-3-6";
  auto& priv = windows["browser-7"];
  priv.n = 7;
  priv.is_private = true;
  priv.tabs = {tab("btab-7-8", "https://secret.example/")};
  windows["browser-9"].n = 9;  // no tabs
  EXPECT_EQ(session_file_text(windows, 1734000000000), golden("session.json"));
}

// File pages are dropped and the active index counts the tabs that remain: in the third case t2 is
// second in the window but 0 in the file. A dropped or absent active tab also gives 0. A window
// with only file pages is still written, with an empty list.
TEST(SessionFile, WhichWindowsAndWhichActiveTab) {
  struct Case {
    const char* name;
    std::vector<Tab> tabs;
    std::optional<std::string> active;
    bool is_private;
    std::optional<std::string> expect;  // the window's object, nothing: no file
  } cases[] = {
      {"private only", {tab("t1", "https://a/")}, "t1", true, std::nullopt},
      {"no tabs", {}, std::nullopt, false, std::nullopt},
      {"file page then active web page",
       {tab("t1", "file:///x"), tab("t2", "https://a/")},
       "t2",
       false,
       R"({"active":0,"n":1,"tabs":[{"pinned":false,"url":"https://a/"}]})"},
      {"only file pages", {tab("t1", "file:///x")}, "t1", false, R"({"active":0,"n":1,"tabs":[]})"},
      {"active tab is a file page",
       {tab("t1", "https://a/"), tab("t2", "file:///x")},
       "t2",
       false,
       R"({"active":0,"n":1,"tabs":[{"pinned":false,"url":"https://a/"}]})"},
      {"no active tab",
       {tab("t1", "https://a/"), tab("t2", "https://b/")},
       std::nullopt,
       false,
       R"({"active":0,"n":1,"tabs":[{"pinned":false,"url":"https://a/"},{"pinned":false,"url":"https://b/"}]})"},
  };
  for (const auto& c : cases) {
    std::map<std::string, BrowserWindow> windows;
    auto& w = windows["browser-1"];
    w.n = 1;
    w.tabs = c.tabs;
    w.active = c.active;
    w.is_private = c.is_private;
    auto text = session_file_text(windows, 5);
    ASSERT_EQ(text.has_value(), c.expect.has_value()) << c.name;
    if (text) {
      // Taking out the window and dumping it again leaves the saved time and the indentation out
      // of the comparison.
      EXPECT_EQ(dump_json((*parse_json_strict(*text))["windows"][0]), *c.expect) << c.name;
    }
  }
}

// Windows whose number is missing, negative or fractional come first and keep their given order,
// b, c, e; then d with 2 and a with 5.
TEST(SessionFile, ReaderOrdersWindowsByNumber) {
  std::vector<json> windows{json{{"n", 5}, {"id", "a"}}, json{{"id", "b"}}, json{{"n", -3}, {"id", "c"}},
                            json{{"n", 2}, {"id", "d"}}, json{{"n", 1.5}, {"id", "e"}}};
  sort_session_windows(windows);
  std::string order;
  for (const auto& w : windows) order += w["id"].get<std::string>();
  EXPECT_EQ(order, "bced" "a");
}

TEST(BrowserStore, SaversWriteTheFilesAndSkipAnEmptySession) {
  vbtest::TempDir dir;
  BrowserEnv env;
  env.dir = dir.at("deep/er/browser");  // missing parents are made
  // The fixed clock supplies the "saved" value in the session text expected at the end.
  env.clock = [] { return 1734000000000ull; };
  Browser b(env);
  b.settings.with([](Settings& s) { s = settings_fixture(); });
  b.bookmarks.with([](BookmarkTree& t) { t = bookmarks_fixture(); });
  b.downloads.with([](std::vector<Download>& d) { d = downloads_fixture(); });
  save_browser_settings(b);
  save_bookmarks(b);
  save_downloads(b);
  save_sites(b);
  EXPECT_EQ(vbtest::read_text(browser_file(b, "settings.json")), golden("settings.json"));
  EXPECT_EQ(vbtest::read_text(browser_file(b, "bookmarks.json")), golden("bookmarks.json"));
  EXPECT_EQ(vbtest::read_text(browser_file(b, "downloads.json")), golden("downloads.json"));
  EXPECT_EQ(vbtest::read_text(browser_file(b, "sites.json")), "{}");

  // Only private windows: the previous session file stays.
  vbtest::write_text(browser_file(b, "session.json"), "previous");
  b.windows.with([](auto& w) {
    w["browser-2"].is_private = true;
    w["browser-2"].tabs = {tab("btab-2-3", "https://a/")};
  });
  save_session(b);
  EXPECT_EQ(vbtest::read_text(browser_file(b, "session.json")), "previous");
  // The private window is still there, yet the new text holds only window 4: one ordinary window
  // with a tab is enough to replace the previous file.
  b.windows.with([](auto& w) {
    w["browser-4"].n = 4;
    w["browser-4"].tabs = {tab("btab-4-5", "https://a/")};
  });
  save_session(b);
  EXPECT_EQ(vbtest::read_text(browser_file(b, "session.json")),
            "{\n  \"saved\": 1734000000000,\n  \"windows\": [\n    {\n      \"active\": 0,\n      \"n\": 4,\n"
            "      \"tabs\": [\n        {\n          \"pinned\": false,\n          \"url\": \"https://a/\"\n"
            "        }\n      ]\n    }\n  ]\n}");
}

}  // namespace
}  // namespace vb::browser
