// The address field's suggestions: ranking, inline completion, the limits and
// the service's part, on a browser state built in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_state.h"
#include "browser/omnibox_suggest.h"
#include "browser/site_list.h"

namespace {

using namespace vb::browser;
using nlohmann::json;

// Times are in milliseconds. A fixed present makes the ages, and with them the scores, the same on
// each run.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

// Holds a browser in memory together with the two outside sources, the site list and the service.
// Tests change these members between calls to suggest(), and requests keeps the addresses asked
// for until a test clears it.
struct Fixture {
  std::shared_ptr<Browser> b;
  std::shared_ptr<const SiteList> sites = std::make_shared<SiteList>();
  json service_answer = json{{"items", json::array()}};
  std::vector<std::string> requests;

  Fixture() {
    BrowserEnv env;
    env.dir = "/nonexistent";
    env.service_origin = "https://velbora.com";
    env.clock = [] { return static_cast<std::uint64_t>(kNow); };
    b = std::make_shared<Browser>(env);
    // Leaves only the bookmarks a test adds itself, so that no others can turn up among the items.
    b->bookmarks.with([](BookmarkTree& t) { t.clear(); });
  }
  void visit(std::string url, std::string title, std::int64_t age_ms = 0, std::uint32_t visits = 1) {
    // Entries go straight into the list instead of through record_history_visit, which lets a test
    // choose age and visit count and store near-duplicates as separate entries.
    b->history.with([&](History& h) { h.visits.push_back({url, title, kNow - age_ms, visits}); });
  }
  void bookmark(std::string title, std::string url) {
    b->bookmarks.with([&](BookmarkTree& t) {
      // The id is built from the title, so bookmarks in one test need different titles to have
      // different ids.
      t.push_back(Bookmark{"id" + title, title, url, std::nullopt});
    });
  }
  // Replaces the whole list; lines from an earlier call are gone.
  void site_lines(const std::string& text) { sites = std::make_shared<SiteList>(parse_site_list(text)); }
  json suggest(std::string_view text, bool is_private = false) {
    SuggestSources s;
    s.site_list = [this] { return sites; };
    s.fetch = [this](const std::string& address) -> vb::Result<json> {
      // Noted before answering, so a test can tell that the service was not asked from an answer
      // that was merely empty.
      requests.push_back(address);
      return service_answer;
    };
    return omnibox_suggest(*b, text, is_private, s);
  }
};

std::vector<std::string> urls(const json& answer) {
  std::vector<std::string> out;
  for (const auto& i : answer["items"]) out.push_back(i["url"].get<std::string>());
  return out;
}

TEST(OmniboxSuggest, EmptyQueryAnswersNothing) {
  Fixture f;
  f.visit("https://example.com/", "Example");
  for (const char* text : {"", "   ", "https://", "http://www.", "https://https://www.www."})
    EXPECT_EQ(f.suggest(text), (json{{"inline", nullptr}, {"items", json::array()}})) << text;
  EXPECT_TRUE(f.requests.empty());
}

TEST(OmniboxSuggest, HistoryScoresAndInlineCompletion) {
  Fixture f;
  // Not prefix matches (the host does not start with "exa"): ranked by
  // visits and age in fractional days. 3 visits a week old ties 1 visit now.
  f.visit("https://news.test/week-and-a-bit", "exa week+", static_cast<std::int64_t>(7.1 * kDay), 3);
  // This entry separates the two around it. Cutting ages down to whole days would turn 7.1 into 7,
  // an exact tie with one visit today, and the order would no longer follow from the scores.
  f.visit("https://news.test/today", "exa today", 0, 1);
  f.visit("https://news.test/nearly-a-week", "exa week-", static_cast<std::int64_t>(6.9 * kDay), 3);
  // Prefix matches score 40 more; the shorter host is completed inline,
  // the first of equally short hosts stays.
  f.visit("https://www.example.com/long", "Long", 30 * kDay, 1);
  f.visit("https://exa.io/", "Short", 30 * kDay, 1);
  // Fifty visits today do not help an entry that does not match.
  f.visit("https://exb.io/", "Other", 0, 50);
  f.visit("https://exa.de/", "Same length", 30 * kDay, 1);
  const json a = f.suggest("  Exa");
  EXPECT_EQ(a["inline"], "exa.io");
  EXPECT_EQ(urls(a),
            (std::vector<std::string>{"https://www.example.com/long", "https://exa.io/", "https://exa.de/",
                                      "https://news.test/nearly-a-week", "https://news.test/today",
                                      "https://news.test/week-and-a-bit"}));
  EXPECT_EQ(a["items"][0],
            (json{{"kind", "history"}, {"title", "Long"}, {"url", "https://www.example.com/long"}}));
  // Items and the answer list their keys in name order.
  EXPECT_EQ(a.dump().find("{\"inline\""), 0u);
}

TEST(OmniboxSuggest, TypedSchemeAndWwwAreIgnoredForMatching) {
  Fixture f;
  f.visit("https://www.example.com/", "Example");
  for (const char* text : {"https://www.exam", "http://exam", "WWW.EXAM", "https://http://exam"}) {
    const json a = f.suggest(text);
    EXPECT_EQ(a["inline"], "example.com") << text;
    EXPECT_EQ(urls(a), std::vector<std::string>{"https://www.example.com/"}) << text;
  }
}

TEST(OmniboxSuggest, BookmarksAndSitesRankedWithHistory) {
  Fixture f;
  f.visit("https://old.test/stack", "stack tips", 400 * kDay, 1);  // about 20
  f.bookmark("My stack", "https://notes.test/");                   // 45: the title contains q
  f.bookmark("SO", "https://stackexchange.com/");                  // 70: host prefix
  f.site_lines(
      "# comment\n"
      "stackoverflow.com\tStack Overflow\thttps://stackoverflow.com/\n"  // 30 + 60
      "other.org\tHaystack\thttps://other.org/\r\n"                      // 15 + 35: title
      "short\tline\n");
  // The scores are 90, 70, 50, 45 and about 20, so the kinds are mixed by score and not grouped.
  // The line with only two fields adds nothing.
  const json a = f.suggest("stack");
  EXPECT_EQ(urls(a), (std::vector<std::string>{"https://stackoverflow.com/", "https://stackexchange.com/",
                                               "https://other.org/", "https://notes.test/",
                                               "https://old.test/stack"}));
  EXPECT_EQ(a["items"][0]["kind"], "site");
  EXPECT_EQ(a["items"][0]["title"], "Stack Overflow");
  EXPECT_EQ(a["items"][1]["kind"], "bookmark");
  // No history prefix: the site list completes.
  EXPECT_EQ(a["inline"], "stackoverflow.com");
}

// The visit and the service's answer would both fit the query, so their absence shows that private
// windows leave them out. The completion avoids history as well: it is example.net, not
// example.com.
TEST(OmniboxSuggest, PrivateWindowsKeepBookmarksAndSitesOnly) {
  Fixture f;
  f.visit("https://example.com/h", "history");
  f.bookmark("B", "https://example.org/b");
  f.site_lines("example.net\tEx\thttps://example.net/\n");
  f.service_answer = json{{"items", {{{"title", "t"}, {"url", "https://velbora.com/x"}}}}};
  const json a = f.suggest("example", true);
  EXPECT_EQ(urls(a), (std::vector<std::string>{"https://example.net/", "https://example.org/b"}));
  EXPECT_EQ(a["inline"], "example.net");
  // Beyond dropping the service's items, the typed text must not be sent at all.
  EXPECT_TRUE(f.requests.empty());
}

// From three characters on, a match inside the label counts: "gle" finds mygoogle.net, while "go"
// does not although the label contains it. "encyclo" matches by title alone. One missing letter or
// a swapped pair is forgiven, but the extra letter in "faceboook" finds no site.
TEST(OmniboxSuggest, SiteListMatchRules) {
  Fixture f;
  f.site_lines(
      "google.com\tGoogle\thttps://www.google.com/\n"
      "facebook.com\tFacebook\thttps://facebook.com/\n"
      "mygoogle.net\tMy\thttps://mygoogle.net/\n"
      "wiki.org\tThe Encyclopaedia\thttps://wiki.org/\n");
  struct Case {
    const char* q;
    std::vector<std::string> urls;
  } cases[] = {
      // Short queries: domain prefixes only.
      {"g", {"https://www.google.com/"}},
      {"go", {"https://www.google.com/"}},
      // Label contains the part before the first dot.
      {"google.de", {"https://www.google.com/", "https://mygoogle.net/"}},
      {"encyclo", {"https://wiki.org/"}},
      // Typos of the label's start (four characters or more).
      {"gogle", {"https://www.google.com/"}},
      {"googel", {"https://www.google.com/"}},
      {"facebok", {"https://facebook.com/"}},
      {"faceboook", {}},
      {"gle", {"https://www.google.com/", "https://mygoogle.net/"}},
      {"xyz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(urls(f.suggest(c.q)), c.urls) << c.q;
}

// One edit is allowed: a letter missing, added, replaced or swapped with its neighbour. "oggole"
// needs two, since swapping its first pair gives "gogole". For "gogle" only the first six
// characters of "googlemail" count, which are "google". "äbcd" against "abcde" has one letter
// replaced and one missing, so it fails.
TEST(OmniboxSuggest, NearMiss) {
  struct Case {
    const char* q1;
    const char* label;
    bool near;
  } cases[] = {
      {"gogle", "google", true},      // one missing
      {"gooogle", "google", true},    // one too many
      {"goolge", "google", true},     // neighbours swapped
      {"goigle", "google", true},     // one replaced
      {"google", "google", true},     // equal
      {"gogle", "googlemail", true},  // only the label's first n + 1 characters count
      {"gxxgle", "google", false},   {"oggole", "google", false}, {"facebok", "facebook", true},
      {"fcebook", "facebook", true}, {"äbcd", "abcde", false},    {"äbcd", "äbce", true},
  };
  for (const auto& c : cases) EXPECT_EQ(near_miss(c.q1, c.label), c.near) << c.q1 << " " << c.label;
}

TEST(OmniboxSuggest, InlineSiteOnlyFromTheFirst2000AndWithoutHistory) {
  Fixture f;
  std::string lines;
  for (int i = 0; i < 2000; ++i)
    lines += "filler" + std::to_string(i) + ".test\tF\thttps://f" + std::to_string(i) + "/\n";
  lines += "latecomer.test\tLate\thttps://latecomer.test/\n";
  f.site_lines(lines);
  // The 2000 fillers come first, which makes this site number 2001, one past the limit for
  // completion.
  EXPECT_EQ(f.suggest("latecomer")["inline"], nullptr);
  f.site_lines("latecomer.test\tLate\thttps://latecomer.test/\n" + lines);
  EXPECT_EQ(f.suggest("latecomer")["inline"], "latecomer.test");
  f.visit("https://latecomer.test.example/", "H");
  // A history host is preferred to the site list even when it is longer, as it is here.
  EXPECT_EQ(f.suggest("latecomer")["inline"], "latecomer.test.example");
}

// Addresses that differ only in slashes at the end count as one. After that, twelve different
// entries remain: one site, one /a and ten pages, so it is the limit that cuts the list.
TEST(OmniboxSuggest, DuplicatesAndLimits) {
  Fixture f;
  f.visit("https://dup.test/a", "one", 0, 9);
  f.visit("https://dup.test/a///", "two", 0, 9);
  f.bookmark("dup", "https://dup.test/a/");
  for (int i = 0; i < 10; ++i) f.visit("https://dup.test/p" + std::to_string(i), "page");
  // Sites are one per host, whatever the path.
  f.site_lines("dup.test\tA\thttps://dup.test/x\ndup.test\tB\thttps://www.dup.test/y\n");
  const json a = f.suggest("dup");
  ASSERT_EQ(a["items"].size(), kMaxLocalItems);
  EXPECT_EQ(a["items"][0]["url"], "https://dup.test/x");  // the first site, 90
  EXPECT_EQ(a["items"][1]["url"], "https://dup.test/a");  // then its slash-ended twins are dropped
  int dup_a = 0, sites = 0;
  for (const auto& i : a["items"]) {
    if (i["url"].get<std::string>().starts_with("https://dup.test/a")) ++dup_a;
    if (i["kind"] == "site") ++sites;
  }
  EXPECT_EQ(dup_a, 1);
  EXPECT_EQ(sites, 1);
}

// The 399 visits and the first two sites make 401 candidates. Those two match by title and score
// 50. zzz.test would score 90 as a domain prefix and would also be completed inline, so reading
// one line further fails both checks.
TEST(OmniboxSuggest, SiteScanStopsAt401Candidates) {
  Fixture f;
  // 399 history matches; the scan stops after the second site, so the third
  // (which would outrank them all) is never seen.
  for (int i = 0; i < 399; ++i) f.visit("https://h" + std::to_string(i) + ".test/", "zzz", 0, 1);
  f.site_lines(
      "a.test\tzzz one\thttps://a.test/\n"
      "b.test\tzzz two\thttps://b.test/\n"
      "zzz.test\tZ\thttps://zzz.test/\n");
  const json a = f.suggest("zzz");
  EXPECT_EQ(a["inline"], nullptr);
  EXPECT_EQ(a["items"][0]["url"], "https://a.test/");
  EXPECT_EQ(a["items"][1]["url"], "https://b.test/");
}

// The history is read in slices of the lock: the best entries and the inline
// site are found in any slice, and visits recorded or erased meanwhile never
// give an entry that does not match or an address twice.
TEST(OmniboxSuggest, HistoryReadInSlicesWhileVisitsArrive) {
  Fixture f;
  // Makes the history longer than three slices, so a scan that stopped early would miss entries.
  const int n = static_cast<int>(3 * kHistoryScanSlice + 5);
  for (int i = 0; i < n; ++i) {
    // The strong entries lie near the start, in the middle and near the end.
    const bool best = i == 3 || i == n / 2 || i == n - 2;
    f.visit("https://page" + std::to_string(i) + ".test/q", "qq", kDay, best ? 90 : 1);
  }
  // The only host that starts with "qq", stored after all the pages, so the completion depends on
  // the scan reaching the end.
  f.visit("https://qq.io/", "short", 30 * kDay, 1);
  const json a = f.suggest("qq");
  EXPECT_EQ(a["inline"], "qq.io");
  const auto first = urls(a);
  ASSERT_EQ(first.size(), kMaxLocalItems);
  // Compared as a set because the three pages have equal visits and ages; their order among
  // themselves is not part of the test.
  EXPECT_EQ(std::set<std::string>(first.begin(), first.begin() + 4),
            (std::set<std::string>{"https://qq.io/", "https://page3.test/q", "https://page" + std::to_string(n / 2) + ".test/q",
                                   "https://page" + std::to_string(n - 2) + ".test/q"}));

  // Written by this thread and read by the other while both run, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread visits([&] {
    for (int i = 0; !done.load(); ++i) {
      // The same fifty addresses come round again, so the scans meet repeated visits as well as
      // new ones.
      record_history_visit(*f.b, "https://new" + std::to_string(i % 50) + ".test/qq", "qq new");
      // Every seventh step also removes a page, so the history can shrink while a scan is between
      // two slices.
      if (i % 7 == 0) erase_history_url(*f.b, "https://page" + std::to_string(i % n) + ".test/q");
    }
  });
  for (int round = 0; round < 200; ++round) {
    const json b = f.suggest(round % 2 ? "qq" : "new");
    std::set<std::string> seen;
    for (const auto& item : b["items"]) {
      const std::string url = item["url"].get<std::string>();
      // The checks in this loop must not leave the test: returning while the thread is still
      // running would destroy a joinable std::thread, which ends the whole program.
      EXPECT_TRUE(url.find("qq") != std::string::npos || url.find("new") != std::string::npos ||
                  item["title"].get<std::string>().find("qq") != std::string::npos)
          << url;
      EXPECT_TRUE(seen.insert(url).second) << url;
    }
    // Only "qq" is sure to find something, since qq.io is never erased. "new" matches just what
    // the other thread has recorded, which may be nothing yet.
    if (round % 2) EXPECT_FALSE(b["items"].empty());
  }
  // Has to come before the join, because the thread's loop ends only on this flag.
  done.store(true);
  visits.join();
}

// An address starting with a slash gets the service's origin in front, and a missing sub becomes
// null. Repeated items are kept at this stage. Rejected elements are not replaced by later ones:
// in the second case the fourth is valid, but the first three fail and the result is empty. An
// answer of the wrong shape gives an empty list, not an error.
TEST(OmniboxSuggest, ServiceItems) {
  const json valid = {{"title", "t"}, {"url", "https://x.test/"}};
  struct Case {
    json answer;
    json items;
  } cases[] = {
      {json{{"items", {valid, {{"title", "u"}, {"url", "/search?q=u"}, {"sub", {{"a", 1}}}}, valid, valid}}},
       json{{{"kind", "velbora"}, {"sub", nullptr}, {"title", "t"}, {"url", "https://x.test/"}},
            {{"kind", "velbora"},
             {"sub", {{"a", 1}}},
             {"title", "u"},
             {"url", "https://velbora.com/search?q=u"}},
            {{"kind", "velbora"}, {"sub", nullptr}, {"title", "t"}, {"url", "https://x.test/"}}}},
      // Only the first three elements are looked at.
      {json{{"items",
             {{{"title", "a"}, {"url", "http://x.test/"}},
              {{"title", ""}, {"url", "https://x.test/"}},
              "text",
              valid}}},
       json::array()},
      {json{{"items",
             {{{"title", 5}, {"url", "https://x.test/"}},
              {{"title", "t"}, {"url", "https:/"}},
              {{"title", "t"}, {"url", 7}}}}},
       json::array()},
      {json{{"items", "no"}}, json::array()},
      {json::array({valid}), json::array()},
      {json(nullptr), json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(service_items(c.answer, "https://velbora.com"), c.items) << c.answer;
}

TEST(OmniboxSuggest, ServiceRequestOnlyWhenItMayBeAsked) {
  Fixture f;
  f.service_answer = json{{"items", {{{"title", "Svc"}, {"url", "https://velbora.com/s"}}}}};
  const json a = f.suggest(" Hé llo");
  ASSERT_EQ(f.requests.size(), 1u);
  // The typed text itself: untrimmed, not lower-cased, upper-case hex.
  EXPECT_EQ(f.requests[0], "https://velbora.com/v1/search/suggest?q=%20H%C3%A9%20llo");
  // The service's items come after the local ones.
  EXPECT_EQ(a["items"].back()["kind"], "velbora");

  f.requests.clear();
  for (const char* text : {"h", "/etc/x", "C:\\x", "mailto:ab", "https://ab"}) f.suggest(text);
  EXPECT_TRUE(f.requests.empty());
  // Two characters, counted as characters, are enough.
  f.suggest("éé");
  EXPECT_EQ(f.requests.size(), 1u);
  // The setting is read on each call, so switching it off works at once; the count below stays at
  // 1.
  f.b->settings.with([](Settings& s) { s.suggest = false; });
  f.suggest("hello");
  EXPECT_EQ(f.requests.size(), 1u);
}

// The query is long enough to be sent, so the failure really happens. It leaves no trace in the
// answer. The site list source is not set here either, and the local items must still come.
TEST(OmniboxSuggest, ServiceFailureLeavesLocalItems) {
  Fixture f;
  f.visit("https://example.com/", "E");
  SuggestSources s;
  s.fetch = [](const std::string&) -> vb::Result<json> { return vb::err("timeout"); };
  const json a = omnibox_suggest(*f.b, "exam", false, s);
  EXPECT_EQ(urls(a), std::vector<std::string>{"https://example.com/"});
}

// A line counts when it has at least two tabs, whatever stands between them: "empty" is kept with
// no title and no address, while "one" with a single tab is dropped. Fields after the third are
// ignored, and the last line needs no line end.
TEST(SiteList, Parsing) {
  const SiteList list = parse_site_list(
      "# header\n"
      "\n"
      "a.b.c\tTitle A\thttps://a/\textra\tmore\r\n"
      "nodot\tÄrger\thttps://n/\n"
      "one\ttab only\n"
      "empty\t\t\n"
      "last\tL\thttps://l/");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].domain, "a.b.c");
  // The label ends at the first dot, so "a.b.c" gives "a"; a domain without a dot is its own
  // label.
  EXPECT_EQ(list[0].label, "a");
  EXPECT_EQ(list[0].title, "Title A");
  EXPECT_EQ(list[0].url, "https://a/");
  EXPECT_EQ(list[1].label, "nodot");
  // Lower-casing has to go beyond ASCII, or a typed "ärger" would not match this title.
  EXPECT_EQ(list[1].title_lower, "ärger");
  EXPECT_EQ(list[2].domain, "empty");
  EXPECT_EQ(list[2].url, "");
  EXPECT_EQ(list[3].url, "https://l/");
}

}  // namespace
