// The file exchange of an offline edit against the stand-in's file model:
// when it is a conflict, what each request carries, and what is recorded.
#include "sync_fixture.h"

#include "offline/offline_upload.h"

namespace vb::offline {
namespace {

using test::kCookie;

// The cases share the members of the base fixture: `service` stands in for the server and logs its
// requests, while `state`, `env` and `clock` drive whole sync passes.
class UploadExchange : public test::SyncFixture {};

TEST_F(UploadExchange, ConflictTable) {
  struct Case {
    const char* what;
    // The version the edit started from; empty means there is nothing to compare with.
    std::string base;
    bool omit_version;
    std::optional<int> put_status;
    bool force;
    UploadOutcome::Kind kind;
    // Compared with the outcome's text, so the Error row holds its message here. Conflict rows are
    // not compared.
    std::string version;  // new version, when one
    bool put_sent;
  };
  using K = UploadOutcome::Kind;
  // The server copy is at version 8 in each row. Base 8 is therefore sent and becomes 9, while
  // base 7 is a conflict before any upload request. The 409 row is a conflict found later, after
  // the request went out.
  const Case cases[] = {
      {"no base version is never a conflict", "", false, std::nullopt, false, K::NewVersion, "9", true},
      {"equal versions", "8", false, std::nullopt, false, K::NewVersion, "9", true},
      {"service moved on", "7", false, std::nullopt, false, K::Conflict, "", false},
      {"no Version with a base", "7", true, std::nullopt, false, K::Conflict, "", false},
      {"409 with equal versions", "8", false, 409, false, K::Conflict, "", true},
      {"200 without an item version", "8", false, 200, false, K::NewVersion, "", true},
      {"forced over a newer version", "7", false, std::nullopt, true, K::NewVersion, "9", true},
      {"server error", "8", false, 500, false, K::Error, "put: HTTP 500", true},
  };
  TransferTarget target{test::StandIn::origin(), {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stored again for each row, because a successful upload leaves "mine" at version 9. Without
    // this the second row, with base 8, would meet version 9 and end as a conflict.
    ASSERT_TRUE(service.plugin_control("wopi", "POST", "/files",
                                       {{"id", "f1"}, {"content_b64", test::b64("theirs")}, {"version", "8"},
                                        {"omit_version", c.omit_version}}));
    // Sent even when the row forces nothing: the null clears the status of the row before, so the
    // forced 200 does not reach the row after it.
    ASSERT_TRUE(service.plugin_control("wopi", "POST", "/options",
                                       {{"put_status", c.put_status ? nlohmann::json(*c.put_status) : nullptr}}));
    // Taken after the setup calls, so the requests counted below belong to this upload alone.
    const long since = service.last_seq();
    const auto out = upload_offline_edit(target, as_bytes("mine"), "f1", kCookie, c.force, c.base);
    EXPECT_EQ(out.kind, c.kind);
    if (c.kind != K::Conflict) EXPECT_EQ(out.text, c.version);
    const auto puts = requests(since, "/wopi/files/f1/contents");
    // This must stop the test on a mismatch, since `puts[0]` is read next.
    ASSERT_EQ(puts.size(), c.put_sent ? 1u : 0u);
    if (c.put_sent) {
      EXPECT_EQ(test::StandIn::body_of(puts[0]), "mine");
      EXPECT_EQ(puts[0]["headers"].value("x-wopi-override", ""), "PUT");
      // The editor's timestamp guards a normal upload; a forced one has none.
      EXPECT_EQ(puts[0]["headers"].contains("x-cool-wopi-timestamp"), !c.force);
      // Nothing else but what every request carries: the bytes are no form.
      const std::set<std::string> allowed = {"host", "user-agent", "accept", "content-length", "x-wopi-override",
                                             "x-cool-wopi-timestamp"};
      // A cookie or content-type header would fail here, as neither is in the set.
      for (const auto& [name, value] : puts[0]["headers"].items()) EXPECT_TRUE(allowed.count(name)) << name;
    }
    if (c.kind == K::NewVersion && !c.put_status) EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "mine");
    // This includes the 409 row, where the bytes were sent but the server copy must stay as it
    // was.
    if (c.kind == K::Conflict) EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "theirs");
  }
}

TEST_F(UploadExchange, ErrorsOfTheOpenStep) {
  TransferTarget target{test::StandIn::origin(), {}};
  ASSERT_TRUE(service.plugin_control("wopi", "POST", "/files", {{"id", "f1"}, {"version", "1"}}));
  // This cookie text lacks the session, so the open step is refused before any file request.
  auto out = upload_offline_edit(target, as_bytes("x"), "f1", "theme=dark", false, "1");
  EXPECT_EQ(out.kind, UploadOutcome::Kind::Error);
  EXPECT_EQ(out.text, "open: HTTP 401");

  // The replaced answer is valid JSON without a token, which must be told apart from an HTTP
  // failure.
  ASSERT_TRUE(service.set_route({{"method", "POST"}, {"path", "/v1/office/files/f1/open"}, {"body", {{"x", 1}}}}));
  out = upload_offline_edit(target, as_bytes("x"), "f1", kCookie, false, "1");
  EXPECT_EQ(out.text, "no token");

  // An id that is not a copy's name never reaches an address.
  const long since = service.last_seq();
  out = upload_offline_edit(target, as_bytes("x"), "../v1/x", kCookie, false, "1");
  EXPECT_EQ(out.kind, UploadOutcome::Kind::Error);
  EXPECT_TRUE(requests(since, "/").empty());
}

// An upload and a queued AI request run in one pass, so service addresses and file addresses
// appear in the same log.
TEST_F(UploadExchange, CookieOnlyOnServiceRequests) {
  edited_offline("f1", "Plan.xlsx", "8", "theirs", "8", "mine");
  ASSERT_TRUE(queue_ai_request(state, "Plan.xlsx", nlohmann::json{{"prompt", "hi"}}));
  const long since = service.last_seq();
  offline::sync_pass(state, env);

  auto log = service.log(since);
  ASSERT_TRUE(log);
  // Collects the paths met, because the header checks in the loop would also pass on an empty log.
  std::set<std::string> seen;
  for (auto& e : *log) {
    const std::string path = e["path"];
    const auto& h = e["headers"];
    seen.insert(path);
    // `rfind` with position 0 is a prefix test: it matches the file information request and the
    // contents upload alike.
    if (path.rfind("/wopi/", 0) == 0) {
      EXPECT_FALSE(h.contains("cookie")) << path;
    } else if (path == "/v1/office/health") {
      EXPECT_FALSE(h.contains("cookie")) << path;
    } else {
      EXPECT_EQ(h.value("cookie", ""), kCookie) << path;
    }
    EXPECT_EQ(h.value("user-agent", ""), "Velbora-Desktop/1.4.3 engine-pack") << path;
  }
  for (const char* p : {"/v1/office/health", "/v1/docs-ai/status", "/v1/office/files/f1/open", "/wopi/files/f1",
                        "/wopi/files/f1/contents", "/v1/docs-ai/run"})
    EXPECT_TRUE(seen.count(p)) << p;
  // An empty queue and the new content on the server show that the upload finished, so the checked
  // log covers a complete exchange.
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "mine");
}

