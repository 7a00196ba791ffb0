// Sync passes against the stand-in on a clock that moves only when told:
// the status and grace tables, back-off, sending once at a time, bounded
// requests, assistant replays and conflict marks that are asked again.
#include "sync_fixture.h"

#include <condition_variable>
#include <thread>

#include "common/secure_storage.h"
#include "offline/session_gate.h"
#include "offline/session_record.h"
#include "offline/sync_status.h"

namespace vb::offline {
namespace {

using namespace std::chrono_literals;

class SyncPass : public test::SyncFixture {
 protected:
  bool record_stored() {
    auto r = keyring_get(kSessionRecordEntry);
    return r && r->has_value();
  }
  void status_answer(const nlohmann::json& answer) {
    nlohmann::json route = answer;
    route["method"] = "GET";
    route["path"] = "/v1/docs-ai/status";
    ASSERT_TRUE(service.set_route(route));
  }
  // One check now, as a document page's session request makes it.
  void check_now() {
    const bool open = sync_then(state, env);
    EXPECT_EQ(open, session_ok(state, *clock));
  }
};

TEST_F(SyncPass, StatusAndGraceTable) {
  (void)keyring_delete(kSessionRecordEntry);
  status_answer({{"status", 200}, {"body", {{"offline_grace_hours", 6}}}});
  check_now();
  auto f = fields();
  EXPECT_EQ(f.online, 1);
  EXPECT_EQ(f.signed_in, 1);
  EXPECT_EQ(f.grace_hours, 6u);
  EXPECT_EQ(f.grace_until, clock->now_ms() + 6 * kHourMs);
  EXPECT_TRUE(record_stored());
  EXPECT_TRUE(session_ok(state, *clock));

  // Not known: 403, 500 and a service that went away leave sign-in and grace.
  const auto grace = fields().grace_until;
  for (const nlohmann::json& a : {nlohmann::json{{"status", 403}}, nlohmann::json{{"status", 500}},
                                  nlohmann::json{{"action", "reset"}}}) {
    SCOPED_TRACE(a.dump());
    status_answer(a);
    clock->advance(1h);
    check_now();
    f = fields();
    EXPECT_EQ(f.signed_in, 1);
    EXPECT_EQ(f.grace_hours, 6u);
    EXPECT_EQ(f.grace_until, grace);
    EXPECT_TRUE(record_stored());
  }

  // 401 signs out: the record and the grace end go, even inside the period.
  status_answer({{"status", 401}});
  check_now();
  f = fields();
  EXPECT_EQ(f.signed_in, 0);
  EXPECT_EQ(f.grace_hours, 24u);
  EXPECT_FALSE(f.grace_until);
  EXPECT_FALSE(record_stored());
  EXPECT_FALSE(session_ok(state, *clock));

  // Without the session cookie a reachable check counts as signed out too.
  status_answer({{"status", 200}, {"body", "{}"}});
  check_now();
  EXPECT_EQ(fields().signed_in, 1);
  EXPECT_EQ(fields().grace_hours, 24u);
  signed_in = false;
  check_now();
  EXPECT_EQ(fields().signed_in, 0);

  std::lock_guard lock(mutex);
  EXPECT_EQ(session_notes, (std::vector<bool>{true, false, true, false}));
}

TEST_F(SyncPass, HealthAnswersAndBackoff) {
  for (int s : {503, 404}) {
    ASSERT_TRUE(service.set_route({{"path", "/v1/office/health"}, {"status", s}}));
    check_now();
    EXPECT_EQ(fields().online, 1) << s;
  }
  // Unreachable checks: 15, 30, 60, 120, 240, then 300 seconds apart; passes
  // in between do nothing.
  ASSERT_TRUE(service.set_route({{"path", "/v1/office/health"}, {"status", 502}}));
  const std::chrono::seconds gaps[] = {15s, 30s, 60s, 120s, 240s, 300s, 300s};
  sync_then(state, env);
  for (std::size_t i = 0; i < std::size(gaps); ++i) {
    EXPECT_EQ(fields().failures, i + 1);
    EXPECT_EQ(fields().online, 2);
    const long since = service.last_seq();
    clock->advance(gaps[i] - 1s);
    sync_pass(state, env);
    EXPECT_TRUE(requests(since, "/v1/office/health").empty()) << i;
    clock->advance(1s);
    sync_pass(state, env);
    EXPECT_EQ(requests(since, "/v1/office/health").size(), 1u) << i;
  }
  // The service is back: the count resets and the next check is a minute on.
  ASSERT_TRUE(service.set_route({{"path", "/v1/office/health"}, {"status", 200}}));
  clock->advance(300s);
  sync_pass(state, env);
  EXPECT_EQ(fields().failures, 0u);
  const long since = service.last_seq();
  clock->advance(59s);
  sync_pass(state, env);
  EXPECT_TRUE(requests(since, "/v1/office/health").empty());
  clock->advance(1s);
  sync_pass(state, env);
  EXPECT_EQ(requests(since, "/v1/office/health").size(), 1u);
}

TEST_F(SyncPass, FailedSendBacksOffAndRetries) {
  edited_offline("f1", "Plan.xlsx", "8", "theirs", "8", "mine");
  ASSERT_TRUE(service.plugin_control("wopi", "POST", "/options", {{"put_status", 500}}));
  const auto before = clock->steady_now();
  sync_pass(state, env);
  const auto after = clock->steady_now();
  auto f = fields();
  EXPECT_EQ(f.failures, 1u);
  // 30 s from the end of the send, however long the pass took.
  EXPECT_GE(f.next_check - before, 30s);
  EXPECT_LE(f.next_check - after, 30s);
  EXPECT_EQ(uploads().size(), 1u);  // never dropped for failing
  EXPECT_EQ(pending_text(f), "1 change waiting to sync");

  ASSERT_TRUE(service.plugin_control("wopi", "POST", "/options", {{"put_status", nullptr}}));
  clock->advance(30s);
  sync_pass(state, env);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "mine");
  EXPECT_EQ(state->fields.with([](OfflineFields& x) { return x.outbox.cloud.at("f1").version; }), "9");
}

TEST_F(SyncPass, AHangingServiceDoesNotHoldTheSend) {
  edited_offline("f1", "Plan.xlsx", "8", "theirs", "8", "mine");
  ASSERT_TRUE(service.set_route({{"method", "POST"}, {"path", "/wopi/files/f1/contents"}, {"action", "hang"}}));
  env.timeouts.transfer = transfer_limits(1s);
  const long before = service.last_seq();
  std::thread pass([&] { sync_pass(state, env); });
  // While the put hangs the status says so; a second pass does not send again.
  auto put = service.wait_for_request(
      [](const nlohmann::json& e) { return e.value("path", "") == "/wopi/files/f1"; }, 5s, before);
  ASSERT_TRUE(put);
  EXPECT_TRUE(fields().syncing);
  EXPECT_EQ(sync_status_text(state), "Syncing\u2026");
  const long since = put->value("seq", 0L);
  sync_then(state, env);
  EXPECT_TRUE(requests(since, "/v1/office/files/f1/open").empty());
  pass.join();
  EXPECT_FALSE(fields().syncing);
  EXPECT_EQ(sync_status_text(state), "1 change waiting to sync");
  EXPECT_EQ(uploads().size(), 1u);
}

// Two overlapping passes: the worker's finds the user signed in and is still
// writing the session record when a pass of the session gate finds them
// signed out and deletes it. The store must end without the record, or a
// restart without a connection would let the signed-out user in.
TEST_F(SyncPass, SessionRecordEndsAtTheNewestPass) {
  struct Store {
    std::mutex m;
    std::condition_variable cv;
    bool writing = false;
    bool release = false;
    bool stored = false;
  };
  auto store = std::make_shared<Store>();
  env.write_record = [store](const OfflineKey&, const std::string&, std::int64_t) {
    std::unique_lock lock(store->m);
    store->writing = true;
    store->cv.notify_all();
    store->cv.wait_for(lock, 60s, [&] { return store->release; });
    store->stored = true;
  };
  env.delete_record = [store] {
    std::lock_guard lock(store->m);
    store->stored = false;
  };
  auto release = [store] {
    std::lock_guard lock(store->m);
    store->release = true;
    store->cv.notify_all();
  };

  status_answer({{"status", 200}, {"body", "{}"}});
  std::thread older([&] { sync_then(state, env); });
  bool writing = false;
  {
    std::unique_lock lock(store->m);
    writing = store->cv.wait_for(lock, 60s, [&] { return store->writing; });
  }
  if (writing) {
    status_answer({{"status", 401}});
    sync_then(state, env);
  }
  release();
  older.join();
  ASSERT_TRUE(writing);
  EXPECT_EQ(fields().signed_in, 0);
  std::lock_guard lock(store->m);
  EXPECT_FALSE(store->stored);
}

TEST_F(SyncPass, AssistantReplays) {
  auto answered = queue_ai_request(state, "Plan.xlsx", nlohmann::json{{"prompt", "a"}});
  ASSERT_TRUE(service.set_route({{"method", "POST"},
                                 {"path", "/v1/docs-ai/run"},
                                 {"responses", {{{"status", 404}, {"body", {{"error", "gone"}}}},
                                                {{"status", 500}, {"body", "oops"}},
                                                {{"status", 200}, {"body", "not json"}}}}}));
  sync_pass(state, env);
  auto items = queued_ai_requests(state, "Plan.xlsx", std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["result"], (nlohmann::json{{"error", "gone"}, {"__status", 404}}));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(notifications, (std::vector<std::string>{"Velbora Assistant|Your queued request for Plan.xlsx is ready."}));
  }

