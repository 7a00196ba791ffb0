// Choosing the list set, building the engines from it, installing signed
// updates and reading the per-site configuration.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "list_set_fixture.h"
#include "platform/json_strict.h"
#include "shields/navigation_cleaning.h"

namespace vb::shields {
namespace {

using test::ListSetFixture;
using test::write_text;
namespace fs = std::filesystem;

// Byte order, not number order: '1' sorts before '9', so "10" counts as older than "9", and a text
// that is the beginning of another sorts first. Versions thus grow like numbers only while they
// keep the same number of digits.
TEST(ListSets, VersionsCompareAsByteStrings) {
  EXPECT_TRUE(version_less("10", "9"));
  EXPECT_TRUE(version_less("1", "10"));
  EXPECT_FALSE(version_less("2", "2"));
  EXPECT_TRUE(version_less("", "0"));
  // The first byte 0xC3 is 195 unsigned and above '1' (49). Compared as a signed char it would be
  // -61 and the answer would flip.
  EXPECT_TRUE(version_less("1", "\xc3\xa9"));  // bytes compare unsigned
}

// The downloaded set wins unless the built-in version is greater as text, so a tie goes to the
// downloaded one. A version that is missing or not a string counts as empty, the lowest value:
// with 7 against "1" the downloaded set is used.
TEST(ListSets, ChoosingTheSetInUse) {
  struct Case {
    const char* builtin;     // manifest text, "" none, "-" no latest.json
    const char* downloaded;  // likewise
    const char* expect;      // "builtin", "downloaded" or "none"
  };
  const Case cases[] = {
      {"-", "-", "none"},
      {R"({"version":"5"})", "-", "builtin"},
      {"-", R"({"version":"5"})", "downloaded"},
      {R"({"version":"6"})", R"({"version":"5"})", "builtin"},
      {R"({"version":"5"})", R"({"version":"6"})", "downloaded"},
      {R"({"version":"5"})", R"({"version":"5"})", "downloaded"},
      {R"({"version":"9"})", R"({"version":"10"})", "builtin"},  // text order
      {R"({})", R"({})", "downloaded"},
      {R"({"version":"1"})", R"({})", "builtin"},
      {R"({})", R"({"version":"1"})", "downloaded"},
      {R"({"version":"1"})", "not json", "builtin"},
      {R"({"version":7})", R"({"version":"1"})", "downloaded"},
  };
  for (const auto& c : cases) {
    ListSetFixture f;
    auto ctx = f.context();
    if (std::string(c.builtin) != "-") write_text(f.builtin() / "latest.json", c.builtin);
    if (std::string(c.downloaded) != "-") write_text(f.downloaded() / "latest.json", c.downloaded);
    auto dir = blocklist_dir(ctx);
    std::string got = !dir ? "none" : *dir == f.builtin().string() ? "builtin" : "downloaded";
    EXPECT_EQ(got, c.expect) << c.builtin << " / " << c.downloaded;
  }
}

// The fallback works per file. Version "2" makes the downloaded set the one in use, yet it has no
// sites.tsv, so that name resolves to the built-in copy while site-config.json comes from the
// download.
TEST(ListSets, BlocklistFileFallsBackToTheBuiltInSet) {
  ListSetFixture f;
  auto ctx = f.context();
  // A built-in folder without latest.json is no set: nothing is found.
  write_text(f.builtin() / "sites.tsv", "x");
  EXPECT_FALSE(blocklist_file(ctx, "sites.tsv"));
  EXPECT_FALSE(blocklist_dir(ctx));
  write_text(f.builtin() / "latest.json", R"({"version":"1"})");
  write_text(f.downloaded() / "latest.json", R"({"version":"2"})");
  write_text(f.downloaded() / "site-config.json", "{}");
  EXPECT_EQ(blocklist_file(ctx, "sites.tsv"), (f.builtin() / "sites.tsv").string());
  EXPECT_EQ(blocklist_file(ctx, "site-config.json"), (f.downloaded() / "site-config.json").string());
  fs::create_directories(f.downloaded() / "dir.txt");
  EXPECT_FALSE(blocklist_file(ctx, "dir.txt"));
}

TEST(ListSets, ReloadBuildsBothGroupsAndSkipsBadFiles) {
  ListSetFixture f;
  auto shields = std::make_shared<Shields>();
  auto ctx = f.context(shields);
  reload_shields(ctx);  // no set: nothing published
  EXPECT_EQ(shields_engines(ctx), nullptr);
  // The file name decides where a list goes: easylist.txt and the "ubo-" files feed the ad engine,
  // easyprivacy.txt the privacy engine, other.txt neither, and scriptlets.json supplies the
  // redirect resources. The 0xFF byte makes ubo-filters.txt invalid UTF-8, and the other lists
  // have to load in spite of it. The length 18 is given because a string built from the plain
  // literal would end at the NUL.
  ListSetFixture::write_set(f.builtin(), "42",
                            {{"easylist.txt", "||ad.example^\n"},
                             {"ubo-filters.txt", std::string("||bad\xff utf8.example^\n")},
                             {"ubo-badware.txt", "||malware.example^\n||x.example/s.js$script,redirect=set.js\n"},
                             // A NUL byte is valid UTF-8: the list still loads.
                             {"ubo-unbreak.txt", std::string("!\0\n||nul.example^\n", 18)},
                             {"easyprivacy.txt", "$removeparam=gad_source\n"},
                             {"other.txt", "||other.example^\n"},
                             {"scriptlets.json",
                              R"([{"name":"set.js","kind":"template","content":"x","permission":1}])"}});
  reload_shields(ctx);
  auto e = shields_engines(ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->version, "42");
  auto blocked = [&](const Engine& en, const char* u) { return en.check({u, "https://s.org/", kTypeScript}).match; };
  EXPECT_TRUE(blocked(*e->ad_engine, "https://ad.example/x"));
  EXPECT_TRUE(blocked(*e->ad_engine, "https://malware.example/x"));
  EXPECT_TRUE(blocked(*e->ad_engine, "https://nul.example/x"));
  EXPECT_FALSE(blocked(*e->ad_engine, "https://other.example/x"));  // in no group
  EXPECT_FALSE(blocked(*e->privacy_engine, "https://ad.example/x"));
  // A "ubo-" list may use a resource that needs permission 1.
  EXPECT_EQ(e->ad_engine->check({"https://x.example/s.js", "https://s.org/", kTypeScript}).redirect, "set.js");
  EXPECT_EQ(engines_rewrite(*e, "https://a.org/?gad_source=1").value_or(""), "https://a.org/");

  // A poisoned lock: nothing is answered, and a reload keeps the old state.
  shields->engines.poison();
  EXPECT_EQ(shields_engines(ctx), nullptr);
  reload_shields(ctx);
  // Without a registered state nothing happens.
  ctx.shields = nullptr;
  reload_shields(ctx);
  EXPECT_EQ(shields_engines(ctx), nullptr);
}

// The web engine starts its helper processes while the first lists are
// read: the open list file must not pass to them.
TEST(ListSets, ListFilesAreOpenedCloseOnExec) {
  // Catches the loader in the middle of a read. The reader thread blocks on a pipe that stands in
  // for the first list, and this thread meanwhile finds the descriptor in /proc/self/fd and reads
  // its flags. Closing the write end lets the load finish.
  ListSetFixture f;
  auto shields = std::make_shared<Shields>();
  auto ctx = f.context(shields);
  ListSetFixture::write_set(f.builtin(), "1", {{"ubo-filters.txt", "||b.example^\n"}});
  // The first list is a pipe: its reader holds it open until this side ends it.
  const fs::path pipe = f.builtin() / "easylist.txt";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading waits for a writer, so the reload needs a thread of its own.
  std::thread reader([&] { reload_shields(ctx); });
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  int writer = -1;
  while (writer < 0 && g_get_monotonic_time() < deadline) {
    // Without O_NONBLOCK this open would wait for a reader and the deadline could not end the
    // loop.
    writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails until the reader has it open
    if (writer < 0) g_usleep(1000);
  }
  // Stays empty until the descriptor is found, so "not found" is not mistaken for "flag not set".
  std::optional<bool> close_on_exec;
  // The write end is open and nothing is written to it, so the reader stays in its read and its
  // descriptor stays listed.
  while (writer >= 0 && !close_on_exec && g_get_monotonic_time() < deadline) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      // Descriptors can close between the listing and this look. The error code keeps read_symlink
      // from throwing, and the empty path it then returns is not the pipe.
      std::error_code ec;
      const int fd = std::atoi(entry.path().filename().c_str());
      // This side's own descriptor leads to the same pipe and was opened with O_CLOEXEC, so
      // counting it would make the test pass for the wrong reason.
      if (fd == writer || fs::read_symlink(entry.path(), ec) != pipe) continue;
      std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
      // The kernel prints the flags in octal, hence base 8, after the six characters of "flags:";
      // stoul skips the tab in between. On x86-64 a value of 02100000 contains 02000000, which is
      // O_CLOEXEC.
      for (std::string line; std::getline(info, line);)
        if (line.starts_with("flags:"))
          close_on_exec = (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
    }
  }
  // Gives the reader its end of file, so the pipe counts as an empty list. It has to come before
  // the join, which would otherwise wait for ever.
  if (writer >= 0) close(writer);
  reader.join();
  // The assertions wait until after the join: leaving the function with a thread still joinable
  // ends the whole process.
  ASSERT_GE(writer, 0) << "the list was never opened";
  ASSERT_TRUE(close_on_exec.has_value());
  EXPECT_TRUE(*close_on_exec);
  auto e = shields_engines(ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->ad_engine->check({"https://b.example/x", "https://s.org/", kTypeScript}).match);
}

// A set without lists still publishes engines, with no rules, whereas no set at all publishes
// none. The manifest has no version, which is stored as an empty text.
TEST(ListSets, SetWithoutListsGivesEmptyEngines) {
  ListSetFixture f;
  auto ctx = f.context();
  write_text(f.builtin() / "latest.json", R"({"files":[]})");
  reload_shields(ctx);
  auto e = shields_engines(ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->version, "");
  EXPECT_EQ(e->ad_engine->network_rule_count(), 0u);
  EXPECT_EQ(e->privacy_engine->network_rule_count(), 0u);
}

TEST(ListSets, SiteConfigIsCachedAndReadFromTheSetInUse) {
  ListSetFixture f;
  auto ctx = f.context();
  // This call may fill the cache with the empty answer, so it is cleared before the files are
  // written.
  EXPECT_TRUE(site_config(ctx)->open_in_safari.empty());  // no file: empty
  clear_site_config_cache();
  write_text(f.builtin() / "latest.json", R"({"version":"1"})");
  write_text(f.builtin() / "site-config.json",
             R"({"ua":{"a.com":"UA"},"drm":["tv.example"],"open_in_safari":["bank.example"],"x":1})");
  auto c = site_config(ctx);
  EXPECT_EQ(c->ua.at("a.com"), "UA");
  EXPECT_EQ(c->drm, std::vector<std::string>{"tv.example"});
  // Cached: a changed file is not read again until the cache is cleared.
  write_text(f.builtin() / "site-config.json", R"({"open_in_safari":["other.example"]})");
  EXPECT_EQ(site_config(ctx)->open_in_safari, std::vector<std::string>{"bank.example"});
  clear_site_config_cache();
  EXPECT_EQ(site_config(ctx)->open_in_safari, std::vector<std::string>{"other.example"});
  // A file that does not parse gives the empty configuration.
  clear_site_config_cache();
  write_text(f.builtin() / "site-config.json", R"({"open_in_safari":"bank.example"})");
  EXPECT_TRUE(site_config(ctx)->open_in_safari.empty());
}

// --- update_blocklists ------------------------------------------------------

TEST(ListUpdate, InstallsANewerSignedSet) {
  // An update answers in three ways: true when a set was installed, false when there was nothing
  // newer, or an error text. This test walks through the first two and checks what they leave on
  // disk.
  ListSetFixture f;
  auto ctx = f.context();
  ListSetFixture::write_set(f.builtin(), "100", {{"easylist.txt", "||old.example^\n"}});
  write_text(f.builtin() / "site-config.json", R"({"open_in_safari":["old.example"]})");
  // Also fills the cache with the old configuration; without this call the check after the update
  // would not show that the cache was cleared.
  EXPECT_TRUE(is_open_in_safari_site(ctx, "old.example"));
  f.publish("101", {{"easylist.txt", "||new.example^\n"}, {"site-config.json", R"({"open_in_safari":["new.example"]})"}});
  auto r = update_blocklists(ctx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(manifest_version(f.downloaded().string()), "101");
  EXPECT_EQ(test::read_text(f.downloaded() / "latest.json"),
            test::read_text(f.service_dir / "desktop/files/blocklists/latest.json"));
  EXPECT_FALSE(fs::exists(f.data_dir / "blocklists.partial"));
  EXPECT_EQ(blocklist_dir(ctx), f.downloaded().string());
  // The cache was cleared: the new set's configuration is read.
  EXPECT_TRUE(is_open_in_safari_site(ctx, "new.example"));
  reload_shields(ctx);
  EXPECT_TRUE(shields_engines(ctx)->ad_engine->check({"https://new.example/", "", kTypeScript}).match);

  // The same version again: nothing to do, nothing touched.
  auto before = fs::last_write_time(f.downloaded() / "latest.json");
  auto again = update_blocklists(ctx);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(fs::last_write_time(f.downloaded() / "latest.json"), before);

  // A newer set replaces the downloaded one whole.
  f.publish("102", {{"easyprivacy.txt", "x\n"}});
  ASSERT_TRUE(update_blocklists(ctx).value_or(false));
  // Set 102 does not list easylist.txt, so the copy from set 101 has to be gone and not merged in.
  EXPECT_FALSE(fs::exists(f.downloaded() / "easylist.txt"));
  EXPECT_TRUE(fs::exists(f.downloaded() / "easyprivacy.txt"));
  EXPECT_FALSE(fs::exists(f.data_dir / "blocklists.old"));
}

// The rows publish sets with one thing wrong against a built-in set "100". A version that is not
// newer or not plain digits is a quiet false; damage gives an error text.
TEST(ListUpdate, RefusesWhatItShouldRefuse) {
  struct Case {
    const char* what;
    std::function<void(ListSetFixture&)> publish;
    std::string expect;  // error text, or "false"
  };
  const std::map<std::string, std::string> lists = {{"easylist.txt", "||a.example^\n"}};
  // Version "200" is above the built-in "100", so these manifests get past the version check and
  // fail on their file list.
  auto manifest_with = [](const std::string& files) { return R"({"version":"200","files":)" + files + "}"; };
  // "0999" sorts before "100" because '0' is below '1'. "100-1" sorts after "100" but is turned
  // down for the dash.
  const Case cases[] = {
      {"older by text (numerically larger)", [&](ListSetFixture& f) { f.publish("0999", lists); }, "false"},
      {"equal", [&](ListSetFixture& f) { f.publish("100", lists); }, "false"},
      {"not only numerals", [&](ListSetFixture& f) { f.publish("100-1", lists); }, "false"},
      {"legacy signature", [&](ListSetFixture& f) { f.publish("200", lists, std::nullopt, true); },
       "blocklist signature does not match"},
      {"signed by another key",
       [&](ListSetFixture& f) {
         f.publish("200", lists);
         fs::path base = f.service_dir / "desktop/files/blocklists";
         write_text(base / "latest.json.sig",
                    test::base64(test::minisign_sign(base / "latest.json", false,
                                                     VB_SOURCE_DIR "/tests/fixtures/keys/test-update.key")));
       },
       "blocklist signature does not match"},
      {"manifest changed after signing",
       [&](ListSetFixture& f) {
         // The added space leaves the JSON valid, so nothing but the signature can notice the
         // change.
         f.publish("200", lists);
         fs::path m = f.service_dir / "desktop/files/blocklists/latest.json";
         write_text(m, test::read_text(m) + " ");
       },
       "blocklist signature does not match"},
      {"signature not base64",
       [&](ListSetFixture& f) {
         f.publish("200", lists);
         write_text(f.service_dir / "desktop/files/blocklists/latest.json.sig", "not base64!");
       },
       "bad signature"},
      {"signature with extra padding",
       [&](ListSetFixture& f) {
         f.publish("200", lists);
         fs::path s = f.service_dir / "desktop/files/blocklists/latest.json.sig";
         write_text(s, test::read_text(s) + "====");
       },
       "bad signature"},
      {"signature not a minisign file",
       [&](ListSetFixture& f) {
         f.publish("200", lists);
         write_text(f.service_dir / "desktop/files/blocklists/latest.json.sig", test::base64("hello"));
       },
       "invalid signature: expected 4 lines"},
      {"signature decoding to text with a NUL (valid UTF-8)",
       [&](ListSetFixture& f) {
         // Length 3 keeps the NUL in the text, which still gets as far as the count of lines.
         f.publish("200", lists);
         write_text(f.service_dir / "desktop/files/blocklists/latest.json.sig", test::base64(std::string("a\0b", 3)));
       },
       "invalid signature: expected 4 lines"},
      {"HTML error page instead of the set", [&](ListSetFixture&) {}, "bad signature"},
      {"checksum mismatch",
       [&](ListSetFixture& f) {
         // The signature covers the manifest and stays good; the checksum listed there catches the
         // changed list.
         f.publish("200", lists);
         write_text(f.service_dir / "desktop/files/blocklists/200/easylist.txt", "changed\n");
       },
       "easylist.txt: checksum mismatch"},
      {"upper-case checksum",
       [&](ListSetFixture& f) {
         // The digest is right apart from its letter case, so the comparison is exact and expects
         // lower case.
         std::string sum = test::sha256_hex("x");
         for (char& c : sum) c = static_cast<char>(std::toupper(c));
         write_text(f.service_dir / "desktop/files/blocklists/200/a.txt", "x");
         f.publish("200", {}, manifest_with(R"([{"name":"a.txt","sha256":")" + sum + R"("}])"));
       },
       "a.txt: checksum mismatch"},
      {"parent reference", [&](ListSetFixture& f) { f.publish("200", {}, manifest_with(R"([{"name":"..","sha256":"0"}])")); },
       "bad name"},
      {"dot file", [&](ListSetFixture& f) { f.publish("200", {}, manifest_with(R"([{"name":".hidden","sha256":"0"}])")); },
       "bad name"},
      {"slash", [&](ListSetFixture& f) { f.publish("200", {}, manifest_with(R"([{"name":"a/b","sha256":"0"}])")); },
       "bad name"},
      {"no sha256", [&](ListSetFixture& f) { f.publish("200", {}, manifest_with(R"([{"name":"a.txt"}])")); },
       "bad file"},
      {"files not an array", [&](ListSetFixture& f) { f.publish("200", {}, manifest_with(R"({})")); }, "no files"},
      {"no version", [&](ListSetFixture& f) { f.publish("200", {}, R"({"files":[]})"); }, "no version"},
      {"numeric version", [&](ListSetFixture& f) { f.publish("200", {}, R"({"version":200,"files":[]})"); },
       "no version"},
  };
  for (const auto& c : cases) {
    ListSetFixture f;
    auto ctx = f.context();
    ListSetFixture::write_set(f.builtin(), "100", {{"easylist.txt", "||builtin.example^\n"}});
    c.publish(f);
    auto r = update_blocklists(ctx);
    std::string got = r ? (*r ? "true" : "false") : r.error();
    EXPECT_EQ(got, c.expect) << c.what;
    // Whatever failed, the set in use stays the built-in one.
    EXPECT_EQ(blocklist_dir(ctx), f.builtin().string()) << c.what;
    EXPECT_FALSE(fs::exists(f.downloaded())) << c.what;
  }
}

// An empty "files" array is allowed, unlike a value that is no array, and with no other set
// present version "1" is new enough. The signature is not kept beside the manifest.
TEST(ListUpdate, EmptyFileListInstallsOnlyTheManifest) {
  ListSetFixture f;
  auto ctx = f.context();
  f.publish("1", {});
  ASSERT_TRUE(update_blocklists(ctx).value_or(false));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.downloaded())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"latest.json"});
  reload_shields(ctx);
  EXPECT_EQ(shields_engines(ctx)->ad_engine->network_rule_count(), 0u);
}

