/*
 * Checks the browser's record helpers with hand-made data, without opening a window. The list
 * tests pass plain vectors to free functions that change them in place, then compare order, size
 * and fields, so position in a vector carries meaning: history and closed tabs run from oldest to
 * newest. The id and settings tests build a Browser from an empty BrowserEnv and reach its shared
 * state through with(). Each test makes its own data, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "browser/browser_lists.h"
#include "browser/browser_records.h"
#include "browser/browser_state.h"

namespace vb::browser {
namespace {

TEST(SiteOfUrl, KeysTable) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"https://www.example.com/a", "example.com"},
      {"https://example.com/b?q=1", "example.com"},
      {"http://WWW.Example.COM:8080/", "example.com"},
      {"https://www.www.example.com/", "example.com"},
      {"https://wwwexample.com/", "wwwexample.com"},
      {"https://sub.www.example.com/", "sub.www.example.com"},
      {"https://www./", ""},
      {"http://127.0.0.1:3000/", "127.0.0.1"},
      {"https://[::1]/", "[::1]"},
      {"about:blank", ""},
      {"mailto:someone@example.com", ""},
      {"file:///tmp/a.html", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(site_of_url(c.url), c.key) << c.url;
}

TEST(NextId, OneSequenceFromOneAcrossKinds) {
  Browser b(BrowserEnv{});
  const auto window = b.next_id();
  const auto tab = b.next_id();
  const auto popup = b.next_id();
  EXPECT_EQ(window, 1u);
  EXPECT_EQ(tab, 2u);
  EXPECT_EQ(popup, 3u);
}

// Each thread fills a list of its own, so next_id() is the only thing the threads share. The 4 x
// 1000 ids must give 4000 different values from 1 to 4000, which rules out both repeats and gaps.
TEST(NextId, UniqueAcrossThreads) {
  Browser b(BrowserEnv{});
  std::vector<std::uint32_t> got[4];
  std::vector<std::thread> threads;
  for (auto& list : got) {
    threads.emplace_back([&b, &list] {
      for (int i = 0; i < 1000; ++i) list.push_back(b.next_id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> all;
  for (const auto& list : got) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 4000u);
}

// After the visits at 10 and 20 the order is a, b. The one at 30 moves a behind b, and the one at
// 40 moves b behind a, so a comes first with time 30 and b last with time 40, each counted twice.
TEST(History, RecordingMovesToTheEndAndCounts) {
  std::vector<Visit> h;
  record_visit(h, "https://a/", "A", 10);
  record_visit(h, "https://b/", "B", 20);
  record_visit(h, "https://a/", "", 30);     // empty title keeps the old one
  record_visit(h, "https://b/", "B2", 40);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (Visit{"https://a/", "A", 30, 2}));
  EXPECT_EQ(h[1], (Visit{"https://b/", "B2", 40, 2}));
}

TEST(History, The20001stVisitDropsTheOldest) {
  std::vector<Visit> h;
  for (int i = 0; i < 20000; ++i) record_visit(h, "https://e/" + std::to_string(i), "", i);
  ASSERT_EQ(h.size(), kMaxHistory);
  record_visit(h, "https://e/new", "", 99999);
  ASSERT_EQ(h.size(), kMaxHistory);
  EXPECT_EQ(h.front().url, "https://e/1");
  EXPECT_EQ(h.back().url, "https://e/new");
  // A revisit moves an entry without dropping any.
  record_visit(h, "https://e/1", "", 100000);
  EXPECT_EQ(h.size(), kMaxHistory);
  EXPECT_EQ(h.front().url, "https://e/2");
}

TEST(History, ClearSinceAndRemoveUrl) {
  const std::vector<Visit> base{{"a", "", 5, 1}, {"b", "", 10, 1}, {"a", "", 15, 1}, {"c", "", 20, 1}};
  struct Case {
    std::int64_t cutoff;
    std::vector<std::string> left;
  } cases[] = {{0, {}}, {-1, {}}, {10, {"a"}}, {11, {"a", "b"}}, {21, {"a", "b", "a", "c"}}};
  // Visits at the cutoff or later go. With 10 the visit at 10 goes and only the one at 5 stays;
  // with 11 both stay; with 21 nothing goes, as the newest visit is at 20.
  for (const auto& c : cases) {
    auto h = base;
    clear_history_since(h, c.cutoff);
    std::vector<std::string> urls;
    for (const auto& v : h) urls.push_back(v.url);
    EXPECT_EQ(urls, c.left) << c.cutoff;
  }
  auto h = base;
  // Both visits to "a", at 5 and 15, go in one call, and the result is the number removed.
  EXPECT_EQ(remove_history_url(h, "a"), 2u);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].url, "b");
}

TEST(ClosedTabs, The26thDropsTheOldest) {
  std::vector<ClosedTab> closed;
  // The loop pushes t/0 to t/25, one more than the list holds, so only t/0 falls out at the front.
  for (std::size_t i = 0; i < 26; ++i) push_closed_tab(closed, {"browser-1", "https://t/" + std::to_string(i), i});
  ASSERT_EQ(closed.size(), kMaxClosedTabs);
  EXPECT_EQ(closed.front().url, "https://t/1");
  EXPECT_EQ(closed.back().url, "https://t/25");
}

// The last field is the flag. Entry 3 is in progress and flagged, so it survives the first
// operation and is dropped by the second, which looks at the flag and not at the state.
TEST(Downloads, ListOperations) {
  std::vector<Download> list{{"3", "", "", "", 3, "progress", 0, 0, true},
                             {"2", "", "", "", 2, "done", 0, 0, false},
                             {"1", "", "", "", 1, "progress", 0, 0, false}};
  auto ids = [](const std::vector<Download>& l) {
    std::vector<std::string> out;
    for (const auto& d : l) out.push_back(d.id);
    return out;
  };
  auto a = list;
  keep_active_downloads(a);
  EXPECT_EQ(ids(a), (std::vector<std::string>{"3", "1"}));
  auto b = list;
  drop_flagged_entries(b);
  EXPECT_EQ(ids(b), (std::vector<std::string>{"2", "1"}));
  auto c = list;
  remove_download(c, "2");
  EXPECT_EQ(ids(c), (std::vector<std::string>{"3", "1"}));
}

TEST(Tabs, CloseOthersKeepsPinnedAndTheKeptOne) {
  std::vector<Tab> tabs(4);
  tabs[0].id = "btab-1-2";
  tabs[0].pinned = true;
  tabs[1].id = "btab-1-3";
  tabs[2].id = "btab-1-4";
  tabs[3].id = "btab-1-5";
  // The call only names the tabs to close and leaves the list alone: four tabs are still there
  // until the next call removes one.
  EXPECT_EQ(tabs_to_close_others(tabs, "btab-1-4"), (std::vector<std::string>{"btab-1-3", "btab-1-5"}));
  remove_entries_by_key(tabs, "btab-1-3");
  EXPECT_EQ(tabs.size(), 3u);
}

TEST(BookmarkId, TwelveLowerHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = new_bookmark_id();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// The limit is the start of 2020 in milliseconds. A clock that counted seconds would give a number
// about a thousand times smaller and fail here.
TEST(NowMs, IsAfter2020) { EXPECT_GT(now_ms(), 1577836800000ull); }

TEST(SiteSettings, EffectiveLevelAndFingerprinting) {
  struct Case {
    const char* global_level;
    bool global_fp;
    const char* site_level;
    std::optional<bool> site_fp;
    const char* level;
    bool fp;
  } cases[] = {
      {"standard", true, "", std::nullopt, "standard", true},   // never configured: global
      {"standard", false, "", std::nullopt, "standard", false},
      {"standard", true, "", false, "standard", false},         // own false beats global true
      {"standard", false, "", true, "standard", true},
      {"standard", true, "off", true, "off", false},            // level off: never
      {"off", true, "", std::nullopt, "off", false},
      {"off", true, "aggressive", std::nullopt, "aggressive", true},
  };
  for (const auto& c : cases) {
    Browser b(BrowserEnv{});
    b.settings.with([&](Settings& s) {
      s.shields = c.global_level;
      s.fingerprinting = c.global_fp;
    });
    Site site;
    site.shields = c.site_level;
    site.fingerprinting = c.site_fp;
    // A site equal to the default record is not stored, so those rows test a site the map has no
    // entry for.
    if (site != Site{}) b.sites.with([&](SiteMap& m) { m["example.com"] = site; });
    EXPECT_EQ(site_shields_level(b, "example.com"), c.level);
    EXPECT_EQ(site_fingerprinting(b, "example.com"), c.fp);
  }
  Browser b(BrowserEnv{});
  EXPECT_EQ(site_record(b, "never.example"), Site{});
}

TEST(DefaultTree, FixedIdsAndServiceLinks) {
  const auto tree = default_bookmarks("https://svc.test");
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].id, "bar");
  EXPECT_EQ(tree[0].title, "Bookmarks Bar");
  ASSERT_TRUE(tree[0].children);
  ASSERT_EQ(tree[0].children->size(), 4u);
  EXPECT_EQ((*tree[0].children)[3], (Bookmark{"d4", "Office", "https://svc.test/next/office", std::nullopt}));
  // A folder has a list of children, even an empty one, and no address; a bookmark has an address
  // and no list.
  EXPECT_EQ(tree[1], (Bookmark{"other", "Other Bookmarks", std::nullopt, std::vector<Bookmark>{}}));
}

}  // namespace
}  // namespace vb::browser
