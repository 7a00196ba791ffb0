// The keeper on a real thread, with a short pace. Every wait is for one of
// its events.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "browser/history_keeper.h"
#include "browser_test_support.h"

namespace vb::browser {
namespace {

using vbtest::KeeperEvents;

struct Keeper {
  explicit Keeper(const std::string& dir, std::function<std::optional<vb::OfflineKey>()> key,
                  int key_attempts = 50) {
    BrowserEnv env;
    env.dir = dir;
    env.history_key = std::move(key);
    env.timing = {key_attempts, std::chrono::milliseconds(10), std::chrono::milliseconds(30)};
    env.on_keeper_event = [this](KeeperEvent e) { events.note(e); };
    browser = create_browser(std::move(env));
  }
  void start() { thread = start_history_keeper(browser); }
  ~Keeper() {
    browser->stop_keeper();
    if (thread.joinable()) thread.join();
  }
  KeeperEvents events;
  BrowserPtr browser;
  std::thread thread;
};

std::string sealed_history(const vb::OfflineKey& key, const std::string& json) {
  const auto bytes = vb::seal(key, vb::as_bytes(json));
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::vector<Visit>> open_history(const std::string& path, const vb::OfflineKey& key) {
  const std::string raw = vbtest::read_text(path);
  auto plain = vb::open_sealed(key, vb::as_bytes(raw));
  if (!plain) return std::nullopt;
  auto visits = parse_history(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!visits) return std::nullopt;
  return *visits;
}

TEST(HistoryKeeper, SavesARecordedVisitSealedWithTheKey) {
  vbtest::TempDir dir;
  const auto key = vbtest::test_key(1);
  Keeper k(dir.at("browser"), [key] { return key; });
  k.start();
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_loaded));
  record_history_visit(*k.browser, "https://example.com/", "Example");
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_saved));
  const auto visits = open_history(dir.at("browser/history.bin"), key);
  ASSERT_TRUE(visits);
  ASSERT_EQ(visits->size(), 1u);
  EXPECT_EQ((*visits)[0].url, "https://example.com/");
  EXPECT_EQ((*visits)[0].title, "Example");
  EXPECT_EQ((*visits)[0].visits, 1u);
  EXPECT_FALSE(open_history(dir.at("browser/history.bin"), vbtest::test_key(2)));

  // A dirty session is saved on the same pace.
  k.browser->windows.with([](auto& w) {
    Tab t;
    t.id = "btab-1-2";
    t.url = "https://example.com/";
    w["browser-1"].n = 1;
    w["browser-1"].tabs.push_back(t);
  });
  k.browser->session_dirty.store(true);
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::session_saved));
  EXPECT_TRUE(parse_json_strict(vbtest::read_text(dir.at("browser/session.json"))));
}

// A restore adds its windows one tab at a time, and every tab marks the
// session changed; the keeper keeps the previous file until the restore
// ended, so a crash or a quit meanwhile never leaves part of the session.
TEST(HistoryKeeper, NoSessionIsWrittenWhileARestoreRuns) {
  vbtest::TempDir dir;
  Keeper k(
      dir.str(), [] { return std::nullopt; }, 1);
  const std::string previous = R"({"saved": 1, "windows": [{"active": 0, "n": 1, "tabs": []}]})";
  vbtest::write_text(dir.at("session.json"), previous);
  k.start();
  begin_session_restore(*k.browser);
  for (int tab = 0; tab < 6; ++tab) {
    k.browser->windows.with([&](auto& w) {
      Tab t;
      t.id = "btab-1-" + std::to_string(tab + 2);
      t.url = "https://example.com/" + std::to_string(tab);
      w["browser-1"].n = 1;
      w["browser-1"].tabs.push_back(t);
    });
    k.browser->session_dirty.store(true);
    // Two passes: the second one began after this tab came.
    const int passes = k.events.count(KeeperEvent::pass_done);
    ASSERT_TRUE(k.events.wait_for(KeeperEvent::pass_done, passes + 2));
    EXPECT_EQ(vbtest::read_text(dir.at("session.json")), previous) << tab;
  }
  EXPECT_EQ(k.events.count(KeeperEvent::session_saved), 0);
  end_session_restore(*k.browser);
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::session_saved));
  auto saved = parse_json_strict(vbtest::read_text(dir.at("session.json")));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["windows"][0]["tabs"].size(), 6u);
}

