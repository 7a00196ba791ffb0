// The tab policies' display-free decisions and the reading of saved sessions.
#include <gtest/gtest.h>

#include "browser/navigation_rules.h"

namespace {

namespace br = vb::browser;
using Route = br::SchemeRoute;

// The list is closed, and a scheme outside it is cancelled. Names match whole: "itms-apps" goes to
// an outside program while "itms" is cancelled, and so is an empty scheme.
TEST(NavigationRules, SchemesDecideWhereANavigationGoes) {
  struct Case {
    const char* scheme;
    Route route;
  } const cases[] = {
      {"data", Route::Allow},       {"blob", Route::Allow},      {"about", Route::Allow},
      {"tel", Route::External},     {"sms", Route::External},    {"mailto", Route::External},
      {"maps", Route::External},    {"zoommtg", Route::External}, {"msteams", Route::External},
      {"slack", Route::External},   {"facetime", Route::External}, {"itms-apps", Route::External},
      {"file", Route::File},        {"http", Route::Web},        {"https", Route::Web},
      {"javascript", Route::Cancel}, {"ftp", Route::Cancel},     {"vbapp", Route::Cancel},
      {"intent", Route::Cancel},    {"itms", Route::Cancel},     {"", Route::Cancel},
  };
  for (const auto& c : cases) EXPECT_EQ(br::route_for_scheme(c.scheme), c.route) << c.scheme;
}

// The result is the number of earlier visits to the same host still inside the window; the visit
// being noted is added to the list but not counted. A first visit therefore gives 0.
TEST(NavigationRules, TheLoopGuardCountsOneHostWithinTwentySeconds) {
  using clock = std::chrono::steady_clock;
  using std::chrono::seconds;
  // The caller owns this list and passes it to each call, so the counts below depend on the order
  // of the calls.
  std::vector<std::pair<std::string, clock::time_point>> recent;
  // One start time plus offsets stands for the passing of time, so nothing has to wait.
  const auto t0 = clock::now();
  EXPECT_EQ(br::note_recent_host(recent, "a.example", t0), 0u);
  EXPECT_EQ(br::note_recent_host(recent, "b.example", t0 + seconds(1)), 0u);
  EXPECT_EQ(br::note_recent_host(recent, "a.example", t0 + seconds(5)), 1u);
  // The visits at 0 s and 5 s count; the one to b.example at 1 s does not.
  EXPECT_EQ(br::note_recent_host(recent, "a.example", t0 + seconds(19)), 2u);
  // Entries exactly 20 seconds old are gone: only those of 5 s and 19 s count.
  EXPECT_EQ(br::note_recent_host(recent, "a.example", t0 + seconds(20)), 2u);
  EXPECT_EQ(br::note_recent_host(recent, "a.example", t0 + seconds(60)), 0u);
  // Old entries are dropped for other hosts as well: b.example's is gone too, and only the visit
  // just noted is left. This keeps the list from growing without end.
  EXPECT_EQ(recent.size(), 1u);
}

// For a web address, a requested size makes the difference between a pop-up and a tab. Each side
// is raised to its minimum separately, so 400 by 100 becomes 400 by 240. about:blank is a pop-up
// even without a size and then gets 520 by 640. A size never rescues a denied address, and
// vbapp.localhost is denied under http and https too, so looking at the scheme alone would not be
// enough.
TEST(NavigationRules, PagesGetPopUpsTabsOrNothing) {
  using K = br::NewWindowKind;
  using Size = std::optional<std::pair<int, int>>;
  struct Case {
    const char* address;
    Size size;
    K kind;
    int width, height;
  } const cases[] = {
      {"https://site.example/x", std::pair{100, 100}, K::Popup, 320, 240},
      {"https://site.example/x", std::pair{800, 600}, K::Popup, 800, 600},
      {"http://site.example/x", std::pair{400, 100}, K::Popup, 400, 240},
      {"https://site.example/x", std::nullopt, K::Tab, 0, 0},
      {"about:blank", std::nullopt, K::Popup, 520, 640},
      {"about:blank", std::pair{400, 300}, K::Popup, 400, 300},
      // Only what a web page may show, never the program's own pages.
      {"about:settings", std::nullopt, K::Deny, 0, 0},
      {"about:settings", std::pair{400, 300}, K::Deny, 0, 0},
      {"vbapp://localhost/browser/settings.html", std::nullopt, K::Deny, 0, 0},
      {"http://vbapp.localhost/browser/settings.html", std::nullopt, K::Deny, 0, 0},
      {"https://vbapp.localhost/browser/newtab.html", std::pair{400, 300}, K::Deny, 0, 0},
      {"file:///etc/passwd", std::nullopt, K::Deny, 0, 0},
      {"javascript:alert(1)", std::nullopt, K::Deny, 0, 0},
      {"data:text/html,x", std::pair{400, 300}, K::Deny, 0, 0},
      {"not a url", std::nullopt, K::Deny, 0, 0},
  };
  for (const auto& c : cases) {
    const auto plan = br::plan_new_window(c.address, c.size);
    EXPECT_EQ(plan.kind, c.kind) << c.address;
    // Width and height mean something for pop-ups only; the zeros in the other rows are not
    // compared.
    if (c.kind == K::Popup) {
      EXPECT_EQ(plan.width, c.width) << c.address;
      EXPECT_EQ(plan.height, c.height) << c.address;
    }
  }
}

TEST(NavigationRules, TheGreatestLabelIsByText) {
  // As text, "browser-9" is above "browser-10" because '9' is compared with '1'. A numeric
  // comparison would pick 10 and fail here.
  EXPECT_EQ(br::greatest_label({"browser-10", "browser-9", "browser-1"}), "browser-9");
  EXPECT_EQ(br::greatest_label({}), std::nullopt);
}

// One saved window with these tabs.
std::string one_window(const std::string& tabs, const std::string& extra = "") {
  // The second argument replaces the "active" member instead of adding to it, and it must start
  // with a comma because it is placed right after "n": 1.
  return R"({"windows": [{"n": 1)" + (extra.empty() ? std::string(R"(, "active": 0)") : extra) + R"(, "tabs": )" +
         tabs + "}]}";
}

// Damage is handled at two levels. Text that is not JSON, has no usable window list or is nested
// too deeply gives no plan at all, even if one of its tabs is good. A bad window or tab inside a
// readable session is skipped and the rest is kept.
TEST(SessionRestorePlan, WhatASavedSessionReopens) {
  std::string hundred = "[";
  // The comma goes before each entry but the first, which keeps the list valid JSON.
  for (int i = 0; i < 100; ++i) hundred += std::string(i ? "," : "") + R"({"url": "https://s.example/)" + std::to_string(i) + "\"}";
  hundred += "]";
  const auto is_search = [](std::string_view u) { return u.starts_with("https://www.search.example/search"); };
  struct Case {
    const char* name;
    std::string text;
    // An empty list is a different result from nothing: the session was readable, but no tab in it
    // was worth reopening.
    std::optional<std::vector<std::vector<std::string>>> windows;  // nothing: a plain new window instead
  } const cases[] = {
      {"not JSON", "{", std::nullopt},
      {"not an object", "[]", std::nullopt},
      {"no windows", R"({"saved": 1})", std::nullopt},
      {"windows not a list", R"({"windows": {}})", std::nullopt},
      {"no window", R"({"windows": []})", std::nullopt},
      {"sorted by n, stably, bad n as 0",
       R"({"windows": [{"n": 7, "tabs": [{"url": "https://a/"}]}, {"n": 2, "tabs": [{"url": "https://b/"}]},
                       {"n": -3, "tabs": [{"url": "https://c/"}]}, {"n": 2, "tabs": [{"url": "https://d/"}]},
                       {"n": 1.5, "tabs": [{"url": "https://e/"}]}, {"tabs": [{"url": "https://f/"}]}]})",
       std::vector<std::vector<std::string>>{
           {"https://c/"}, {"https://e/"}, {"https://f/"}, {"https://b/"}, {"https://d/"}, {"https://a/"}}},
      {"only blank and data pages: nothing at all",
       one_window(R"([{"url": "about:blank"}, {"url": "data:text/html,x"}])"),
       std::vector<std::vector<std::string>>{}},
      {"internal pages kept, other schemes and search pages dropped",
       one_window(R"([{"url": "vbapp://localhost/browser/newtab.html"}, {"url": "ftp://x/"},
                      {"url": "https://www.search.example/search?q=~/notes.txt"}, {"url": "vbapp://localhost/browser/chrome.html"},
                      {"url": "http://plain.example/"}])"),
       std::vector<std::vector<std::string>>{
           {"vbapp://localhost/browser/newtab.html", "http://plain.example/"}}},
      {"a window nested 100,000 deep",
       R"({"windows": [)" + std::string(100000, '[') + std::string(100000, ']') + "]}", std::nullopt},
      {"a tab with a member deeper than a session holds",
       one_window(R"([{"url": "https://ok/", "x": [[[[[[[[[]]]]]]]]]}])"), std::nullopt},
      {"broken entries skipped",
       R"({"windows": [5, {"n": 1, "tabs": "x"}, {"n": 2, "tabs": [7, {"url": 3}, {"pinned": true}, {"url": "https://ok/"}]}]})",
       std::vector<std::vector<std::string>>{{"https://ok/"}}},
  };
  // In the sorting case -3, 1.5 and a missing n all count as 0, so c, e and f come first in file
  // order. Then come b and d, which share 2, and a with 7 is last.
  for (const auto& c : cases) {
    const auto plan = br::plan_session_restore(c.text, is_search);
    // This has to stop the test on a mismatch, since the comparison at the end of the loop
    // dereferences c.windows.
    ASSERT_EQ(plan.has_value(), c.windows.has_value()) << c.name;
    if (!plan) continue;
    std::vector<std::vector<std::string>> got;
    // A window left without tabs would show up as an empty inner list, so the comparison also
    // proves that such windows are dropped.
    for (const auto& w : *plan) {
      got.emplace_back();
      for (const auto& t : w.tabs) got.back().push_back(t.url);
    }
    EXPECT_EQ(got, *c.windows) << c.name;
  }

  // With {} there is no search test to apply, so the addresses pass on their scheme alone. Of the
  // 100 tabs the first 80 stay, numbered 0 to 79, and the rest are cut.
  const auto big = br::plan_session_restore(one_window(hundred), {});
  ASSERT_TRUE(big && big->size() == 1);
  ASSERT_EQ((*big)[0].tabs.size(), 80u);
  EXPECT_EQ((*big)[0].tabs.back().url, "https://s.example/79");

  // Only a JSON true pins a tab; the string "yes" does not. The blank page is dropped although it
  // is pinned, so c moves from fourth to third place and must bring its own flag along.
  const auto flags = br::plan_session_restore(
      one_window(R"([{"url": "https://a/", "pinned": true}, {"url": "https://b/", "pinned": "yes"},
                     {"url": "about:blank", "pinned": true}, {"url": "https://c/", "pinned": true}])",
                 R"(, "active": 5)"),
      {});
  ASSERT_TRUE(flags && flags->size() == 1);
  const auto& w = (*flags)[0];
  ASSERT_EQ(w.tabs.size(), 3u);
  // Pinned flags travel with their kept addresses.
  EXPECT_TRUE(w.tabs[0].pinned);
  EXPECT_FALSE(w.tabs[1].pinned);
  EXPECT_TRUE(w.tabs[2].pinned);
  // The saved index passes through unchanged although only three tabs remain, so code using the
  // plan cannot take it as a valid position without checking.
  EXPECT_EQ(w.active, 5u);
}

}  // namespace