// The context is made afresh before each change, so one thing is wrong at a time.
TEST(ListUpdate, TransportAndDirectoryErrors) {
  ListSetFixture f;
  auto ctx = f.context();
  ctx.service_origin = "https://elsewhere.test";
  EXPECT_EQ(update_blocklists(ctx).error(), "Could not resolve host");
  ctx = f.context();
  ctx.data_dir.reset();
  EXPECT_EQ(update_blocklists(ctx).error(), "no data dir");
  ctx = f.context();
  ctx.public_key = "garbage";
  f.publish("5", {});
  EXPECT_EQ(update_blocklists(ctx).error(), "invalid public key");
}

TEST(ListUpdate, FailedInstallKeepsTheDownloadedSet) {
  ListSetFixture f;
  ListSetFixture::write_set(f.downloaded(), "300", {{"easylist.txt", "||v300.example^\n"}});
  // The staged set vanished before the rename: the old set must still be there.
  auto r = install_list_set((f.data_dir / "blocklists.partial").string(), f.downloaded().string());
  EXPECT_FALSE(r);
  EXPECT_EQ(manifest_version(f.downloaded().string()), "300");
  EXPECT_TRUE(fs::exists(f.downloaded() / "easylist.txt"));
  // A staged set goes in, the old one goes away.
  ListSetFixture::write_set(f.data_dir / "blocklists.partial", "301", {});
  ASSERT_TRUE(install_list_set((f.data_dir / "blocklists.partial").string(), f.downloaded().string()));
  EXPECT_EQ(manifest_version(f.downloaded().string()), "301");
  EXPECT_FALSE(fs::exists(f.downloaded() / "easylist.txt"));
  EXPECT_FALSE(fs::exists(f.data_dir / "blocklists.old"));
  EXPECT_FALSE(fs::exists(f.data_dir / "blocklists.partial"));
}