  auto second = queue_ai_request(state, "Plan.xlsx", nlohmann::json{{"prompt", "b"}});
  ASSERT_TRUE(second);
  sync_then(state, env);  // 500: stays unanswered, retried
  items = queued_ai_requests(state, "Plan.xlsx", std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[1]["result"].is_null());
  clock->advance(30s);
  sync_pass(state, env);
  items = queued_ai_requests(state, "Plan.xlsx", std::nullopt);
  EXPECT_EQ(items[1]["result"], (nlohmann::json{{"__status", 200}}));
  (void)answered;
}

TEST_F(SyncPass, ConflictMarksAreAskedAgain) {
  edited_offline("f1", "Plan.xlsx", "7", "theirs", "8", "mine");
  // The question cannot be posted: the mark stays and the next pass asks.
  post_questions = false;
  sync_pass(state, env);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(uploads()[0].conflict);
  post_questions = true;
  sync_then(state, env);
  sync_then(state, env);  // on screen now: not asked twice
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(questions, (std::vector<std::string>{"f1|Plan.xlsx", "f1|Plan.xlsx"}));
  }
  // Keep Mine meets a conflict again: the mark stays and the question returns.
  ASSERT_TRUE(service.plugin_control("wopi", "POST", "/options", {{"put_status", 409}}));
  conflict_resolution_worker(state, env, "f1", "Plan.xlsx", "mine");
  EXPECT_TRUE(uploads().at(0).conflict);
  sync_then(state, env);
  std::lock_guard lock(mutex);
  EXPECT_EQ(questions.size(), 3u);
}

}  // namespace
}  // namespace vb::offline
