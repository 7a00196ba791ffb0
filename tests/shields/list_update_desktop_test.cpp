// The list update over real HTTPS against the stand-in service, with the
// program's own HTTP client: signed sets made at test time.

#include <gtest/gtest.h>

#include "list_set_fixture.h"
#include "support/stand_in.h"

namespace vb::shields {
namespace {

using test::ListSetFixture;
namespace fs = std::filesystem;

class ListUpdateOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin.clear());
    ctx = fixture.context();
    ctx.http_get = nullptr;  // the program's own client
    ctx.service_origin = vb::test::StandIn::origin();
    fs::create_directories(fixture.service_dir / "desktop/files/blocklists");
    auto served = standin.serve_static("/desktop/files/blocklists/",
                                       (fixture.service_dir / "desktop/files/blocklists").string());
    ASSERT_TRUE(served) << served.error();
  }
  // ErrorPagesAndOutagesChangeNothing takes the service down, so it is brought back up after each
  // test for whichever runs next.
  void TearDown() override { (void)standin.up(); }

  vb::test::StandIn standin;
  ListSetFixture fixture;
  ShieldsContext ctx;
};

TEST_F(ListUpdateOverHttps, InstallsASignedSetWithTheProgramsClient) {
  ListSetFixture::write_set(fixture.builtin(), "10", {{"easylist.txt", "||old.example^\n"}});
  fixture.publish("11", {{"easylist.txt", "||new.example^\n"}, {"sites.tsv", "a.example\tA\thttps://a.example/\n"}});
  // Taken before the update so that the log read below holds just the requests this update makes.
  long since = standin.last_seq();
  auto r = update_blocklists(ctx);
  ASSERT_TRUE(r) << r.error();
  // True means a newer set was installed; false is a successful check that found nothing newer.
  EXPECT_TRUE(*r);
  EXPECT_EQ(manifest_version(fixture.downloaded().string()), "11");
  // The built-in set has no sites.tsv, so this path can come only from the downloaded set.
  EXPECT_EQ(blocklist_file(ctx, "sites.tsv"), (fixture.downloaded() / "sites.tsv").string());
  // Manifest, signature, then the files under the new version; the
  // program's own user agent and no cookie.
  auto log = standin.log(since);
  ASSERT_TRUE(log);
  std::vector<std::string> paths;
  for (const auto& e : *log) {
    paths.push_back(e["path"].get<std::string>());
    EXPECT_EQ(e["headers"].value("user-agent", ""), "Velbora-Desktop/1.4.3 engine-pack");
    EXPECT_FALSE(e["headers"].contains("cookie"));
  }
  // The order of the two list files is predictable because publish walks a std::map, which puts
  // easylist.txt before sites.tsv in the manifest.
  EXPECT_EQ(paths, (std::vector<std::string>{"/desktop/files/blocklists/latest.json",
                                             "/desktop/files/blocklists/latest.json.sig",
                                             "/desktop/files/blocklists/11/easylist.txt",
                                             "/desktop/files/blocklists/11/sites.tsv"}));
  // Nothing newer now.
  auto again = update_blocklists(ctx);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
}

TEST_F(ListUpdateOverHttps, ErrorPagesAndOutagesChangeNothing) {
  ListSetFixture::write_set(fixture.builtin(), "10", {{"easylist.txt", "||old.example^\n"}});
  // The service answers with an error page: the signature check refuses it.
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/files/blocklists/"}, {"prefix", true}, {"status", 503},
                                 {"headers", {{"content-type", "text/html"}}},
                                 {"body", "<html>maintenance</html>"}}));
  // The prefix route answers for both the manifest and its signature, so the HTML body arrives
  // where a signature is expected. This text differs from the "does not match" error in
  // RefusalsLeaveTheSetInUse, where a well-formed signature fails to verify.
  EXPECT_EQ(update_blocklists(ctx).error(), "bad signature");
  // The service is down: the client's own error text.
  ASSERT_TRUE(standin.down());
  auto r = update_blocklists(ctx);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(blocklist_dir(ctx), fixture.builtin().string());
  // A failed update must not leave even an empty download folder behind.
  EXPECT_FALSE(fs::exists(fixture.downloaded()));
}

}  // namespace
}  // namespace vb::shields

namespace vb::shields {
namespace {

// The refusals over HTTPS: each leaves the built-in set in use.
TEST_F(ListUpdateOverHttps, RefusalsLeaveTheSetInUse) {
  const std::map<std::string, std::string> lists = {{"easylist.txt", "||a.example^\n"}};
  const fs::path base = fixture.service_dir / "desktop/files/blocklists";
  struct Case {
    const char* what;
    std::function<void()> publish;
    std::string expect;
  };
  // The built-in version is "100" and versions compare as text: "0999" is the larger number, yet
  // it sorts before "100" because '0' comes before '1'. Both version cases give a plain false, not
  // an error. The "200" cases are newer, so each gets past the version and is stopped by the check
  // it names.
  const Case cases[] = {
      {"equal", [&] { fixture.publish("100", lists); }, "false"},
      {"older by text", [&] { fixture.publish("0999", lists); }, "false"},
      {"bad signature",
       [&] {
         fixture.publish("200", lists);
         // The added newline leaves the JSON meaning the same but changes the signed bytes, which
         // is enough for the signature to fail.
         test::write_text(base / "latest.json", test::read_text(base / "latest.json") + "\n");
       },
       "blocklist signature does not match"},
      {"legacy signature", [&] { fixture.publish("200", lists, std::nullopt, true); },
       "blocklist signature does not match"},
      {"checksum mismatch",
       [&] {
         fixture.publish("200", lists);
         // The manifest and its signature stay valid here; only the file's contents no longer
         // match the SHA-256 listed for it.
         test::write_text(base / "200/easylist.txt", "||changed.example^\n");
       },
       "easylist.txt: checksum mismatch"},
      {"bad name",
       [&] { fixture.publish("200", {}, R"({"version":"200","files":[{"name":"../x","sha256":"00"}]})"); },
       "bad name"},
  };
  ListSetFixture::write_set(fixture.builtin(), "100", {{"easylist.txt", "||builtin.example^\n"}});
  for (const auto& c : cases) {
    // Clears the previous case's manifest, signature and version folders, so that one refusal
    // can't be caused by leftovers of another.
    fs::remove_all(base);
    fs::create_directories(base);
    c.publish();
    auto r = update_blocklists(ctx);
    // Folds the three outcomes, installed, nothing newer and error, into one string to compare
    // with the table.
    std::string got = r ? (*r ? "true" : "false") : r.error();
    EXPECT_EQ(got, c.expect) << c.what;
    EXPECT_EQ(blocklist_dir(ctx), fixture.builtin().string()) << c.what;
  }
}

}  // namespace
}  // namespace vb::shields
