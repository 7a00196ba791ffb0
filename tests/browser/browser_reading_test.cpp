/*
 * Stored browser state is either read whole or refused whole: a refused file leaves nothing of its
 * values in memory, and its bytes are kept under a ".bad" name. Settings, sites, bookmarks and
 * downloads are written to a temporary directory and then read by create_browser, after which
 * memory and disk are both compared. The history takes another path: it is sealed with a key and
 * joined by settle_stored_history to visits already recorded in memory, so those tests build a
 * Browser directly and settle it afterwards. Directories are made anew inside the loops, so a
 * ".bad" file from one row cannot affect the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "browser_test_support.h"

namespace vb::browser {
namespace {

// Builds exactly `depth` folders, each the only child of the one before, with an empty list in the
// innermost. For depth 1 the text is [{"id":"f","title":"F","children":[]}]. The table uses it at
// kMaxBookmarkDepth and one past it, so both sides of the limit are pinned.
std::string nested_bookmarks(int depth) {
  std::string s = "[";
  for (int i = 0; i < depth; ++i) s += R"({"id":"f","title":"F","children":[)";
  for (int i = 0; i < depth; ++i) s += "]}";
  return s + "]";
}

// Two levels give "[[]]"; zero would give no JSON value at all. The object around the lists is a
// level too, which is why kSettingsNesting - 1 lists are still read inside the settings object and
// kSettingsNesting lists are refused.
std::string nested_lists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// One table for the four files read when the state is made: what the file
// holds, whether it is refused (and then kept as "{name}.bad"), and a check
// of what was loaded.
TEST(StrictReading, FilesTable) {
  using Check = std::function<bool(Browser&)>;
  // Compares the complete Settings rather than one field: the expected value starts from the
  // defaults and `change` sets only what the file should have set. A stray change to any other
  // compared field therefore fails the row as well.
  auto settings_are = [](std::function<void(Settings&)> change) -> Check {
    return [change](Browser& b) {
      Settings want;
      change(want);
      return current_settings(b) == want;
    };
  };
  // For refused rows this also proves that nothing was half applied: in
  // {"language":"ne","suggest":"true"} the language is valid and comes first, yet it must not
  // survive.
  const Check default_settings = settings_are([](Settings&) {});
  const Check no_sites = [](Browser& b) { return b.sites.with([](SiteMap& m) { return m.empty(); }); };
  // The defaults depend on the service origin, so the expected tree is built from the same
  // environment the browser was given. An empty list that was read without complaint also ends up
  // as this tree.
  const Check default_tree = [](Browser& b) {
    return b.bookmarks.with([&](BookmarkTree& t) { return t == default_bookmarks(b.env.service_origin); });
  };
  const Check no_downloads = [](Browser& b) {
    return b.downloads.with([](std::vector<Download>& d) { return d.empty(); });
  };
  // The size is tested before d[0] is touched, so an empty list makes the check false instead of
  // reading past the end.
  auto one_download = [](std::function<bool(const Download&)> f) -> Check {
    return [f](Browser& b) {
      return b.downloads.with([&](std::vector<Download>& d) { return d.size() == 1 && f(d[0]); });
    };
  };
  // Left open after a comma inside the first object: a row has to add the remaining members and
  // close with "}]" to form a complete list.
  const std::string dl_head = R"([{"id":"1","url":"https://a/","path":"/tmp/a","name":"a","started":1,)";

  struct Case {
    const char* name;
    const char* file;
    std::string text;
    bool refused;
    Check loaded;
  } cases[] = {
      {"only language", "settings.json", R"({"language":"ne"})", false,
       settings_are([](Settings& s) { s.language = "ne"; })},
      {"unknown keys ignored", "settings.json", R"({"zzz":[1,{"a":null}],"search":"bing"})", false,
       settings_are([](Settings& s) { s.search = "bing"; })},
      {"largest counter", "settings.json", R"({"stats_bytes":18446744073709551615})", false,
       settings_are([](Settings& s) { s.stats_bytes = 18446744073709551615ull; })},
      {"bool as string", "settings.json", R"({"language":"ne","suggest":"true"})", true, default_settings},
      {"duplicate key", "settings.json", R"({"language":"ne","language":"hi"})", true, default_settings},
      {"negative counter", "settings.json", R"({"stats_ads":-1})", true, default_settings},
      {"counter past 64 bits", "settings.json", R"({"stats_ads":18446744073709551616})", true,
       default_settings},
      {"fraction", "settings.json", R"({"lang_set_ms":1.5})", true, default_settings},
      {"null for a bool", "settings.json", R"({"suggest":null})", true, default_settings},
      {"array at the top", "settings.json", "[]", true, default_settings},
      {"not JSON", "settings.json", "{\"language\":", true, default_settings},
      {"trailing text", "settings.json", "{} x", true, default_settings},
      {"invalid UTF-8", "settings.json", "{\"search\":\"\xff\"}", true, default_settings},
      {"empty file", "settings.json", "", true, default_settings},
      {"unknown member as deep as allowed", "settings.json",
       R"({"language":"ne","zzz":)" + nested_lists(kSettingsNesting - 1) + "}", false,
       settings_are([](Settings& s) { s.language = "ne"; })},
      {"unknown member a level deeper", "settings.json",
       R"({"language":"ne","zzz":)" + nested_lists(kSettingsNesting) + "}", true, default_settings},

      {"site defaults and null flag", "sites.json", R"({"a.com":{"fingerprinting":null},"b.com":{}})", false,
       [](Browser& b) {
         // The null flag must leave a.com equal to a default Site. The count is checked too, since
         // b.com has no members and must still be an entry.
         return site_record(b, "a.com") == Site{} && b.sites.with([](SiteMap& m) { return m.size() == 2; });
       }},
      {"site fields", "sites.json",
       R"({"a.com":{"shields":"off","fingerprinting":false,"perms":{"camera":"deny"}}})", false,
       [](Browser& b) {
         const auto s = site_record(b, "a.com");
         return s.shields == "off" && s.fingerprinting == false && s.perms.at("camera") == "deny";
       }},
      {"permission not text", "sites.json", R"({"a.com":{"perms":{"camera":1}}})", true, no_sites},
      {"flag as text", "sites.json", R"({"a.com":{"http_ok":"yes"}})", true, no_sites},
      {"site not an object", "sites.json", R"({"a.com":[]})", true, no_sites},
      {"duplicate site", "sites.json", R"({"a.com":{},"a.com":{}})", true, no_sites},
      {"duplicate inside a site", "sites.json", R"({"a.com":{"cookies":"all","cookies":"all"}})", true,
       no_sites},
      {"100,000 levels inside a site", "sites.json", R"({"a.com":{"x":)" + nested_lists(100000) + "}}", true,
       no_sites},

      {"empty list", "bookmarks.json", "[]", false, default_tree},
      {"stored tree", "bookmarks.json",
       R"([{"id":"x","title":"X","children":[]},{"id":"y","title":"Y","url":"https://y/"}])", false,
       [](Browser& b) {
         // An empty "children" list has to stay present rather than vanish, because here it is
         // what marks x as a folder; y has a url instead.
         return b.bookmarks.with([](BookmarkTree& t) {
           return t.size() == 2 && t[0].children && t[0].children->empty() && !t[0].url && t[1].url == "https://y/";
         });
       }},
      {"missing title", "bookmarks.json", R"([{"id":"x"}])", true, default_tree},
      {"nested node without id", "bookmarks.json", R"([{"id":"x","title":"X","children":[{"title":"Y"}]}])",
       true, default_tree},
      {"url not text", "bookmarks.json", R"([{"id":"x","title":"X","url":5}])", true, default_tree},
      {"deepest nesting read", "bookmarks.json", nested_bookmarks(kMaxBookmarkDepth), false,
       [](Browser& b) {
         // Looking at the outermost folder is enough to tell the file's tree from the default one;
         // the depth itself is not counted here.
         return b.bookmarks.with([](BookmarkTree& t) { return t.size() == 1 && t[0].id == "f"; });
       }},
      {"nesting too deep", "bookmarks.json", nested_bookmarks(kMaxBookmarkDepth + 1), true, default_tree},

      {"progress loads as failed", "downloads.json", dl_head + R"("state":"progress","bytes":5,"total":9}])",
       false,
       one_download([](const Download& d) { return d.state == "failed" && d.bytes == 5 && d.total == 9; })},
      {"missing total is 0", "downloads.json", dl_head + R"("state":"done","bytes":5,"private":true}])",
       false,
       one_download([](const Download& d) { return d.state == "done" && d.total == 0 && !d.is_private; })},
      {"missing bytes", "downloads.json", dl_head + R"("state":"done"}])", true, no_downloads},
      {"negative bytes", "downloads.json", dl_head + R"("state":"done","bytes":-1}])", true, no_downloads},
      {"start time as text", "downloads.json",
       R"([{"id":"1","url":"u","path":"p","name":"n","started":"1","state":"done","bytes":1}])", true,
       no_downloads},
      {"start time past 63 bits", "downloads.json",
       R"([{"id":"1","url":"u","path":"p","name":"n","started":9223372036854775808,"state":"done","bytes":1}])",
       true, no_downloads},
      {"object at the top", "downloads.json", "{}", true, no_downloads},
      {"100,000 levels inside a download", "downloads.json",
       dl_head + R"("state":"done","bytes":5,"x":)" + nested_lists(100000) + "}]", true, no_downloads},
  };
  for (const auto& c : cases) {
    vbtest::TempDir dir;
    vbtest::write_text(dir.at(c.file), c.text);
    BrowserEnv env;
    env.dir = dir.str();
    auto b = create_browser(env);
    // Expectations rather than assertions, so one failing row does not hide the rows after it; the
    // row's name tells which one failed.
    EXPECT_TRUE(c.loaded(*b)) << c.name;
    const std::string bad = dir.at(std::string(c.file) + ".bad");
    if (c.refused) {
      EXPECT_FALSE(std::filesystem::exists(dir.at(c.file))) << c.name;
      EXPECT_EQ(vbtest::read_text(bad), c.text) << c.name;
    } else {
      // Reading must not rewrite an accepted file, even where memory differs from it, as when a
      // download in "progress" is loaded as "failed" or an empty bookmark list becomes the default
      // tree.
      EXPECT_FALSE(std::filesystem::exists(bad)) << c.name;
      EXPECT_EQ(vbtest::read_text(dir.at(c.file)), c.text) << c.name;
    }
  }
}

TEST(StrictReading, MissingFilesGiveDefaultsQuietly) {
  vbtest::TempDir dir;
  BrowserEnv env;
  // The directory itself is absent, not just the files. Loading must still finish with `loaded`
  // set, and must not create the directory as a side effect.
  env.dir = dir.at("not-yet");
  auto b = create_browser(env);
  EXPECT_EQ(current_settings(*b), Settings{});
  EXPECT_EQ(b->bookmarks.with([](BookmarkTree& t) { return t; }), default_bookmarks());
  EXPECT_TRUE(b->loaded.load());
  EXPECT_FALSE(std::filesystem::exists(dir.at("not-yet")));
}

TEST(StrictReading, TheNextSaveLeavesTheBadFileAlone) {
  vbtest::TempDir dir;
  // The id, title and url are well formed; the repeated "x" alone gets the file refused. The save
  // then writes the defaults under the normal name, and the user's own text must still be in the
  // ".bad" file.
  vbtest::write_text(dir.at("bookmarks.json"), R"([{"id":"mine","title":"Mine","url":"https://m/","x":1,"x":2}])");
  BrowserEnv env;
  env.dir = dir.str();
  auto b = create_browser(env);
  save_bookmarks(*b);
  EXPECT_EQ(*parse_bookmarks(vbtest::read_text(dir.at("bookmarks.json"))), default_bookmarks());
  EXPECT_EQ(vbtest::read_text(dir.at("bookmarks.json.bad")),
            R"([{"id":"mine","title":"Mine","url":"https://m/","x":1,"x":2}])");
}

// The history file's content, opened with the key: refused lists are kept
// aside, read lists go before this run's visits.
TEST(StrictReading, HistoryTable) {
  const auto key = vbtest::test_key(7);
  struct Case {
    const char* name;
    std::string json;
    bool refused;
  } cases[] = {
      {"three entries",
       R"([{"url":"a","title":"A","last":1,"visits":1},{"url":"b","title":"","last":-2,"visits":4294967295},{"url":"c","title":"C","last":3,"visits":0,"extra":true}])",
       false},
      {"empty list", "[]", false},
      {"visits past 32 bits", R"([{"url":"a","title":"A","last":1,"visits":4294967296}])", true},
      {"missing visits", R"([{"url":"a","title":"A","last":1}])", true},
      {"title null", R"([{"url":"a","title":null,"last":1,"visits":1}])", true},
      {"duplicate key", R"([{"url":"a","url":"b","title":"A","last":1,"visits":1}])", true},
      {"not a list", R"({"url":"a"})", true},
      {"a visit nested past its shape",
       R"([{"url":"a","title":"A","last":1,"visits":1,"x":)" + nested_lists(100) + "}]", true},
  };
  for (const auto& c : cases) {
    vbtest::TempDir dir;
    const auto sealed = vb::seal(key, vb::as_bytes(c.json));
    // Kept as a string of the sealed bytes, so that the ".bad" file can be compared with exactly
    // what was stored, not with the opened JSON.
    const std::string stored(sealed.begin(), sealed.end());
    vbtest::write_text(dir.at("history.bin"), stored);
    BrowserEnv env;
    env.dir = dir.str();
    Browser b(env);
    // Recorded before the stored list is settled, so the test can tell whether loading puts older
    // visits in front of these two or disturbs them.
    record_history_visit(b, "https://run/1", "R1");
    record_history_visit(b, "https://run/2", "R2");
    // Settling succeeds for refused lists as well: the key opened the file, and only its content
    // was turned down.
    ASSERT_TRUE(settle_stored_history(b, key)) << c.name;
    const auto visits = b.history.with([](History& h) { return h.visits; });
    if (c.refused) {
      EXPECT_EQ(vbtest::read_text(dir.at("history.bin.bad")), stored) << c.name;
      EXPECT_EQ(visits.size(), 2u) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.at("history.bin.bad"))) << c.name;
      const auto loaded = *parse_history(c.json);
      // With three stored entries the total is 5: indexes 0 to 2 come from the file in its order,
      // index 3 is run/1 and index 4 is run/2. For the empty list run/1 is at index 0.
      ASSERT_EQ(visits.size(), loaded.size() + 2) << c.name;
      EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), visits.begin())) << c.name;
      EXPECT_EQ(visits[loaded.size()].url, "https://run/1");
      EXPECT_EQ(visits.back().url, "https://run/2");
    }
  }
}

TEST(StrictReading, HistoryDropsSearchPagesAndMarksItDirty) {
  const auto key = vbtest::test_key(7);
  vbtest::TempDir dir;
  const std::string json =
      R"([{"url":"https://s/search?q=/etc","title":"","last":1,"visits":1},{"url":"https://a/","title":"","last":2,"visits":1}])";
  const auto sealed = vb::seal(key, vb::as_bytes(json));
  vbtest::write_text(dir.at("history.bin"), std::string(sealed.begin(), sealed.end()));
  BrowserEnv env;
  env.dir = dir.str();
  // The environment decides what counts as a search page; here any address with this prefix does,
  // so the first of the two stored visits matches.
  env.is_search_page = [](std::string_view u) { return u.starts_with("https://s/search"); };
  Browser b(env);
  ASSERT_TRUE(settle_stored_history(b, key));
  EXPECT_EQ(b.history.with([](History& h) { return h.visits; }), (std::vector<Visit>{{"https://a/", "", 2, 1}}));
  // Dropping an entry makes memory differ from the stored file, and the flag has to record that
  // although no visit was added in this run.
  EXPECT_TRUE(b.history_dirty.load());
}

}  // namespace
}  // namespace vb::browser