// The loop has no end of its own; the sleep function is passed in, records the waits and throws on
// the third to get out. Load, wait 120 s, update, wait 21600 s (six hours), update, wait again:
// the first wait still sees version "1" and no request, so the first load does not depend on the
// network.
TEST(ListUpdate, LoopReloadsAtOnceThenUpdatesOnSchedule) {
  ListSetFixture f;
  auto shields = std::make_shared<Shields>();
  auto ctx = f.context(shields);
  ListSetFixture::write_set(f.builtin(), "1", {{"easylist.txt", "||one.example^\n"}});
  f.publish("2", {{"easylist.txt", "||two.example^\n"}});
  std::vector<long> sleeps;
  // A type of its own, so any other exception still fails the test.
  struct Stop {};
  try {
    shields_update_loop(ctx, [&](std::chrono::seconds s) {
      sleeps.push_back(static_cast<long>(s.count()));
      if (sleeps.size() == 1) {
        // An assertion in here leaves the lambda, not the test, and needs it to return nothing.
        ASSERT_NE(shields_engines(ctx), nullptr);
        EXPECT_EQ(shields_engines(ctx)->version, "1");
        EXPECT_EQ(f.requests, 0);
      }
      if (sleeps.size() == 3) throw Stop{};
    });
  } catch (const Stop&) {
  }
  EXPECT_EQ(sleeps, (std::vector<long>{120, 21600, 21600}));
  // Version "2" here shows that a successful update is followed by a reload.
  EXPECT_EQ(shields_engines(ctx)->version, "2");
}

}  // namespace
}  // namespace vb::shields

