/*
 * Exercises the store for offline document copies together with the queue of uploads and assistant
 * requests, and the status text derived from that queue. The fixture keeps one shared state over a
 * temporary directory; a test changes it through the free functions, then loads outbox.bin again
 * with the same key, so memory and file are both checked. Refusals are reached through a null
 * state, a bad id, a full queue or a poisoned lock. Hooks are passed in only where the posting of
 * status refreshes is the subject.
 */
#include "offline/offline_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "offline/assistant_queue.h"
#include "offline/sync_status.h"
#include "test_support.h"

using namespace vb;
using namespace vb::offline;
namespace fs = std::filesystem;

namespace {

class OfflineStore : public ::testing::Test {
 protected:
  // The key is filled before make_state, which uses it to load the outbox and to build the state;
  // on_disk opens the file with that same key.
  void SetUp() override {
    key_.fill(0x42);
    make_offline_dirs(dir_.at("offline"));
    state_ = make_state({});
  }
  // Starts from whatever outbox is already on disk, so a second state made within one test carries
  // on from the saved one. The caller replaces state_ to get a state with hooks.
  OfflinePtr make_state(SyncHooks hooks) {
    OfflineFields f;
    f.outbox = load_outbox(dir_.at("offline/outbox.bin"), key_);
    return std::make_shared<Offline>(dir_.at("offline"), key_, std::move(f), std::move(hooks));
  }
  // Reads the file afresh and never looks at state_. A file that cannot be opened also comes back
  // as an empty outbox, so a size of zero alone does not prove that an empty one was written.
  Outbox on_disk() { return load_outbox(dir_.at("offline/outbox.bin"), key_); }
  vb::Status store(const std::string& id, const std::string& bytes, const std::string& version = "v1") {
    return store_offline_copy(state_, id, id + ".docx", version, as_bytes(bytes));
  }
  // A failed read returns its error in angle brackets, so a test can compare content and error
  // through the same string. The path is dereferenced unchecked: pass only ids that cache_path
  // accepts.
  std::string copy_text(const std::string& id) {
    auto r = read_offline_copy(state_, *cache_path(state_, id));
    return r ? std::string(r->begin(), r->end()) : "<" + r.error() + ">";
  }

