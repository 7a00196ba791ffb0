// The updater's rules: versions, the release description, the signature
// check with real minisign signatures, and the install next to the program.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "main/updater_release.h"
#include "support/signing.h"

namespace vb::update {
namespace {

using vb::test::bytes;
using vb::test::sign;

// Tests the updater's steps one at a time, without network or App: comparing versions, filling in
// endpoints, reading a description, checking, downloading and installing. Most tests take a
// configuration whose fetch function looks answers up in a map, so each can choose status and body
// for a URL. The steps hand a Release on: the check produces it from the description, the download
// verifies the package against its signature, and the install verifies the bytes once more before
// it writes. Signatures are made at run time with keys that do or do not match the public key read
// here.
const std::string kPublicKey = vb::test::read_text(VB_SOURCE_DIR "/tests/fixtures/keys/test-update.pub");

// Maps each URL to its status and body. The map moves into the fetch function, so the
// configuration can be returned and copied without referring to anything outside it.
UpdaterConfig config_with(std::map<std::string, std::pair<long, std::string>> served) {
  UpdaterConfig c;
  c.endpoints = {"https://example.test/desktop/latest.json"};
  c.public_key = kPublicKey;
  c.current_version = "1.4.3";
  c.arch = "x86_64";
  c.get = [served = std::move(served)](const std::string& url) -> Result<HttpAnswer> {
    auto it = served.find(url);
    // An unlisted URL behaves like a failed connection: there is no answer at all, which is a
    // different case from an answer with an error status.
    if (it == served.end()) return err("Could not resolve host: nowhere");
    return HttpAnswer{it->second.first, it->second.second};
  };
  return c;
}

// Builds a description with one platform entry. The values are not checked here, so tests can pass
// placeholder signatures or a platform other than the configured one.
std::string description(const std::string& version, const std::string& signature,
                        const std::string& key = "linux-x86_64") {
  nlohmann::json d = {{"version", version},
                      {"notes", "n"},
                      {"platforms", {{key, {{"url", "https://example.test/pkg"}, {"signature", signature}}}}}};
  return d.dump();
}

TEST(Updater, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The order follows semantic versioning. Numeric parts compare as numbers, so 1.10.0 is above
  // 1.9.9 and beta.2 below beta.10. A pre-release ranks below its release, a word ranks above a
  // number, and with equal beginnings the longer pre-release wins. Build data after "+" does not
  // count, and a leading "v" is accepted.
  const Case cases[] = {{"1.4.3", "1.4.3", 0},      {"1.4.4", "1.4.3", 1},         {"1.10.0", "1.9.9", 1},
                        {"2.0.0", "10.0.0", -1},    {"v1.5.0", "1.4.3", 1},        {"1.5.0-beta.1", "1.5.0", -1},
                        {"1.5.0-beta.2", "1.5.0-beta.10", -1}, {"1.5.0-alpha", "1.5.0-1", 1},
                        {"1.5.0-a.b", "1.5.0-a", 1}, {"1.5.0+build.7", "1.5.0", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the two versions must turn the sign around, so each row covers both directions; 0
    // stays 0.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  // A version needs exactly three parts without leading zeros. Anything else gives an error, not a
  // result such as 0 that could pass for "equal".
  for (const char* bad : {"", "1.4", "1.4.3.2", "01.4.3", "x"}) EXPECT_FALSE(compare_versions(bad, "1.4.3")) << bad;
}

TEST(Updater, EndpointPlaceholders) {
  UpdaterConfig c;
  c.current_version = "1.4.3";
  c.arch = "x86_64";
  c.bundle = BundleType::AppImage;
  // "linux" is not set in the configuration; the target is filled in by the function itself.
  EXPECT_EQ(fill_endpoint("https://h/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", c),
            "https://h/u/linux/x86_64/1.4.3?b=appimage");
  // %7B and %7D are the encoded forms of { and }, so placeholders must also be found in an address
  // that has already been percent-encoded.
  EXPECT_EQ(fill_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D-%7B%7Bcurrent_version%7D%7D-"
                          "%7B%7Bbundle_type%7D%7D",
                          c),
            "https://h/linux-x86_64-1.4.3-appimage");
  EXPECT_EQ(fill_endpoint("https://h/desktop/latest.json", c), "https://h/desktop/latest.json");
}

TEST(Updater, ReleaseDescriptions) {
  // No URL is served, because reading a description fetches nothing.
  auto c = config_with({});
  auto none = parse_release(description("1.4.3", "s"), c);
  ASSERT_TRUE(none) << none.error();
  // The result has two layers: an error for an unusable description, and an empty value for a
  // valid one that is not newer. The same version and the older 1.4.2 below both give the empty
  // value.
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*parse_release(description("1.4.2", "s"), c));
  auto newer = parse_release(description("v1.5.0", "sig"), c);
  ASSERT_TRUE(newer && *newer);
  // The leading "v" of the published version is not carried over into the release.
  EXPECT_EQ((*newer)->version, "1.5.0");
  EXPECT_EQ((*newer)->url, "https://example.test/pkg");
  EXPECT_EQ((*newer)->signature, "sig");
  // The entry for how the program was installed wins over the plain one.
  c.bundle = BundleType::AppImage;
  nlohmann::json both = {{"version", "1.5.0"},
                         {"platforms",
                          {{"linux-x86_64", {{"url", "https://e/plain"}, {"signature", "a"}}},
                           {"linux-x86_64-appimage", {{"url", "https://e/appimage"}, {"signature", "b"}}}}}};
  EXPECT_EQ((*parse_release(both.dump(), c))->url, "https://e/appimage");
  c.bundle = BundleType::Unknown;
  // Without a known kind of installation the lookup uses the plain platform key.
  EXPECT_EQ((*parse_release(both.dump(), c))->url, "https://e/plain");

  // Each text needs to be only a part of the error. A repeated key makes the whole description
  // unreadable, so neither of the two versions is picked, and a missing version is reported even
  // though the platforms are empty too.
  const std::pair<std::string, std::string> bad[] = {
      {"<html>", "the release description could not be read"},
      {R"({"version":"1.5.0","version":"1.6.0"})", "the release description could not be read"},
      {R"({"platforms":{}})", "the release description has no version"},
      {R"({"version":"soon"})", "invalid version `soon`"},
      {R"({"version":"1.5.0"})", "the release description has no platforms"},
      {description("1.5.0", "s", "linux-aarch64"), "the release has no package for linux-x86_64"},
      {R"({"version":"1.5.0","platforms":{"linux-x86_64":{"url":"u"}}})", "has no url or signature"},
  };
  for (const auto& [body, want] : bad) {
    auto r = parse_release(body, c);
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().find(want), std::string::npos) << r.error();
  }
}

TEST(Updater, CheckAnswers) {
  const std::string url = "https://example.test/desktop/latest.json";
  // The first dereference takes the result and the second question is whether it holds a release:
  // 204 is a success without one.
  EXPECT_FALSE(*check(config_with({{url, {204, ""}}})));
  // "s" is no real signature. The check accepts it all the same, because signatures are verified
  // at download and at install.
  EXPECT_TRUE(*check(config_with({{url, {200, description("1.5.0", "s")}}})));
  // The body would be a valid newer release, so the status alone must lead to the refusal.
  EXPECT_EQ(check(config_with({{url, {500, description("1.5.0", "s")}}})).error(),
            "update endpoint did not respond with a successful status code");
  EXPECT_EQ(check(config_with({})).error(), "Could not resolve host: nowhere");
}

TEST(Updater, DownloadKeepsOnlySignedPackages) {
  const std::string package = "new program \x01\x02";
  const std::string good = sign(package);
  // An empty signature means that the signing tool failed; without this check the rows below would
  // fail for misleading reasons.
  ASSERT_FALSE(good.empty()) << "minisign failed";
  const std::string legacy = sign(package, vb::test::kUpdateKey, true);
  const std::string other = sign(package, vb::test::kOtherKey);
  const std::string pkg_url = "https://example.test/pkg";
  struct Case {
    const char* what;
    long status;
    std::string served;
    std::string signature;
    std::string want;  // empty: accepted
  };
  std::string changed = package;
  // Turns the first 'n' into 'o', leaving the length as it was.
  changed[0] ^= 1;
  std::string tampered_comment = good;
  // Overwrites seven characters with seven others inside the trusted comment. The signature over
  // the package still fits, so the refusal has to come from the second signature, the one that
  // covers the comment.
  tampered_comment.replace(tampered_comment.find("velbora test release"), 7, "VELBORA");
  // Both signature formats of minisign are accepted. The other rows each spoil one thing and must
  // be refused with their own message; in the last one the signature is good, so only the status
  // can be the reason.
  const Case cases[] = {
      {"prehashed", 200, package, good, ""},
      {"legacy", 200, package, legacy, ""},
      {"one byte changed", 200, changed, good, "signature verification failed"},
      {"another key", 200, package, other, "signature key id does not match the public key"},
      {"changed trusted comment", 200, package, tampered_comment, "trusted comment signature verification failed"},
      {"no signature", 200, package, "", "invalid signature"},
      {"error status", 404, package, good, "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    auto config = config_with({{pkg_url, {c.status, c.served}}});
    auto got = download(config, Release{"1.5.0", pkg_url, c.signature});
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      // The accepted bytes must equal the package exactly, including its two control characters.
      EXPECT_EQ(*got, bytes(package)) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_NE(got.error().find(c.want), std::string::npos) << c.what << ": " << got.error();
    }
  }
}

TEST(Updater, InstallReplacesTheProgramNextToItself) {
  vb::test::TempDir dir;
  const auto exe = dir.path() / "velbora";
  vb::test::write_text(exe, "old program");
  ::chmod(exe.c_str(), 0755);
  const std::string package = "new program";
  const Release release{"1.5.0", "https://example.test/pkg", sign(package)};
  // Nothing is served, since the install works on bytes it is given and does not fetch.
  auto config = config_with({});
  config.install_path = exe.string();

  // A package that does not match its signature is never written.
  auto refused = install(config, release, bytes("new programX"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(vb::test::read_text(exe), "old program");

  // A program of the system's package manager is left to it.
  for (auto managed : {BundleType::Deb, BundleType::Rpm}) {
    // Works on a copy, so the configuration used for the successful install further down keeps its
    // own kind of installation.
    auto c = config;
    c.bundle = managed;
    auto r = install(c, release, bytes(package));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("package manager"), std::string::npos) << r.error();
    EXPECT_EQ(vb::test::read_text(exe), "old program");
  }
  auto missing = config;
  missing.install_path = (dir.path() / "gone").string();
  EXPECT_EQ(install(missing, release, bytes(package)).error(), "the installed program could not be found");

  // Comes after the refusals, because they need the old program still in place to show that
  // nothing was written.
  ASSERT_TRUE(install(config, release, bytes(package)));
  EXPECT_EQ(vb::test::read_text(exe), package);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask 07777 also covers the set-user, set-group and sticky bits, so none of them may appear
  // on the new file.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Updater, BuiltInConfiguration) {
  // The path passed in is the one an install would replace; it comes back unchanged as
  // install_path below.
  auto c = builtin_updater("/opt/velbora/velbora");
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->endpoints.size(), 1u);
  EXPECT_TRUE(c->endpoints[0].ends_with("/desktop/latest.json"));
  EXPECT_EQ(c->current_version, "1.4.3");
  EXPECT_EQ(c->install_path, "/opt/velbora/velbora");
  // The built-in key of the test build is the test update key.
  const std::string package = "x";
  // The release has no URL, as verifying needs only the signature and the bytes. The pair of
  // checks shows that the built-in key accepts the test update key and refuses another one.
  EXPECT_TRUE(verify_package(*c, Release{"1.5.0", "", sign(package)}, bytes(package)));
  EXPECT_FALSE(verify_package(*c, Release{"1.5.0", "", sign(package, vb::test::kOtherKey)}, bytes(package)));
}

}  // namespace
}  // namespace vb::update
