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
  void TearDown() override { (void)standin.up(); }

  vb::test::StandIn standin;
  ListSetFixture fixture;
  ShieldsContext ctx;
};

TEST_F(ListUpdateOverHttps, InstallsASignedSetWithTheProgramsClient) {
  ListSetFixture::write_set(fixture.builtin(), "10", {{"easylist.txt", "||old.example^\n"}});
  fixture.publish("11", {{"easylist.txt", "||new.example^\n"}, {"sites.tsv", "a.example\tA\thttps://a.example/\n"}});
  long since = standin.last_seq();
  auto r = update_blocklists(ctx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(manifest_version(fixture.downloaded().string()), "11");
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
  EXPECT_EQ(update_blocklists(ctx).error(), "bad signature");
  // The service is down: the client's own error text.
  ASSERT_TRUE(standin.down());
  auto r = update_blocklists(ctx);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(blocklist_dir(ctx), fixture.builtin().string());
  EXPECT_FALSE(fs::exists(fixture.downloaded()));
}

}  // namespace
}  // namespace vb::shields
