// minisign verification against signatures made by the minisign tool.

#include <gtest/gtest.h>

#include "../shields/list_set_fixture.h"
#include "platform/minisign.h"

namespace vb::minisign {
namespace {

namespace fs = std::filesystem;
using vb::shields::test::read_text;
using vb::shields::test::write_text;

// Signs one small JSON document in both minisign formats and checks what the parser and verifier
// accept. The constructor writes the data to disk before signing it twice, so both signatures
// cover exactly the bytes that are later passed to the verifier. The signatures are held as
// strings, and the destructor removes the directory with everything in it. The tests parse key and
// signature first and verify afterwards, changing one input at a time.
struct Signed {
  fs::path dir;
  std::string data = "{\"version\":\"7\",\"files\":[]}";
  std::string prehashed, legacy;
  Signed() {
    std::string tmpl = (std::filesystem::path(g_get_tmp_dir()) / "vb-minisign-XXXXXX").string();
    dir = g_mkdtemp(tmpl.data());
    write_text(dir / "m.json", data);
    prehashed = vb::shields::test::minisign_sign(dir / "m.json");
    legacy = vb::shields::test::minisign_sign(dir / "m.json", true);
  }
  ~Signed() { fs::remove_all(dir); }
};

TEST(Minisign, VerifiesToolSignatures) {
  Signed s;
  auto key = parse_public_key(read_text(VB_SOURCE_DIR "/tests/fixtures/keys/test-lists.pub"));
  ASSERT_TRUE(key) << key.error();
  auto pre = parse_signature(s.prehashed);
  ASSERT_TRUE(pre) << pre.error();
  EXPECT_TRUE(pre->prehashed);
  EXPECT_TRUE(verify(*key, *pre, s.data, Accept::kPrehashedOnly));
  auto leg = parse_signature(s.legacy);
  ASSERT_TRUE(leg) << leg.error();
  EXPECT_FALSE(leg->prehashed);
  // Key, data and signature all match here; the format policy alone causes the refusal, as the
  // next check with the wider policy shows.
  EXPECT_EQ(verify(*key, *leg, s.data, Accept::kPrehashedOnly).error(), "legacy signature refused");
  EXPECT_TRUE(verify(*key, *leg, s.data, Accept::kPrehashedOrLegacy));
  // Changed data, changed trusted comment, another key.
  EXPECT_FALSE(verify(*key, *pre, s.data + " ", Accept::kPrehashedOnly));
  auto tampered = *pre;
  tampered.trusted_comment += "x";
  EXPECT_FALSE(verify(*key, tampered, s.data, Accept::kPrehashedOnly));
  auto other = parse_public_key(read_text(VB_SOURCE_DIR "/tests/fixtures/keys/test-update.pub"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(verify(*other, *pre, s.data, Accept::kPrehashedOnly));
  // The key line alone is a key too.
  std::string pub = read_text(VB_SOURCE_DIR "/tests/fixtures/keys/test-lists.pub");
  // Cutting after the first newline drops the comment line and leaves just the encoded key.
  EXPECT_TRUE(parse_public_key(pub.substr(pub.find('\n') + 1)));
}

TEST(Minisign, StrictBase64AndMalformedInput) {
  EXPECT_EQ(base64_decode_strict("QQ==").value_or("?"), "A");
  // "QR==" differs from "QQ==" only in the four bits that padding discards; a strict decoder
  // demands zeros there, so each byte string has one spelling.
  for (const char* bad : {"QQ===", "QQ=", "QR==", "Q", "QQ==QQ==", "QQ== ", "@@@@"})
    EXPECT_FALSE(base64_decode_strict(bad)) << bad;
  EXPECT_FALSE(parse_public_key(""));
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nRWQ=\n"));
  EXPECT_FALSE(parse_signature("a\nb\nc\n"));
  EXPECT_FALSE(parse_signature("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"));
}

}  // namespace
}  // namespace vb::minisign