namespace vb::shields {
namespace {

// The set assembled at build time from the packaged lists.
TEST(InstalledSet, IsValidAndBuildsEngines) {
  // Reads the set in the build folder instead of a fixture, so it checks the real manifest,
  // checksums and engines together.
  ShieldsContext ctx;
  ctx.resource_dir = VB_BINARY_DIR;
  ctx.shields = std::make_shared<Shields>();
  auto dir = blocklist_dir(ctx);
  ASSERT_TRUE(dir);
  auto version = manifest_version(*dir);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->find_first_not_of("0123456789"), std::string::npos);
  auto manifest = parse_json_strict(test::read_text(std::filesystem::path(*dir) / "latest.json"));
  ASSERT_TRUE(manifest);
  for (const auto& f : (*manifest)["files"])
    EXPECT_EQ(test::sha256_hex(test::read_text(std::filesystem::path(*dir) / f["name"].get<std::string>())),
              f["sha256"].get<std::string>());
  EXPECT_TRUE(blocklist_file(ctx, "sites.tsv"));
  reload_shields(ctx);
  auto e = shields_engines(ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->version, *version);
  // A build can lack the big lists; the rule counts are checked if they are there.
  if (std::filesystem::exists(std::filesystem::path(*dir) / "easylist.txt")) {
    EXPECT_GT(e->ad_engine->network_rule_count(), 1000u);
    EXPECT_GT(e->privacy_engine->network_rule_count(), 1000u);
  }
}

}  // namespace
}  // namespace vb::shields
