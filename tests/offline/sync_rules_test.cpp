// The rules of the offline worker that need no service: back-off, what the
// status answer means, how a check changes the grace period, the gate, and
// the texts of the conflict question.
#include <gtest/gtest.h>

#include "manual_clock.h"
#include "offline/conflicts.h"
#include "offline/connectivity.h"
#include "offline/record_writes.h"
#include "offline/signin_grace.h"
#include "offline/sync_http.h"
#include "offline/sync_worker.h"

namespace vb::offline {
namespace {

using namespace std::chrono_literals;

TEST(SyncRules, BackoffSequences) {
  const std::chrono::seconds check[] = {15s, 30s, 60s, 120s, 240s, 300s, 300s, 300s};
  for (std::uint32_t f = 1; f <= 8; ++f) EXPECT_EQ(check_backoff(f), check[f - 1]) << f;
  EXPECT_EQ(check_backoff(UINT32_MAX), 300s);
  // A failed send right after a reachable check (count reset, then + 1).
  EXPECT_EQ(send_backoff(1), 30s);
  EXPECT_EQ(send_backoff(2), 60s);
  EXPECT_EQ(send_backoff(5), 300s);
  EXPECT_EQ(send_backoff(40), 300s);
}

TEST(SyncRules, HealthAnswers) {
  for (long s : {200L, 204L, 301L, 404L, 499L, 503L}) EXPECT_TRUE(health_status_reachable(s)) << s;
  for (long s : {500L, 502L, 504L, 599L}) EXPECT_FALSE(health_status_reachable(s)) << s;
}

TEST(SyncRules, StatusAnswers) {
  struct Case {
    long status;
    const char* body;
    SignIn sign_in;
    std::uint32_t hours;
  };
  const Case cases[] = {
      {401, "", SignIn::SignedOut, 24},
      {200, R"({"offline_grace_hours":6})", SignIn::SignedIn, 6},
      {204, R"({"offline_grace_hours":0})", SignIn::SignedIn, 1},
      {200, R"({"offline_grace_hours":48})", SignIn::SignedIn, 24},
      {200, R"({"offline_grace_hours":2.5})", SignIn::SignedIn, 24},
      {200, R"({"offline_grace_hours":"12"})", SignIn::SignedIn, 24},
      {200, R"({"offline_grace_hours":-3})", SignIn::SignedIn, 24},
      {200, R"({"offline_grace_hours":99999999999999})", SignIn::SignedIn, 24},
      {200, "not json", SignIn::SignedIn, 24},
      {200, "[6]", SignIn::SignedIn, 24},
      {403, "", SignIn::Unknown, 0},
      {500, "", SignIn::Unknown, 0},
      {302, "", SignIn::Unknown, 0},
  };
  for (const auto& c : cases) {
    const auto a = policy_from_response(c.status, c.body);
    EXPECT_EQ(a.sign_in, c.sign_in) << c.status << " " << c.body;
    if (c.sign_in != SignIn::Unknown) EXPECT_EQ(a.grace_hours, c.hours) << c.status << " " << c.body;
  }
}

TEST(SyncRules, ChecksMoveTheGracePeriodAndTheNextCheck) {
  test::ManualClock clock;
  OfflineFields f;
  f.grace_until = clock.now_ms() + 5 * kHourMs;  // from a stored record

  // Unreachable checks back off and leave the grace period alone.
  const std::chrono::seconds expected[] = {15s, 30s, 60s, 120s, 240s, 300s, 300s};
  for (auto wait : expected) {
    const auto before = clock.steady_now();
    auto change = apply_check(f, {false, {}}, clock);
    EXPECT_EQ(change.kind, RecordChange::Kind::None);
    EXPECT_EQ(f.online, 2);
    EXPECT_GE(f.next_check - before, wait);
    EXPECT_LT(f.next_check - before, wait + 10s);  // room for a loaded machine
    clock.advance(wait);
  }
  EXPECT_EQ(f.signed_in, 2);
  ASSERT_TRUE(f.grace_until);

  // Reachable and signed in: the count resets, the grace period renews.
  auto change = apply_check(f, {true, {SignIn::SignedIn, 6}}, clock);
  EXPECT_EQ(f.failures, 0u);
  EXPECT_EQ(f.online, 1);
  EXPECT_EQ(f.signed_in, 1);
  EXPECT_EQ(f.grace_hours, 6u);
  EXPECT_EQ(*f.grace_until, clock.now_ms() + 6 * kHourMs);
  EXPECT_EQ(change.kind, RecordChange::Kind::Write);
  EXPECT_EQ(change.grace_end_ms, *f.grace_until);

  // Status not known (403, 500, transport): nothing about the session moves.
  clock.advance(1h);
  const auto until = f.grace_until;
  change = apply_check(f, {true, {SignIn::Unknown, 0}}, clock);
  EXPECT_EQ(change.kind, RecordChange::Kind::None);
  EXPECT_EQ(f.signed_in, 1);
  EXPECT_EQ(f.grace_until, until);

  // Signed out: the record goes, the grace end too.
  change = apply_check(f, {true, {SignIn::SignedOut, 24}}, clock);
  EXPECT_EQ(change.kind, RecordChange::Kind::Delete);
  EXPECT_EQ(f.signed_in, 0);
  EXPECT_EQ(f.grace_hours, 24u);
  EXPECT_FALSE(f.grace_until);
}

TEST(SyncRules, SessionGate) {
  const std::int64_t now = 1'000'000;
  struct Case {
    std::uint8_t signed_in;
    std::optional<std::int64_t> grace_until;
    bool open;
  };
  const Case cases[] = {
      {1, std::nullopt, true},  {1, now - 1, true},       {0, now + kHourMs, false}, {0, std::nullopt, false},
      {2, std::nullopt, false}, {2, now + 1, true},        {2, now, false},           {2, now - 1, false},
  };
  for (const auto& c : cases) {
    OfflineFields f;
    f.signed_in = c.signed_in;
    f.grace_until = c.grace_until;
    EXPECT_EQ(session_open(f, now), c.open) << int(c.signed_in) << " " << c.grace_until.value_or(-1);
  }
}

TEST(SyncRules, ConflictQuestionAndAnswers) {
  const auto q = conflict_question("Plan.xlsx");
  EXPECT_EQ(q.title, "Document changed on Velbora");
  EXPECT_EQ(q.text,
            "\u201cPlan.xlsx\u201d was changed on Velbora while you edited it offline. Which version do you want "
            "to keep?\n\nKeep Mine replaces the Velbora version with yours. Keep Theirs discards your offline "
            "edits. Save Mine as a Copy keeps both.");
  EXPECT_EQ(q.buttons, (std::vector<std::string>{"Keep Mine", "Keep Theirs", "Save Mine as a Copy"}));
  EXPECT_EQ(conflict_choice(0), "mine");
  EXPECT_EQ(conflict_choice(1), "theirs");
  EXPECT_EQ(conflict_choice(2), "copy");
  EXPECT_EQ(conflict_choice(std::nullopt), "copy");  // closed without a button

  EXPECT_EQ(offline_copy_name("Plan.xlsx"), "Plan (offline copy).xlsx");
  EXPECT_EQ(offline_copy_name("Notes"), "Notes (offline copy).docx");
  EXPECT_EQ(offline_copy_name("a.b.c"), "a.b (offline copy).c");
}

TEST(SyncRules, QuestionsAreAskedOnceAtATime) {
  ConflictQuestions q;
  EXPECT_TRUE(q.begin("f1"));
  EXPECT_FALSE(q.begin("f1"));
  EXPECT_TRUE(q.begin("f2"));
  q.end("f1");
  EXPECT_TRUE(q.begin("f1"));
}

TEST(SyncRules, PlainHeaderValues) {
  EXPECT_TRUE(is_plain_header_value("7\tb ~"));
  EXPECT_FALSE(is_plain_header_value("7\r\n"));
  EXPECT_FALSE(is_plain_header_value("\xc3\xa9"));
}

// A decision submitted while an older one is being written waits for that
// write and then wins; one overtaken before it reached the store is dropped.
TEST(SyncRules, RecordWritesEndAtTheNewestDecision) {
  RecordWrites writes;
  std::vector<std::string> store;
  const auto t1 = writes.ticket();
  const auto t2 = writes.ticket();
  const auto t3 = writes.ticket();
  writes.submit(t1, [&] {
    // While the first write runs, the newest and then an older decision come.
    writes.submit(t3, [&] { store.push_back("delete 3"); });
    writes.submit(t2, [&] { store.push_back("write 2"); });
    store.push_back("write 1");
  });
  EXPECT_EQ(store, (std::vector<std::string>{"write 1", "delete 3"}));
  writes.submit(t2, [&] { store.push_back("write 2"); });
  EXPECT_EQ(store.size(), 2u);
  writes.submit(writes.ticket(), [&] { store.push_back("write 4"); });
  EXPECT_EQ(store.back(), "write 4");
}

// While the secret store cannot give the key the worker asks every few
// seconds; the log says so once, and once more when it works again.
TEST(SyncRules, UnreadableKeyIsReportedOnce) {
  int attempts = 0, pauses = 0;
  testing::internal::CaptureStderr();
  auto state = create_when_key_readable(
      [&]() -> Result<OfflinePtr> {
        if (++attempts < 5) return err(attempts < 3 ? "Cannot autolaunch D-Bus" : "The collection is locked");
        OfflineKey key{};
        return std::make_shared<Offline>("/nonexistent", key, OfflineFields{});
      },
      [&] { ++pauses; });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state);
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(log, "[sync] offline key: Cannot autolaunch D-Bus\n[sync] offline key: readable again\n");

  testing::internal::CaptureStderr();
  state = create_when_key_readable(
      [&]() -> Result<OfflinePtr> { return std::make_shared<Offline>("/nonexistent", OfflineKey{}, OfflineFields{}); },
      [] {});
  EXPECT_TRUE(state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vb::offline
