// The pack manifest's shape and its signature.
#include <gtest/gtest.h>

#include "common/build_config.h"
#include "engine/pack_manifest.h"
#include "pack_signing.h"

namespace vb::engine {
namespace {

// Unknown keys ("extra" at the top, "more" inside a file entry) must be ignored, and a size of 0,
// an empty digest and an empty file list are all accepted. A missing platform gives a null
// pointer, not an empty list.
TEST(PackManifest, ReadsTheShapeAndRefusesAnyOther) {
  auto m = parse_pack_manifest(R"({"version":"26.04.4.2.1-1","extra":true,"platforms":{
      "linux-x86_64":{"files":[{"name":"vmlinux","size":3,"sha256":"ab","more":1},{"name":"rootfs.img","size":0,"sha256":""}]},
      "other":{"files":[]}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "26.04.4.2.1-1");
  const auto* files = m->files_for("linux-x86_64");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "vmlinux");
  EXPECT_EQ((*files)[0].size, 3u);
  EXPECT_EQ((*files)[1].name, "rootfs.img");
  EXPECT_EQ(m->files_for("missing"), nullptr);

  // A required field that is absent or of the wrong type refuses the whole text. A size must be a
  // whole number that isn't negative, so -1 and 1.5 both fail, and a repeated "version" is refused
  // instead of letting one of the two win.
  for (const char* bad : {
           "",
           "[]",
           R"({"platforms":{}})",
           R"({"version":1,"platforms":{}})",
           R"({"version":"v"})",
           R"({"version":"v","platforms":[]})",
           R"({"version":"v","platforms":{"p":{}}})",
           R"({"version":"v","platforms":{"p":{"files":[{"name":"a","size":-1,"sha256":"x"}]}}})",
           R"({"version":"v","platforms":{"p":{"files":[{"name":"a","size":1.5,"sha256":"x"}]}}})",
           R"({"version":"v","platforms":{"p":{"files":[{"name":"a","sha256":"x"}]}}})",
           R"({"version":"v","platforms":{"p":{"files":[{"name":"a","size":1}]}}})",
           R"({"version":"v","platforms":{"p":{"files":[{"name":2,"size":1,"sha256":"x"}]}}})",
           R"({"version":"v","version":"w","platforms":{}})",
       }) {
    auto r = parse_pack_manifest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "The pack manifest is invalid.") << bad;
  }
}

TEST(PackManifest, PlainFileNames) {
  for (const char* ok : {"vmlinux", "rootfs.img", "initrd.gz", "x-y_z"})
    EXPECT_TRUE(is_plain_pack_file_name(ok)) << ok;
  // The last entry gives its length because a plain literal would end at the zero byte and test
  // only "a". "a..b" has no separator and is still refused.
  const std::string_view unsafe[] = {"../x", "a/b", "..", "a..b", ".hidden", "/abs", "", std::string_view("a\0b", 3)};
  for (std::string_view bad : unsafe)
    EXPECT_FALSE(is_plain_pack_file_name(bad)) << bad;
}

TEST(PackSignature, PrehashedAndLegacyPassTamperingDoesNot) {
  const std::string manifest = R"({"version":"26.04.4.2.1-1","platforms":{}})";
  const std::string key(build::kUpdatePublicKey);
  const std::string prehashed = test::signature_for(manifest);
  const std::string legacy = test::signature_for(manifest, true);
  // Signing returns empty text when minisign fails, and base64 keeps it empty, so this stops the
  // test before a tool failure looks like a verification failure.
  ASSERT_FALSE(prehashed.empty());
  ASSERT_FALSE(legacy.empty());
  EXPECT_TRUE(verify_pack_signature(key, manifest, prehashed));
  EXPECT_TRUE(verify_pack_signature(key, manifest, legacy));

  // Success becomes "ok", so one string comparison covers both outcomes.
  auto fails = [&](std::string_view k, std::string_view m, std::string_view s) {
    auto st = verify_pack_signature(k, m, s);
    return st ? std::string("ok") : st.error();
  };
  EXPECT_EQ(fails(key, manifest + " ", prehashed), "The pack signature does not match.");
  EXPECT_EQ(fails(key, manifest, test::signature_for(manifest, false, test::kOtherKey)),
            "The pack signature does not match.");
  EXPECT_EQ(fails("", manifest, prehashed), "no public key");
  EXPECT_EQ(fails(key, manifest, "not base64!"), "bad signature");
  EXPECT_EQ(fails(key, manifest, prehashed + "="), "bad signature");
  // Valid base64, but the two decoded bytes are not valid UTF-8 text.
  EXPECT_EQ(fails(key, manifest, test::base64("\xff\xfe")), "bad signature");
  EXPECT_NE(fails(key, manifest, test::base64("just text")), "ok");
  EXPECT_NE(fails("garbage key", manifest, prehashed), "ok");

  // A trusted comment changed after signing breaks the global signature.
  std::string sig = test::sign_text(manifest);
  // The leading newline keeps the search from matching inside the "untrusted comment: " line. The
  // pattern is 18 characters long, so the insertion lands on the comment's first character.
  const auto at = sig.find("\ntrusted comment: ");
  ASSERT_NE(at, std::string::npos);
  sig.insert(at + 18, "x");
  EXPECT_EQ(fails(key, manifest, test::base64(sig)), "The pack signature does not match.");
}

}  // namespace
}  // namespace vb::engine