  vbtest::TempDir dir_;
  OfflineKey key_;
  OfflinePtr state_;
};

TEST(CloudIds, OneRuleForEveryPath) {
  vbtest::TempDir dir;
  OfflineKey key{};
  auto st = std::make_shared<Offline>(dir.at("o"), key, OfflineFields{});
  struct Case {
    std::string id;
    bool ok;
  };
  // Length is tested on both sides of the limit: 64 characters pass, 65 do not. The last case
  // gives its length of 3 explicitly, because without it the string would end at the zero byte and
  // become the valid id "a".
  const Case cases[] = {{"a", true}, {std::string(64, 'Z'), true}, {"A-z_09", true}, {"", false},
                        {std::string(65, 'a'), false}, {"a.b", false}, {"a/b", false}, {"..", false},
                        {"a b", false}, {"caf\xc3\xa9", false}, {std::string("a\0b", 3), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(cache_path(st, c.id).has_value(), c.ok) << c.id;
    if (c.ok) EXPECT_EQ(*cache_path(st, c.id), dir.at("o") + "/cloud/" + c.id + ".vbcache");
  }
  EXPECT_FALSE(cache_path(nullptr, "a"));
  // Only the end of the path decides, and case counts: the extension in a directory name or before
  // another extension does not make a copy.
  EXPECT_TRUE(is_offline_copy_path("/x/y/abc.vbcache"));
  EXPECT_FALSE(is_offline_copy_path("/x/y/abc.vbcache.docx"));
  EXPECT_FALSE(is_offline_copy_path("/x/y/abc.VBCACHE"));
  EXPECT_FALSE(is_offline_copy_path("/x/y.vbcache/abc"));
}

TEST_F(OfflineStore, WithoutStateEverythingIsNotReady) {
  EXPECT_EQ(store_offline_copy(nullptr, "a", "n", "v", {}).error(), "not ready");
  EXPECT_EQ(read_offline_copy(nullptr, "/x.vbcache").error(), "not ready");
  EXPECT_EQ(queue_ai_request(nullptr, "d", 1).error(), "not ready");
  EXPECT_TRUE(list_offline_copies(nullptr).empty());
  EXPECT_TRUE(queued_ai_requests(nullptr, "d", std::nullopt).empty());
  EXPECT_EQ(session_info(nullptr).dump(), R"({"online":null,"signed_in":null})");
  EXPECT_EQ(sync_status_text(nullptr), "All synced");
  // There is no result to compare here; the call just has to return with a null state.
  queue_offline_upload(nullptr, "a", "n");
  // This call uses the fixture's live state, so the error comes from the id and not from a missing
  // state.
  EXPECT_EQ(store("../x", "b").error(), "bad id");
}

TEST_F(OfflineStore, StoresSealedCopyAndIndexesIt) {
  ASSERT_TRUE(store("doc1", "first bytes", "v7"));
  EXPECT_EQ(copy_text("doc1"), "first bytes");
  const std::string raw = vbtest::read_text(*cache_path(state_, "doc1"));
  // Sealing adds 32 bytes: the 11 bytes of text take 43 on disk.
  EXPECT_EQ(raw.size(), std::string("first bytes").size() + 32);
  EXPECT_EQ(raw.find("first bytes"), std::string::npos);
  auto list = list_offline_copies(state_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, "doc1");
  EXPECT_EQ(list[0].second.version, "v7");
  EXPECT_EQ(on_disk().cloud.at("doc1").name, "doc1.docx");

  // The file is placed by hand under a valid id and is longer than the 32 bytes that sealing adds,
  // so its size alone does not rule it out. It fails with a general message, while an absent file
  // below gives the system's error.
  vbtest::write_text(dir_.at("offline/cloud/doc2.vbcache"), "not sealed at all, long enough to try opening");
  EXPECT_EQ(copy_text("doc2"), "<The offline copy could not be read.>");
  auto missing = read_offline_copy(state_, dir_.at("offline/cloud/none.vbcache"));
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(OfflineStore, QueuedUploadKeepsLocalEditsAndTheFirstBase) {
  ASSERT_TRUE(store("doc1", "service bytes", "v1"));
  queue_offline_upload(state_, "doc1", "doc1.docx");
  const auto first = std::get<Upload>(on_disk().items.at(0));
  // The queue call is given no version; the base is the one recorded when the copy was stored.
  EXPECT_EQ(first.base_version, "v1");
  ASSERT_TRUE(store("doc1", "newer service bytes", "v2")) << "reports success";
  EXPECT_EQ(copy_text("doc1"), "service bytes") << "local edits are not overwritten";
  // Bytes and version stay together. Were v2 recorded beside the old bytes, the index would claim
  // a base that the edits were not made on.
  EXPECT_EQ(on_disk().cloud.at("doc1").version, "v1");
  queue_offline_upload(state_, "doc1", "renamed.docx");
  auto items = on_disk().items;
  ASSERT_EQ(items.size(), 1u);
  const auto second = std::get<Upload>(items[0]);
  // Queuing the same id again leaves one item, which keeps the first name and base; the new name
  // is not taken up.
  EXPECT_EQ(second.name, "doc1.docx");
  EXPECT_EQ(second.base_version, "v1");
  // Both calls can fall within the same millisecond, so equal times are allowed.
  EXPECT_GE(second.queued_ms, first.queued_ms);
  queue_offline_upload(state_, "../etc", "x");
  EXPECT_EQ(on_disk().items.size(), 1u) << "an id that names no copy is not queued";

  // Noting a version for a known copy removes its waiting upload and moves the index from v1 to
  // v9. For an id without an entry, as below, none is created.
  note_cloud_copy(*state_, "doc1", "v9");
  EXPECT_TRUE(on_disk().items.empty());
  EXPECT_EQ(on_disk().cloud.at("doc1").version, "v9");
  note_cloud_copy(*state_, "unknown", "v1");
  EXPECT_EQ(on_disk().cloud.count("unknown"), 0u);
}

TEST_F(OfflineStore, TwentyCopyLimitEvictsOldestButNeverQueuedWork) {
  char id[8];
  for (int i = 0; i < 20; ++i) {
    std::snprintf(id, sizeof id, "c%02d", i);
    ASSERT_TRUE(store(id, "bytes"));
  }
  queue_offline_upload(state_, "c00", "c00.docx");  // edits of the oldest wait
  // The twenty-first copy forces one out. c00 is the oldest but has an upload waiting, so c01 goes
  // instead, both its index entry and its file, and the count is back at 20.
  ASSERT_TRUE(store("c20", "bytes"));
  auto cloud = on_disk().cloud;
  EXPECT_EQ(cloud.size(), 20u);
  EXPECT_EQ(cloud.count("c00"), 1u);
  EXPECT_TRUE(fs::exists(*cache_path(state_, "c00")));
  EXPECT_EQ(cloud.count("c01"), 0u);
  EXPECT_FALSE(fs::exists(*cache_path(state_, "c01")));
  EXPECT_EQ(cloud.count("c20"), 1u);

  // With every older copy waiting for upload the limit is exceeded rather
  // than work lost; the copy just stored stays too.
  for (int i = 2; i <= 20; ++i) {
    std::snprintf(id, sizeof id, "c%02d", i);
    queue_offline_upload(state_, id, "n");
  }
  // The queued copies are now c00 and c02 to c20, twenty in all, so nothing can be evicted and c21
  // brings the count to 21.
  ASSERT_TRUE(store("c21", "bytes"));
  EXPECT_EQ(on_disk().cloud.size(), 21u);
}

TEST_F(OfflineStore, AssistantQueueLimitTakeAndOwnership) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    // Even numbers go to docA and odd ones to docB, ten each, so ids[0] belongs to docA and ids[1]
    // to docB.
    auto id = queue_ai_request(state_, i % 2 ? "docB" : "docA", nlohmann::json{{"n", i}});
    ASSERT_TRUE(id) << i << " " << id.error();
    EXPECT_EQ(id->size(), 16u);
    ids.push_back(*id);
  }
  // The limit of 20 is shared by all documents: docA has only ten requests of its own and is still
  // refused.
  EXPECT_EQ(queue_ai_request(state_, "docA", 1).error(), "Too many queued requests.");
  auto listed = queued_ai_requests(state_, "docA", std::nullopt);
  ASSERT_EQ(listed.size(), 10u);
  // The comparison is on text, so the order of the keys counts too. The time is copied from the
  // answer because it differs on each run; a request without an answer shows a null result.
  EXPECT_EQ(listed[0].dump(), R"({"body":{"n":0},"id":")" + ids[0] + R"(","queued_ms":)" +
                                  std::to_string(listed[0]["queued_ms"].get<std::int64_t>()) + R"(,"result":null})");

  // Another document cannot take docB's request.
  EXPECT_EQ(queued_ai_requests(state_, "docA", ids[1]).size(), 10u);
  EXPECT_EQ(queued_ai_requests(state_, "docB", std::nullopt).size(), 10u);
  EXPECT_EQ(queue_ai_request(state_, "docA", 1).error(), "Too many queued requests.");
  // Its own document can; then there is room again.
  EXPECT_EQ(queued_ai_requests(state_, "docB", ids[1]).size(), 9u);
  EXPECT_TRUE(queue_ai_request(state_, "docA", 1));

  // Taking an unknown id still rewrites the file.
  fs::remove(dir_.at("offline/outbox.bin"));
  // docA has its first ten requests plus the one added above. The file was just deleted, and a
  // missing file loads as empty, so the 20 items found next must come from a full rewrite: 20,
  // less one taken, plus one added.
  EXPECT_EQ(queued_ai_requests(state_, "docA", std::string("ffffffffffffffff")).size(), 11u);
  EXPECT_EQ(on_disk().items.size(), 20u);
}

TEST_F(OfflineStore, StatusTextsAndSessionAnswer) {
  EXPECT_EQ(sync_status_text(state_), "All synced");
  queue_offline_upload(state_, "doc1", "n");
  // An upload in conflict still counts as waiting.
  state_->fields.with([](OfflineFields& f) { std::get<Upload>(f.outbox.items[0]).conflict = true; });
  EXPECT_EQ(sync_status_text(state_), "1 change waiting to sync");
  ASSERT_TRUE(queue_ai_request(state_, "d", 1));
  EXPECT_EQ(sync_status_text(state_), "2 changes waiting to sync");
  state_->fields.with([](OfflineFields& f) {
    // Item 0 is the upload and item 1 the assistant request, in the order they were queued;
    // std::get throws if that order changes.
    std::get<Ai>(f.outbox.items[1]).result = nlohmann::json("answer");
    // The two fields are coded differently: online 2 is reported as false and 0 as null, while
    // signed_in 1 is true and 0 is false.
    f.online = 2;
    f.signed_in = 1;
    f.grace_until = now_ms() + 3'600'000;
  });
  EXPECT_EQ(sync_status_text(state_), "1 change waiting to sync") << "answered requests are not pending";
  auto info = session_info(state_);
  EXPECT_EQ(info["online"], false);
  EXPECT_EQ(info["signed_in"], true);
  EXPECT_TRUE(info["offline_grace_until"].is_number_integer());
  EXPECT_EQ(info["grace_hours"], 24);
  EXPECT_EQ(info["pending"], 1);
  EXPECT_EQ(info["sync_text"], "1 change waiting to sync");
  state_->fields.with([](OfflineFields& f) {
    // One upload is still pending here, so this shows that a running sync takes precedence over
    // the count. The grace end, now one millisecond past, is reported as null.
    f.syncing = true;
    f.grace_until = now_ms() - 1;
    f.online = 0;
    f.signed_in = 0;
  });
  EXPECT_EQ(sync_status_text(state_), "Syncing\u2026");
  info = session_info(state_);
  EXPECT_TRUE(info["online"].is_null());
  EXPECT_EQ(info["signed_in"], false);
  EXPECT_TRUE(info["offline_grace_until"].is_null());

  // With the lock poisoned, changes fail with "lock", but the readers fall back to empty answers:
  // the status says all is synced although an upload is still queued.
  state_->fields.poison();
  EXPECT_EQ(sync_status_text(state_), "All synced");
  EXPECT_EQ(session_info(state_).dump(), "{}");
  EXPECT_EQ(store("doc1", "x").error(), "lock");
  EXPECT_EQ(queue_ai_request(state_, "d", 1).error(), "lock");
  EXPECT_TRUE(list_offline_copies(state_).empty());
}

TEST_F(OfflineStore, ChangesPostOneStatusRefresh) {
  std::vector<std::function<void()>> posted;
  std::vector<std::string> labels;
  int broadcasts = 0;
  SyncHooks hooks;
  // The tasks are only collected, so the test decides when one runs and can see that a change by
  // itself touches no label.
  hooks.post_main = [&](std::function<void()> task) {
    posted.push_back(std::move(task));
    return true;
  };
  hooks.broadcast_session = [&] { ++broadcasts; };
  hooks.set_docs_sync_label = [&](const std::string& text) { labels.push_back(text); };
  state_ = make_state(hooks);
  queue_offline_upload(state_, "doc1", "n");
  ASSERT_TRUE(queue_ai_request(state_, "d", 1));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(labels.empty()) << "nothing runs before the main thread takes the task";
  posted[0]();
  EXPECT_EQ(broadcasts, 1);
  ASSERT_EQ(labels.size(), 1u);
  // The first task was posted after one change but reports two: the text is worked out when the
  // task runs, not when it is posted.
  EXPECT_EQ(labels[0], "2 changes waiting to sync");

  // A poisoned lock skips the change but the notice is still posted.
  state_->fields.poison();
  queue_offline_upload(state_, "doc2", "n");
  EXPECT_EQ(posted.size(), 3u);
}

// Callers on several threads at once: every change lands in memory and in
// the file, because each is written while the state's lock is held.
TEST_F(OfflineStore, ConcurrentChangesAllReachTheFile) {
  // Four threads with five rounds each make exactly 20 requests and 20 copies, the limit of both.
  // One more round would bring refusals and evictions, and the counts below would no longer hold.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(queue_ai_request(state_, "doc" + std::to_string(t), nlohmann::json{{"i", i}}));
        EXPECT_TRUE(store("t" + std::to_string(t) + "c" + std::to_string(i), "bytes"));
      }
    });
  }
  for (auto& th : threads) th.join();
  const Outbox saved = on_disk();
  EXPECT_EQ(saved.items.size(), 20u);
  EXPECT_EQ(saved.cloud.size(), 20u);
  EXPECT_EQ(list_offline_copies(state_).size(), 20u);
}

}  // namespace
