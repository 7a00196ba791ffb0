// Each answer to the conflict question, carried out against the stand-in's
// file model: what happens to the offline copy, the outbox and the service.
#include "sync_fixture.h"

#include "offline/conflicts.h"

namespace vb::offline {
namespace {

// Each test begins with one upload in conflict: the service holds "theirs" at version 8 and the
// offline copy holds "mine". If an ASSERT in SetUp fails, the test body does not run.
class ConflictAnswers : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    edited_offline("f1", "Plan.xlsx", "7", "theirs", "8", "mine");
    sync_pass(state, env);  // the service moved on: marked and asked
    ASSERT_EQ(uploads().size(), 1u);
    ASSERT_TRUE(uploads()[0].conflict);
  }
  nlohmann::json copies() {
    auto c = service.plugin_control("wopi", "GET", "/copies");
    return c ? *c : nlohmann::json();
  }
  // Reads the version under the state's own access function and returns a copy. at() throws when
  // the outbox has no entry for the file, so a lost entry fails the test.
  std::string cloud_version() {
    return state->fields.with([](OfflineFields& f) { return f.outbox.cloud.at("f1").version; });
  }
};

TEST_F(ConflictAnswers, KeepMineReplacesTheServiceVersion) {
  // Taken before the worker runs, so that only its own requests are counted below.
  const long since = service.last_seq();
  conflict_resolution_worker(state, env, "f1", "Plan.xlsx", conflict_choice(0));
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "mine");
  EXPECT_EQ(copy_text("f1"), "mine");
  // The put created a new version on top of 8, and the outbox has to record it, or the next edit
  // would start from an outdated version.
  EXPECT_EQ(cloud_version(), "9");
  const auto puts = requests(since, "/wopi/files/f1/contents");
  ASSERT_EQ(puts.size(), 1u);
  // This header names the version an upload is based on and lets the service refuse a mismatch.
  // Replacing on purpose has to leave it out.
  EXPECT_FALSE(puts[0]["headers"].contains("x-cool-wopi-timestamp"));
  EXPECT_TRUE(copies().empty());
}

TEST_F(ConflictAnswers, KeepTheirsTakesTheServiceVersion) {
  conflict_resolution_worker(state, env, "f1", "Plan.xlsx", conflict_choice(1));
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(copy_text("f1"), "theirs");
  EXPECT_EQ(cloud_version(), "8");
  EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "theirs");
  std::lock_guard lock(mutex);
  EXPECT_EQ(shown, (std::vector<std::string>{*cache_path(state, "f1")}));
}

TEST_F(ConflictAnswers, CopyAndClosingKeepBoth) {
  // An empty optional is a question closed without an answer. It must act like the third button,
  // so that closing never discards either side.
  for (std::optional<int> button : {std::optional<int>(2), std::optional<int>()}) {
    SCOPED_TRACE(button ? "third button" : "closed");
    conflict_resolution_worker(state, env, "f1", "Plan.xlsx", conflict_choice(button));
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(copy_text("f1"), "theirs");
    EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "theirs");
    EXPECT_EQ(copies(), (nlohmann::json{{"Plan (offline copy).xlsx", test::b64("mine")}}));
    // Restores the conflict for the next pass, since the worker has just emptied the outbox.
    edited_offline("f1", "Plan.xlsx", "7", "theirs", "8", "mine");
    mark_conflict(*state, "f1");
  }
}

// A failed attempt clears the conflict mark, which puts the upload back among those to be retried.
// A missing session is different: the mark stays and no request is sent, so the question remains
// open.
TEST_F(ConflictAnswers, FailuresUnmarkAndKeepTheEdits) {
  // The copy upload is refused: the edits stay and the upload is retried.
  ASSERT_TRUE(service.set_route({{"method", "PUT"}, {"path", "/v1/office/files"}, {"status", 507}}));
  conflict_resolution_worker(state, env, "f1", "Plan.xlsx", "copy");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_FALSE(uploads()[0].conflict);
  EXPECT_EQ(copy_text("f1"), "mine");

  // Without a session nothing changes at all.
  mark_conflict(*state, "f1");
  signed_in = false;
  // Counting starts here because the refused upload above has already left requests in the log.
  const long since = service.last_seq();
  conflict_resolution_worker(state, env, "f1", "Plan.xlsx", "theirs");
  EXPECT_TRUE(uploads().at(0).conflict);
  EXPECT_EQ(copy_text("f1"), "mine");
  EXPECT_TRUE(requests(since, "/").empty());
}

}  // namespace
}  // namespace vb::offline
