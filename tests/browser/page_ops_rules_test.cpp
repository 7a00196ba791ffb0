// The internal pages' operations on the browser's records, on small
// fixtures: the operation table, history limits and erasures, top sites,
// bookmark changes, settings and site changes (golden files), the import
// merge, the new-tab answer and the lossy source text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "browser/bookmark_tree.h"
#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "browser/default_browser.h"
#include "browser/page_ops_rules.h"
#include "browser_test_support.h"

namespace vb::browser {
namespace {

using nlohmann::json;
using vbtest::golden;
using vbtest::TempDir;

// Builds a browser on `dir` with a clock that stands still, so times written to the golden files
// come out the same on each run. Calling it again on the same directory gives a second browser
// that reads what the first one saved, which the settings test relies on.
BrowserPtr fresh(const std::string& dir, std::uint64_t clock = 1700000000000) {
  BrowserEnv env;
  env.dir = dir;
  env.clock = [clock] { return clock; };
  auto b = create_browser(std::move(env));
  with_lock(b->history, [](History& h) { h.stored_settled = true; });
  return b;
}

// Replaces the whole list under the history's lock and leaves `history_dirty` alone. The fixtures
// pass their visits oldest first.
void set_history(Browser& b, std::vector<Visit> visits) {
  with_lock(b.history, [&](History& h) { h.visits = std::move(visits); });
}

// Each row has one mark per page, by position in `internal_pages()`, so the order of that list
// matters here. "set_lang" with 100010, for example, may be called from the first and the fifth
// page and from no other.
TEST(PageOps, TableOfPagesAndOperations) {
  // Written out from the table, one string of the six pages' marks per op.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"settings", "111111"},      {"open", "111111"},           {"bookmarks", "111111"},
      {"downloads", "111111"},     {"newtab", "100000"},         {"top_sites", "100000"},
      {"history", "110000"},       {"set_lang", "100010"},       {"history_clear", "010000"},
      {"history_delete", "010000"}, {"bookmark_add", "001000"},  {"bookmark_edit", "001000"},
      {"bookmark_move", "001000"}, {"bookmark_remove", "001000"}, {"download_open", "000100"},
      {"download_reveal", "000100"}, {"download_remove", "000100"}, {"download_retry", "000100"},
      {"set", "000010"},           {"sites", "000010"},          {"site_set", "000010"},
      {"clear_data", "000010"},    {"import_sources", "000010"}, {"import", "000010"},
      {"set_default_browser", "000010"}, {"source", "000001"}};
  // The loop below walks this table only, so an operation added to `page_ops()` without a row here
  // would go unnoticed but for this count.
  ASSERT_EQ(page_ops().size(), table.size());
  const auto& pages = internal_pages();
  for (const auto& [op, marks] : table)
    for (std::size_t p = 0; p < pages.size(); ++p)
      EXPECT_EQ(page_may_call(pages[p], op), marks[p] == '1') << op << " from " << pages[p];
  // Names must match exactly: a capital letter or a trailing space is enough for a refusal. "init"
  // and "navigate" are operations of the browser window, and even the settings page may not call
  // them.
  for (const char* op : {"", "Settings", "history ", "init", "navigate", "suggest"})
    EXPECT_FALSE(page_may_call("settings", op)) << op;
  // "settings" is open to all six pages, so this refusal comes from the caller's name alone.
  EXPECT_FALSE(page_may_call("chrome", "settings"));
}

TEST(PageOps, CallerPagesByLabelAndAddress) {
  const std::string own = "vbapp://localhost/browser/";
  struct Case {
    std::string label, address;
    std::optional<std::string> page;
  } cases[] = {
      {"btab-1-2", own + "history.html", "history"},
      {"btab-1-2", own + "source.html?u=https%3A%2F%2Fa.test%2F", "source"},
      {"btab-1-2", "http://vbapp.localhost/browser/settings.html", "settings"},
      {"bchrome-1", own + "history.html", std::nullopt},
      {"btab-1-2", own + "chrome.html", std::nullopt},
      {"btab-1-2", own + "about.html", std::nullopt},
      {"btab-1-2", "https://site.test/browser/history.html", std::nullopt},
      {"main", own + "history.html", std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = page_of_caller(c.label, c.address);
    // Both branches turn the unexpected result into a value that cannot match: a refusal reads "?"
    // where a page was due, and a success reads "" where "forbidden" was due.
    if (c.page) EXPECT_EQ(page.value_or("?"), *c.page) << c.label << " " << c.address;
    else EXPECT_EQ(page.ok() ? "" : page.error(), "forbidden") << c.label << " " << c.address;
  }
}

TEST(PageOps, HistoryLimitsAndQuery) {
  TempDir dir;
  auto b = fresh(dir.str());
  std::vector<Visit> visits;
  // Visit i has the time 1000 + i, so site2999 is the newest of these at 3999, and the story added
  // next at 9000 is newer still.
  for (int i = 0; i < 3000; ++i)
    visits.push_back({"https://site" + std::to_string(i) + ".test/", "Page " + std::to_string(i), 1000 + i, 1});
  visits.push_back({"https://news.test/Story", "", 9000, 2});
  set_history(*b, visits);
  // A limit that is missing, negative, fractional or not a number falls back to 200; 5000 is cut
  // to 2000, and 0 is honoured. "PAGE 29" finds Page 29, 290 to 299 and 2900 to 2999, which is 1 +
  // 10 + 100 = 111, so case is ignored and the default of 200 does not cut the result.
  struct Case {
    json args;
    std::size_t count;
  } cases[] = {
      {nullptr, 200},          {json::object(), 200},     {{{"limit", -1}}, 200},   {{{"limit", 1.5}}, 200},
      {{{"limit", "10"}}, 200}, {{{"limit", 5000}}, 2000}, {{{"limit", 0}}, 0},      {{{"limit", 7}}, 7},
      {{{"limit", 500}}, 500}, {{{"q", "PAGE 29"}}, 111},  {{{"q", "nothing"}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(history_search(*b, c.args).size(), c.count) << c.args.dump();
  // Newest first, as the page shows them; the stored address keeps its case.
  const json first = history_search(*b, {{"q", "STORY"}});
  // The title of this visit is empty, so the match can only come from its address.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], json({{"last", 9000}, {"title", ""}, {"url", "https://news.test/Story"}, {"visits", 2}}));
  // Index 0 is the story at 9000, which leaves index 1 to the newest of the numbered sites.
  EXPECT_EQ(history_search(*b, {{"limit", 2}})[1]["url"], "https://site2999.test/");
}

TEST(PageOps, HistoryClearAndDelete) {
  const std::vector<Visit> base = {{"https://a.test/", "", 100, 1}, {"https://b.test/", "", 200, 1},
                                   {"https://a.test/", "", 300, 1}, {"https://c.test/", "", 400, 1}};
  struct Case {
    std::string op;
    json args;
    std::vector<std::string> left;
  } cases[] = {
      {"clear", {{"since", 300}}, {"https://a.test/", "https://b.test/"}},
      {"clear", {{"since", 0}}, {}},
      {"clear", {{"since", -5}}, {}},
      {"clear", json::object(), {}},
      {"clear", {{"since", "300"}}, {}},
      {"delete", {{"url", "https://a.test/"}}, {"https://b.test/", "https://c.test/"}},
      {"delete", {{"url", "https://A.test/"}}, {"https://a.test/", "https://b.test/", "https://a.test/", "https://c.test/"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto b = fresh(dir.str());
    set_history(*b, base);
    // Reset so that the check at the end of the loop sees the operation's own mark. The mark is
    // expected even when nothing was removed, as in the A.test case.
    b->history_dirty = false;
    if (c.op == "clear") history_clear(*b, c.args);
    else history_delete(*b, c.args);
    std::vector<std::string> left;
    with_lock(b->history, [&](History& h) {
      for (const auto& v : h.visits) left.push_back(v.url);
    });
    EXPECT_EQ(left, c.left) << c.op << " " << c.args.dump();
    EXPECT_TRUE(b->history_dirty.load());
  }
}

// Visits are summed per site, not per address. plain.test gets 5 + 30 = 35 and leads, then s11
// with 12 down to s5 with 6 in the eighth and last place.
TEST(PageOps, TopSitesCountVisitsPerSite) {
  TempDir dir;
  auto b = fresh(dir.str());
  std::vector<Visit> visits;
  for (int i = 0; i < 12; ++i)
    visits.push_back({"https://www.s" + std::to_string(i) + ".test/p", "S" + std::to_string(i), i, static_cast<std::uint32_t>(i + 1)});
  visits.push_back({"http://plain.test/first", "Plain", 50, 5});
  visits.push_back({"https://plain.test/second", "Second", 51, 30});
  // With 100 visits this would come first if it counted, but it has no site and is left out.
  visits.push_back({"about:blank", "", 52, 100});
  set_history(*b, visits);
  const json top = top_sites(*b);
  ASSERT_EQ(top.size(), 8u);
  // Title and scheme come from the first of the two entries, although the second has more visits;
  // the path is dropped.
  EXPECT_EQ(top[0], json({{"site", "plain.test"}, {"title", "Plain"}, {"url", "http://plain.test/"}}));
  EXPECT_EQ(top[1], json({{"site", "s11.test"}, {"title", "S11"}, {"url", "https://s11.test/"}}));
  EXPECT_EQ(top[7]["site"], "s5.test");
}

// A null list, which stands for a folder that was not found, gives an empty result just as an
// empty folder does.
std::vector<std::string> ids(const std::vector<Bookmark>* list) {
  std::vector<std::string> out;
  if (list)
    for (const auto& n : *list) out.push_back(n.id);
  return out;
}

// The shape is bar: a, f (b, c), d and other: e. A link has an address and no list of children; a
// folder has a list, perhaps empty, and no address.
BookmarkTree small_tree() {
  auto leaf = [](std::string id) {
    return Bookmark{id, "T" + id, "https://" + id + ".test/", std::nullopt};
  };
  auto folder = [](std::string id, std::vector<Bookmark> kids) { return Bookmark{id, "F" + id, std::nullopt, kids}; };
  return {folder("bar", {leaf("a"), folder("f", {leaf("b"), leaf("c")}), leaf("d")}), folder("other", {leaf("e")})};
}

// An index that is past the end, negative or fractional appends, and an unknown target folder
// sends the node to "other". Moving f into c ends there too, since c is a link inside f and no
// folder by that name can be found. The roots cannot be moved or removed, and a folder cannot be
// moved into itself.
TEST(PageOps, BookmarkChanges) {
  struct Case {
    std::string op;
    json args;
    // True does not prove that the tree differs: moving the unknown "zz" and adding an ftp address
    // both report a change while the children of f stay b, c.
    bool changed;
    std::string folder;  // whose children are checked
    std::vector<std::string> children;
  } cases[] = {
      {"bookmark_move", {{"id", "a"}, {"folder", "f"}, {"index", 1}}, true, "f", {"b", "a", "c"}},
      {"bookmark_move", {{"id", "a"}, {"folder", "f"}, {"index", 2}}, true, "f", {"b", "c", "a"}},
      {"bookmark_move", {{"id", "a"}, {"folder", "f"}, {"index", 3}}, true, "f", {"b", "c", "a"}},
      {"bookmark_move", {{"id", "a"}, {"folder", "f"}, {"index", -1}}, true, "f", {"b", "c", "a"}},
      {"bookmark_move", {{"id", "a"}, {"folder", "f"}, {"index", 0.5}}, true, "f", {"b", "c", "a"}},
      {"bookmark_move", {{"id", "d"}, {"folder", "nowhere"}}, true, "other", {"e", "d"}},
      {"bookmark_move", {{"id", "f"}, {"folder", "c"}}, true, "other", {"e", "f"}},
      {"bookmark_move", {{"id", "bar"}, {"folder", "other"}}, false, "other", {"e"}},
      {"bookmark_move", {{"id", "f"}, {"folder", "f"}}, false, "bar", {"a", "f", "d"}},
      {"bookmark_move", {{"id", "zz"}, {"folder", "f"}}, true, "f", {"b", "c"}},
      {"bookmark_remove", {{"id", "other"}}, false, "other", {"e"}},
      {"bookmark_remove", {{"id", "f"}}, true, "bar", {"a", "d"}},
      {"bookmark_add", {{"folder", "f"}, {"url", "ftp://x.test/"}}, true, "f", {"b", "c"}},
      {"bookmark_add", {{"folder", "nowhere"}, {"url", "https://x.test/"}}, false, "bar", {"a", "f", "d"}},
  };
  for (const auto& c : cases) {
    // Each case starts from a new tree, because the operations change it in place.
    BookmarkTree tree = small_tree();
    TreeChange r = c.op == "bookmark_move"     ? bookmark_move(tree, c.args)
                   : c.op == "bookmark_remove" ? bookmark_remove(tree, c.args)
                                               : bookmark_add(tree, c.args);
    EXPECT_EQ(r.changed, c.changed) << c.op << " " << c.args.dump();
    EXPECT_EQ(ids(folder_children(tree, c.folder)), c.children) << c.op << " " << c.args.dump();
    // A missing folder is an error when adding, unlike moving, which falls back to "other".
    if (c.op == "bookmark_add" && !c.changed) {
      EXPECT_EQ(r.error, "no folder");
    }
  }
  // A folder without a name, a link without a title, both into "bar" by default.
  BookmarkTree tree = small_tree();
  (void)bookmark_add(tree, json::object());
  (void)bookmark_add(tree, {{"url", "https://new.test/"}});
  const auto* bar = folder_children(tree, "bar");
  // Three nodes were there before; the two additions went to the end, at 3 and 4.
  ASSERT_EQ(bar->size(), 5u);
  EXPECT_EQ((*bar)[3].title, "New folder");
  // Without an address the new node is a folder, and its list must exist though empty, since a
  // missing list marks a link.
  EXPECT_TRUE((*bar)[3].children && (*bar)[3].children->empty());
  EXPECT_EQ((*bar)[4].title, "https://new.test/");
  EXPECT_EQ((*bar)[4].id.size(), 12u);
}

TEST(PageOps, BookmarkFileChangesExactly) {
  TempDir dir;
  auto b = fresh(dir.str());
  // The fixture goes straight into memory, so the file compared at the end is written by the
  // changes that follow.
  with_lock(b->bookmarks, [](BookmarkTree& t) { t = small_tree(); });
  EXPECT_TRUE(change_bookmarks(*b, "bookmark_move", {{"id", "a"}, {"folder", "f"}, {"index", 1}}).changed);
  EXPECT_TRUE(change_bookmarks(*b, "bookmark_edit", {{"id", "b"}, {"title", "Bee <b>"}, {"url", "https://bee.test/"}}).changed);
  // A folder given only an address still reports a change; what becomes of the address shows in
  // the golden file alone.
  EXPECT_TRUE(change_bookmarks(*b, "bookmark_edit", {{"id", "f"}, {"url", "https://not-for-folders.test/"}}).changed);
  EXPECT_TRUE(change_bookmarks(*b, "bookmark_remove", {{"id", "e"}}).changed);
  EXPECT_EQ(vbtest::read_text(dir.str() + "/bookmarks.json"), golden("page_ops_bookmarks.json"));
}

TEST(PageOps, SettingsChangesFileExactly) {
  TempDir dir;
  auto b = fresh(dir.str(), 1234);
  // Counters above zero give "reset_stats" something to reset.
  with_lock(b->settings, [](Settings& s) {
    s.stats_ads = 10;
    s.stats_trackers = 20;
    s.stats_bytes = 30;
  });
  auto out = update_settings_record(*b, {{"search", "yahoo"},
                                         {"language", "ne"},
                                         {"shields", "aggressive"},
                                         {"suggest", false},
                                         {"bookmarks_bar", "no"},
                                         {"https_upgrade", false},
                                         {"reset_stats", true},
                                         {"open_at_login", true}});
  // The language is handed back only when it really changed, so the caller can tell a switch from
  // a repeat; the second browser below gets nothing for the same "ne".
  EXPECT_EQ(out.language, "ne");
  EXPECT_TRUE(out.enable_login);
  EXPECT_EQ(vbtest::read_text(dir.str() + "/settings.json"), golden("page_ops_settings.json"));
  // The same language again keeps its time; a non-object still saves.
  auto b2 = fresh(dir.str(), 9999);
  EXPECT_FALSE(update_settings_record(*b2, {{"language", "ne"}, {"search", "bing"}}).language);
  // 1234 is the first browser's clock. Had the repeated language counted as a change, this would
  // be 9999.
  EXPECT_EQ(current_settings(*b2).lang_set_ms, 1234u);
  EXPECT_EQ(current_settings(*b2).search, "bing");
  (void)update_settings_record(*b2, json("x"));
  EXPECT_EQ(current_settings(*b2).search, "bing");
}

TEST(PageOps, SiteChangesFileExactly) {
  TempDir dir;
  auto b = fresh(dir.str());
  EXPECT_EQ(update_site_record(*b, {{"site", "a.test"},
                                    {"shields", "off"},
                                    {"fingerprinting", false},
                                    {"cookies", "all"},
                                    {"scripts_blocked", true},
                                    {"perm", "camera"},
                                    {"value", "allow"}}),
            "a.test");
  (void)update_site_record(*b, {{"site", "a.test"}, {"perm", "notifications"}, {"value", "deny"}});
  (void)update_site_record(*b, {{"site", "a.test"}, {"perm", "notifications"}, {"value", "maybe"}});
  (void)update_site_record(*b, {{"site", "a.test"}, {"perm", "usb"}, {"value", "allow"}});
  (void)update_site_record(*b, {{"site", "a.test"}, {"shields", "max"}, {"cookies", "none"}});
  (void)update_site_record(*b, {{"site", "b.test"}, {"perm", "camera"}, {"value", "deny"}});
  (void)update_site_record(*b, {{"site", "b.test"}, {"perm", "camera"}, {"value", ""}});
  // 253 characters is the longest host name DNS allows. 254 and the empty name are refused, while
  // 253 passes even with nothing to change.
  EXPECT_FALSE(update_site_record(*b, {{"site", std::string(254, 'x')}, {"shields", "off"}}));
  EXPECT_FALSE(update_site_record(*b, {{"site", ""}, {"shields", "off"}}));
  EXPECT_TRUE(update_site_record(*b, {{"site", std::string(253, 'y')}}));
  // Most results above are dropped, so this comparison is what shows the effect of the unknown
  // values and of the permission set back to "".
  EXPECT_EQ(vbtest::read_text(dir.str() + "/sites.json"), golden("page_ops_sites.json"));
}

// "Bar//Work" and "Bar/Work" must end in the same folder, and the empty path puts a link directly
// into the folder of the import.
ImportBatch batch(std::string kind) {
  ImportBatch d;
  d.kind = std::move(kind);
  d.bookmarks = {{import_subfolder(nullptr, "Bar//Work"), "One", "https://one.test/"},
                 {import_subfolder(nullptr, "Bar/Work"), "Two", "https://two.test/"},
                 {import_subfolder(nullptr, ""), "Top", "https://top.test/"}};
  return d;
}

TEST(PageOps, ImportFilesBookmarksUnderItsOwnFolder) {
  TempDir dir;
  auto b = fresh(dir.str());
  json s1 = merge_import_records(*b, batch("brave"));
  json s2 = merge_import_records(*b, batch("html"));
  EXPECT_EQ(s1, json({{"bookmarks", 3}, {"history", 0}, {"note", nullptr}, {"source", "Brave"}, {"tabs", 0}}));
  EXPECT_EQ(s2["source"], "HTML file");
  // Works on a copy, so the pointers below stay valid after the lock is released.
  BookmarkTree tree = with_lock(b->bookmarks, [](BookmarkTree& t) { return t; });
  const auto* other = folder_children(tree, "other");
  // Counted from the end, since imports are appended and the test does not rely on what "other"
  // held before: Brave is second to last, the HTML file last.
  ASSERT_GE(other->size(), 2u);
  const Bookmark& first = (*other)[other->size() - 2];
  EXPECT_EQ(first.title, "Imported from Brave");
  EXPECT_EQ((*other)[other->size() - 1].title, "Imported from HTML file");
  ASSERT_EQ(first.children->size(), 2u);
  const Bookmark& bar = (*first.children)[0];
  EXPECT_EQ(bar.title, "Bar");
  // One "Work" and not two: the doubled slash made no extra folder.
  ASSERT_EQ(bar.children->size(), 1u);
  const Bookmark& work = (*bar.children)[0];
  EXPECT_EQ(work.title, "Work");
  ASSERT_EQ(work.children->size(), 2u);
  EXPECT_EQ((*work.children)[1].url, "https://two.test/");
  EXPECT_EQ((*first.children)[1].url, "https://top.test/");
  EXPECT_NE(vbtest::read_text(dir.str() + "/bookmarks.json").find("Imported from HTML file"), std::string::npos);
}

TEST(PageOps, ImportedHistoryKeepsTheNewest20000) {
  TempDir dir;
  auto b = fresh(dir.str());
  std::vector<Visit> visits;
  // Times run from 1000 up, so the imported visits at 500 to 519 are older than everything already
  // stored and are the first to go.
  for (int i = 0; i < 19990; ++i) visits.push_back({"https://old" + std::to_string(i) + ".test/", "", 1000 + i, 1});
  set_history(*b, visits);
  ImportBatch d;
  d.kind = "firefox";
  for (int i = 0; i < 20; ++i) d.history.push_back({"https://new" + std::to_string(i) + ".test/", "N", 0, 500 + i});
  // This address is already in the history, so the record is skipped in spite of its newest time;
  // the last entry below is new0 at 999998.
  d.history.push_back({"https://old5.test/", "again", 7, 999999});
  // The same address twice within one import is kept twice: 20 + 1 = 21 entries join the 19,990,
  // making 20,011.
  d.history.push_back({"https://new0.test/", "twice", 3, 999998});
  d.tabs = {"https://t.test/"};
  d.note = "Passwords stay behind.";
  b->history_dirty = false;
  const json summary = merge_import_records(*b, d);
  // The summary counts the 22 records received, including the skipped one and those trimmed away.
  EXPECT_EQ(summary, json({{"bookmarks", 0}, {"history", 22}, {"note", "Passwords stay behind."}, {"source", "Firefox"}, {"tabs", 1}}));
  EXPECT_TRUE(b->history_dirty.load());
  with_lock(b->history, [](History& h) {
    ASSERT_EQ(h.visits.size(), 20000u);
    // 21 new entries (one address twice) and 19,990 old: the 11 oldest go,
    // which are the imported ones at 500..510.
    EXPECT_EQ(h.visits.front().url, "https://new11.test/");
    // Imported with a count of 0, which is raised to 1.
    EXPECT_EQ(h.visits.front().visits, 1u);
    EXPECT_EQ(h.visits.back().url, "https://new0.test/");
    EXPECT_EQ(h.visits.back().visits, 3u);
    // Imported visits are merged by time, not appended, so the list stays oldest first.
    for (std::size_t i = 1; i < h.visits.size(); ++i) ASSERT_LE(h.visits[i - 1].last, h.visits[i].last);
  });
}

TEST(PageOps, NewtabAnswerFromEitherFetch) {
  const Settings s;
  const json hero = {{"src", "/media/x.jpg"}, {"title", "T"}, {"artist", "A"}, {"extra", 1}};
  const json today = {{"picks", {{{"title", "P1"}}, {{"title", "P2"}}}}};
  // A relative picture address gets the origin in front, unknown fields such as "extra" are
  // dropped, missing ones become null, and only the first pick is used.
  json a = newtab_answer(true, s, hero, today, "https://velbora.com");
  EXPECT_EQ(a["hero"], json({{"artist", "A"}, {"license", nullptr}, {"page", nullptr}, {"src", "https://velbora.com/media/x.jpg"}, {"title", "T"}}));
  EXPECT_EQ(a["today"], json({{"title", "P1"}}));
  EXPECT_EQ(a["private"], true);
  EXPECT_EQ(a["settings"]["search"], "velbora");
  // A failed fetch gives null for its own part and leaves the rest of the answer intact.
  json down = newtab_answer(false, s, err("refused"), err("refused"), "https://velbora.com");
  EXPECT_TRUE(down["hero"].is_null());
  EXPECT_TRUE(down["today"].is_null());
  json odd = newtab_answer(false, s, json::array(), json({{"picks", json::array()}}), "https://velbora.com");
  // A reply that arrived but is not an object still gives a hero with every field null, unlike the
  // failed fetch above.
  EXPECT_EQ(odd["hero"], json({{"artist", nullptr}, {"license", nullptr}, {"page", nullptr}, {"src", nullptr}, {"title", nullptr}}));
  EXPECT_TRUE(odd["today"].is_null());
  EXPECT_TRUE(newtab_answer(false, s, json({{"src", 5}}), json("x"), "o")["hero"]["src"].is_null());
}

TEST(PageOps, LossyUtf8) {
  // A sequence cut short counts as one error: F0 9F 98 gives a single replacement character, and
  // E2 82 gives one with the "x" after it kept. Where the second byte is already impossible, as in
  // the overlong E0 80 80 or the surrogate ED A0 80, each byte is replaced by itself, giving
  // three.
  const std::pair<std::string, std::string> cases[] = {
      {"plain <b>", "plain <b>"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

// "xdg-settings" is whatever comes first on PATH; a stub records its
// arguments and answers what the test says.
TEST(DefaultBrowser, AsksAndSetsThroughXdgSettings) {
  TempDir dir;
  const std::string log = dir.str() + "/args.txt";
  const std::string answer = dir.str() + "/answer.txt";
  {
    // The inner block closes the file before it is run: the text has to be flushed, and Linux
    // refuses to execute a file still open for writing.
    std::ofstream stub(dir.str() + "/xdg-settings");
    stub << "#!/bin/sh\necho \"$@\" >> '" << log << "'\ncat '" << answer << "' 2>/dev/null\n";
  }
  std::filesystem::permissions(dir.str() + "/xdg-settings", std::filesystem::perms::owner_all);
  // Copied into a string, because `setenv` may invalidate the pointer `getenv` returned.
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The old path stays behind the stub's directory, since the stub itself needs "cat".
  setenv("PATH", (dir.str() + ":" + old_path).c_str(), 1);
  vbtest::write_text(answer, "firefox-esr.desktop\n");
  EXPECT_FALSE(is_default_browser());
  vbtest::write_text(answer, "velbora.desktop\n");
  EXPECT_TRUE(is_default_browser());
  set_default_browser();
  EXPECT_EQ(vbtest::read_text(log),
            "get default-web-browser\nget default-web-browser\nset default-web-browser velbora.desktop\n");
  // With the stub gone and nothing else on PATH the command cannot be found, which must read as
  // "not the default".
  setenv("PATH", dir.str().c_str(), 1);
  std::filesystem::remove(dir.str() + "/xdg-settings");
  EXPECT_FALSE(is_default_browser());
  setenv("PATH", old_path.c_str(), 1);
}

// The pages' answer does not wait for "xdg-settings" once one is known: it is
// the remembered answer, asked again behind it, one question at a time.
TEST(DefaultBrowser, RemembersTheAnswerAndAsksAgainBehindIt) {
  TempDir dir;
  const std::string log = dir.str() + "/args.txt";
  const std::string answer = dir.str() + "/answer.txt";
  {
    std::ofstream stub(dir.str() + "/xdg-settings");
    stub << "#!/bin/sh\necho \"$@\" >> '" << log << "'\ncat '" << answer << "' 2>/dev/null\n";
  }
  std::filesystem::permissions(dir.str() + "/xdg-settings", std::filesystem::perms::owner_all);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.str() + ":" + old_path).c_str(), 1);
  // The stub writes one line per call, so the number of newlines is the number of questions asked.
  const auto asked = [&] {
    const std::string text = vbtest::read_text(log);
    return std::count(text.begin(), text.end(), '\n');
  };
  std::vector<std::function<void()>> later;
  // Collects the background work without running it, so the test decides when the second question
  // takes place.
  const auto behind = [&](std::function<void()> f) { later.push_back(std::move(f)); };

  RememberedDefaultBrowser remembered;
  vbtest::write_text(answer, "velbora.desktop\n");
  EXPECT_TRUE(remembered.answer(behind));  // nothing known: asked at once
  EXPECT_EQ(asked(), 1);
  EXPECT_TRUE(later.empty());

  // Made default elsewhere meanwhile: the next answer is the remembered one,
  // the one after it the new one.
  vbtest::write_text(answer, "firefox-esr.desktop\n");
  EXPECT_TRUE(remembered.answer(behind));
  EXPECT_TRUE(remembered.answer(behind));  // still asking: no second question
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(asked(), 1);
  // Runs the waiting question, which replaces the remembered answer.
  later.front()();
  later.clear();
  EXPECT_EQ(asked(), 2);
  EXPECT_FALSE(remembered.answer(behind));
  // The call just made answered from memory and, with no question pending any more, queued the
  // next one.
  EXPECT_EQ(later.size(), 1u);

  // ask_now (after setting the default) answers from the next call on;
  // ask_once asks only while nothing is known.
  vbtest::write_text(answer, "velbora.desktop\n");
  remembered.ask_now();
  remembered.ask_once();
  // One more than before: `ask_now` asked at once although a question was still queued, and
  // `ask_once` added none.
  EXPECT_EQ(asked(), 3);
  later.clear();
  EXPECT_TRUE(remembered.answer(behind));
  RememberedDefaultBrowser fresh;
  fresh.ask_once();
  EXPECT_EQ(asked(), 4);
  EXPECT_TRUE(fresh.answer(behind));
  // `ask_once` had filled the memory, so the answer came without another direct question.
  EXPECT_EQ(asked(), 4);
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace vb::browser
