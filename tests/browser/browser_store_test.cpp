// Writing the browser files from many threads at once, and keeping files
// that could not be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "browser_test_support.h"

namespace vb::browser {
namespace {

BookmarkTree many_bookmarks(std::size_t n) {
  auto tree = default_bookmarks("https://velbora.com");
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = std::to_string(100000 + i);
    tree[1].children->push_back({id, "Bookmark " + id, "https://site-" + id + ".test/page", std::nullopt});
  }
  return tree;
}

// Each change is followed by a save on a thread of its own, as the chrome,
// the page operations and the download ends do. Whatever order the threads
// run in, the file must end at the state of the last change.
TEST(BrowserStore, TheFileEndsAtTheNewestStateWhicheverThreadSaves) {
  struct Case {
    const char* file;
    std::function<void(Browser&, int)> change;
    std::function<void(Browser&)> save;
    std::function<std::string(Browser&)> expected;
  } cases[] = {
      {"bookmarks.json",
       [](Browser& b, int n) {
         b.bookmarks.with(
             [&](BookmarkTree& t) { t[1].children->front().title = "round " + std::to_string(n); });
       },
       save_bookmarks,
       [](Browser& b) { return bookmarks_file_text(b.bookmarks.with([](BookmarkTree& t) { return t; })); }},
      {"downloads.json",
       [](Browser& b, int n) {
         b.downloads.with([&](std::vector<Download>& d) { d.front().bytes = static_cast<std::uint64_t>(n); });
       },
       save_downloads,
       [](Browser& b) {
         return downloads_file_text(b.downloads.with([](std::vector<Download>& d) { return d; }));
       }},
      {"settings.json",
       [](Browser& b, int n) {
         b.settings.with([&](Settings& s) { s.stats_ads = static_cast<std::uint64_t>(n); });
       },
       save_browser_settings, [](Browser& b) { return settings_file_text(current_settings(b)); }},
      {"sites.json",
       [](Browser& b, int n) {
         b.sites.with([&](SiteMap& m) { m["site-" + std::to_string(n % 7) + ".test"].http_ok = n % 2 == 0; });
       },
       save_sites, [](Browser& b) { return sites_file_text(b.sites.with([](SiteMap& m) { return m; })); }},
  };
  vbtest::TempDir dir;
  BrowserEnv env;
  env.dir = dir.str();
  Browser b(env);
  // Large enough that copying and writing a file takes a while.
  b.bookmarks.with([](BookmarkTree& t) { t = many_bookmarks(300); });
  b.downloads.with([](std::vector<Download>& d) {
    for (int i = 0; i < 300; ++i)
      d.push_back({std::to_string(1734000000000 + i), "https://example.com/f" + std::to_string(i),
                   "/home/u/Downloads/f" + std::to_string(i), "f" + std::to_string(i), 1734000000000 + i,
                   "done", 4096, 4096, false});
  });
  b.sites.with([](SiteMap& m) {
    for (int i = 0; i < 300; ++i) m["s" + std::to_string(i) + ".test"].shields = "aggressive";
  });
  constexpr int kRounds = 40;
  for (const auto& c : cases) {
    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<bool> first_running{false};
      c.change(b, 2 * round);
      std::thread first([&] {
        first_running.store(true);
        c.save(b);
      });
      // The second change lands while the first save is under way.
      while (!first_running.load()) std::this_thread::yield();
      c.change(b, 2 * round + 1);
      std::thread second([&] { c.save(b); });
      first.join();
      second.join();
      if (vbtest::read_text(dir.at(c.file)) != c.expected(b)) ++stale;
    }
    EXPECT_EQ(stale, 0) << c.file << ": rounds that left an older state on disk";
  }
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each start that meets an unreadable file keeps it: the first as
// "{name}.bad", later ones beside it, the 5 newest in all.
TEST(BrowserStore, AnUnreadableFileNeverReplacesOneSetAsideBefore) {
  vbtest::TempDir dir;
  std::uint64_t clock = 1734000000000;
  BrowserEnv env;
  env.dir = dir.str();
  env.clock = [&] { return clock; };
  std::vector<std::string> contents;
  for (int start = 0; start < 7; ++start) {
    contents.push_back("{\"suggest\": \"start " + std::to_string(start) + "\"}");
    vbtest::write_text(dir.at("settings.json"), contents.back());
    Browser b(env);
    load_browser_files(b);
    EXPECT_EQ(current_settings(b), Settings{});
    // Two in one millisecond stay apart too.
    if (start != 3) clock += 1000;
  }
  EXPECT_EQ(names_in(dir.str()),
            (std::vector<std::string>{"settings.json.bad-1734000002000", "settings.json.bad-1734000003000",
                                      "settings.json.bad-1734000003001", "settings.json.bad-1734000004000",
                                      "settings.json.bad-1734000005000"}));
  EXPECT_EQ(vbtest::read_text(dir.at("settings.json.bad-1734000003001")), contents[4]);
  EXPECT_EQ(vbtest::read_text(dir.at("settings.json.bad-1734000005000")), contents[6]);
}

TEST(BrowserStore, TheFirstFileSetAsideKeepsItsPlainName) {
  vbtest::TempDir dir;
  BrowserEnv env;
  env.dir = dir.str();
  env.clock = [] { return 1734000000000ull; };
  vbtest::write_text(dir.at("bookmarks.json"), "[1]");
  vbtest::write_text(dir.at("downloads.json"), "{");
  {
    Browser b(env);
    load_browser_files(b);
  }
  vbtest::write_text(dir.at("bookmarks.json"), "[2]");
  {
    Browser b(env);
    load_browser_files(b);
  }
  EXPECT_EQ(names_in(dir.str()),
            (std::vector<std::string>{"bookmarks.json.bad", "bookmarks.json.bad-1734000000000",
                                      "downloads.json.bad"}));
  EXPECT_EQ(vbtest::read_text(dir.at("bookmarks.json.bad")), "[1]");
  EXPECT_EQ(vbtest::read_text(dir.at("bookmarks.json.bad-1734000000000")), "[2]");
}

}  // namespace
}  // namespace vb::browser