TEST_F(UploadExchange, LogLinesCarryNoTokenOrCookie) {
  edited_offline("f1", "Plan.xlsx", "8", "theirs", "8", "mine");
  ASSERT_TRUE(queue_ai_request(state, "Plan.xlsx", nlohmann::json{{"prompt", "hi"}}));
  // Answers that echo what they were sent, each failing its step.
  ASSERT_TRUE(service.set_route({{"method", "GET"},
                                 {"path", "/wopi/files/f1"},
                                 {"headers", {{"content-type", "text/plain"}}},
                                 {"body", "\"tok-f1 qor_session=s3cr3t-value"}}));
  ASSERT_TRUE(service.set_route({{"method", "POST"}, {"path", "/v1/docs-ai/run"}, {"status", 502},
                                 {"body", "qor_session=s3cr3t-value"}}));
  testing::internal::CaptureStderr();
  sync_pass(state, env);
  // Replaced only after the first pass, which needs a working open step to get as far as the file
  // information.
  ASSERT_TRUE(service.set_route({{"method", "POST"},
                                 {"path", "/v1/office/files/f1/open"},
                                 {"headers", {{"content-type", "text/plain"}}},
                                 {"body", "\"qor_session=s3cr3t-value"}}));
  // Moves the clock on so that the second pass tries the failed upload again.
  clock->advance(std::chrono::minutes(5));
  sync_pass(state, env);
  const std::string log = testing::internal::GetCapturedStderr();
  // The expected failures are looked for first: the two absence checks at the end would also pass
  // if nothing had been logged.
  EXPECT_NE(log.find("[sync] upload f1: file information: not JSON"), std::string::npos) << log;
  EXPECT_NE(log.find("[sync] upload f1: open: not JSON"), std::string::npos) << log;
  EXPECT_NE(log.find("HTTP 502"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-"), std::string::npos) << log;
}

}  // namespace
}  // namespace vb::offline