TEST(HistoryKeeper, LoadsStoredEntriesBeforeThisRunsVisits) {
  vbtest::TempDir dir;
  const auto key = vbtest::test_key(1);
  std::filesystem::create_directories(dir.at("b"));
  vbtest::write_text(dir.at("b/history.bin"),
                     sealed_history(key, R"([{"url":"https://old/1","title":"","last":1,"visits":3},)"
                                         R"({"url":"https://old/2","title":"","last":2,"visits":1},)"
                                         R"({"url":"https://run/1","title":"","last":3,"visits":1}])"));
  std::atomic<bool> key_ready{false};
  Keeper k(dir.at("b"), [&]() -> std::optional<vb::OfflineKey> {
    if (key_ready) return key;
    return std::nullopt;
  });
  k.start();
  record_history_visit(*k.browser, "https://run/1", "");
  record_history_visit(*k.browser, "https://run/2", "");
  key_ready = true;
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_loaded));
  std::vector<std::string> urls;
  for (const auto& v : k.browser->history.with([](History& h) { return h.visits; })) urls.push_back(v.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://old/1", "https://old/2", "https://run/1", "https://run/1",
                                            "https://run/2"}));
}

// Neither a missing key nor another key may cost the user a history file.
TEST(HistoryKeeper, AnUnreadableHistorySurvivesSavePeriods) {
  const auto key = vbtest::test_key(1);
  const std::string foreign = sealed_history(vbtest::test_key(9), R"([{"url":"https://x/","title":"","last":1,"visits":1}])");

  // No key at all: nothing is written over the file.
  {
    vbtest::TempDir dir;
    vbtest::write_text(dir.at("history.bin"), foreign);
    Keeper k(dir.str(), [] { return std::nullopt; }, 3);
    k.start();
    ASSERT_TRUE(k.events.wait_for(KeeperEvent::key_never_came));
    for (int pass = 1; pass <= 5; ++pass) {
      record_history_visit(*k.browser, "https://run/" + std::to_string(pass), "");
      ASSERT_TRUE(k.events.wait_for(KeeperEvent::pass_done, pass));
    }
    EXPECT_EQ(vbtest::read_text(dir.at("history.bin")), foreign);
    EXPECT_EQ(k.events.count(KeeperEvent::history_saved), 0);
  }
  // The key is there but the file is sealed with another: it is kept aside
  // whole, and the new file holds this run's visits under the key.
  {
    vbtest::TempDir dir;
    vbtest::write_text(dir.at("history.bin"), foreign);
    Keeper k(dir.str(), [key] { return key; });
    k.start();
    ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_set_aside));
    for (int pass = 1; pass <= 4; ++pass) {
      record_history_visit(*k.browser, "https://run/" + std::to_string(pass), "");
      ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_saved, pass));
    }
    EXPECT_EQ(vbtest::read_text(dir.at("history.bin.bad")), foreign);
    const auto visits = open_history(dir.at("history.bin"), key);
    ASSERT_TRUE(visits);
    EXPECT_EQ(visits->size(), 4u);
  }
}

// The key comes only after the load phase gave up; meanwhile the user
// deletes one stored address and clears everything since a time.
TEST(HistoryKeeper, HistoryClearedBeforeTheLoadStaysCleared) {
  vbtest::TempDir dir;
  const auto key = vbtest::test_key(1);
  const std::string stored = sealed_history(key, R"([{"url":"https://a/","title":"","last":100,"visits":1},)"
                                                 R"({"url":"https://b/","title":"","last":200,"visits":1},)"
                                                 R"({"url":"https://d/","title":"","last":50,"visits":1}])");
  vbtest::write_text(dir.at("history.bin"), stored);
  std::atomic<bool> key_ready{false};
  Keeper k(dir.str(), [&]() -> std::optional<vb::OfflineKey> {
    if (key_ready) return key;
    return std::nullopt;
  }, 2);
  k.start();
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::key_never_came));
  record_history_visit(*k.browser, "https://x/", "");  // now: after every stored entry
  erase_history_url(*k.browser, "https://d/");
  erase_history_since(*k.browser, 150);
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::pass_done, 2));
  EXPECT_EQ(vbtest::read_text(dir.at("history.bin")), stored);

  key_ready = true;
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_loaded));
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_saved));
  const auto visits = open_history(dir.at("history.bin"), key);
  ASSERT_TRUE(visits);
  EXPECT_EQ(*visits, (std::vector<Visit>{{"https://a/", "", 100, 1}}));

  // Once loaded, clearing everything leaves an empty history on disk.
  erase_history_since(*k.browser, 0);
  ASSERT_TRUE(k.events.wait_for(KeeperEvent::history_saved, 2));
  EXPECT_EQ(open_history(dir.at("history.bin"), key)->size(), 0u);
}

}  // namespace
}  // namespace vb::browser
