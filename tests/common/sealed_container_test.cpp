/*
 * Checks sealing and opening byte buffers under a key: round trips, refusal of altered or foreign
 * input, reuse of output buffers, and agreement with a separate Python program. The tests share no
 * state; each builds its keys from small seeds, so a different seed stands for a different key.
 * Sizes are checked against a fixed overhead of 32 bytes on top of the plaintext.
 */
#include "common/sealed_container.h"

#include <gtest/gtest.h>

#include "support/sealed_check.h"
#include "support/temp_files.h"

using namespace vb;

namespace {

// Byte i is seed + 7 * i cut to eight bits, so seed 1 begins 1, 8, 15. Keys from two different
// seeds differ in every byte.
OfflineKey test_key(std::uint8_t seed) {
  OfflineKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

TEST(SealedContainer, EmptyPlaintextIsThirtyTwoBytesAndOpens) {
  const auto key = test_key(1);
  Bytes c = seal(key, {});
  ASSERT_EQ(c.size(), 32u);
  EXPECT_EQ(std::string(c.begin(), c.begin() + 4), "VBS1");
  auto plain = open_sealed(key, c);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
}

TEST(SealedContainer, TwoSealsDifferFromTheNonceOn) {
  const auto key = test_key(2);
  const std::string text = "the same plaintext";
  Bytes a = seal(key, as_bytes(text)), b = seal(key, as_bytes(text));
  ASSERT_EQ(a.size(), text.size() + 32);
  // The nonce (bytes 4 to 15) and the rest are compared apart, so a fresh nonce cannot hide a body
  // that came out the same.
  EXPECT_NE(Bytes(a.begin() + 4, a.begin() + 16), Bytes(b.begin() + 4, b.begin() + 16));
  EXPECT_NE(Bytes(a.begin() + 16, a.end()), Bytes(b.begin() + 16, b.end()));
  EXPECT_EQ(*open_sealed(key, a), Bytes(text.begin(), text.end()));
}

TEST(SealedContainer, RefusesShortForeignAndOtherKey) {
  const auto key = test_key(3);
  Bytes ok = seal(key, {});
  EXPECT_FALSE(open_sealed(key, Bytes(31, 0)));
  // One byte short but with the right magic, so it is the length that must be refused here.
  EXPECT_FALSE(open_sealed(key, Bytes(ok.begin(), ok.begin() + 31)));
  Bytes magic = ok;
  magic[3] = '2';
  EXPECT_FALSE(open_sealed(key, magic));
  EXPECT_FALSE(open_sealed(test_key(4), ok));
  EXPECT_FALSE(open_sealed(key, {}));
}

TEST(SealedContainer, EveryFlippedByteFailsToOpen) {
  const auto key = test_key(5);
  const std::string text = "offline copy bytes: 0123456789";
  const Bytes c = seal(key, as_bytes(text));
  for (std::size_t i = 0; i < c.size(); ++i) {
    // The lowest and the highest bit of each byte: 30 bytes of text make a 62-byte container, so
    // 124 altered copies are tried.
    for (std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      Bytes bad = c;
      bad[i] ^= mask;
      EXPECT_FALSE(open_sealed(key, bad)) << "byte " << i << " mask " << int(mask);
    }
  }
  Bytes longer = c;
  longer.push_back(0);
  EXPECT_FALSE(open_sealed(key, longer));
}

// Buffers kept from call to call: a longer earlier content never leaks into a
// shorter result, and a failed open leaves nothing behind.
TEST(SealedContainer, ReusedBuffersHoldOnlyTheLastResult) {
  const auto key = test_key(6);
  const std::string long_text(5000, 'x'), short_text = "short";
  Bytes sealed, opened;
  seal_into(key, as_bytes(long_text), sealed);
  ASSERT_TRUE(open_sealed_into(key, sealed, opened));
  EXPECT_EQ(opened, Bytes(long_text.begin(), long_text.end()));
  // The same buffer shrinks from 5032 bytes to 37.
  seal_into(key, as_bytes(short_text), sealed);
  ASSERT_EQ(sealed.size(), short_text.size() + 32);
  ASSERT_TRUE(open_sealed_into(key, sealed, opened));
  EXPECT_EQ(opened, Bytes(short_text.begin(), short_text.end()));
  EXPECT_EQ(*open_sealed(key, sealed), opened);
  // The buffer still holds "short" from the last good open, so finding it empty below shows that
  // the failed call cleared it.
  sealed.back() ^= 1;
  EXPECT_FALSE(open_sealed_into(key, sealed, opened));
  EXPECT_TRUE(opened.empty());
}

// The format is checked against an independent implementation both ways.
TEST(SealedContainer, AgreesWithTheIndependentCheck) {
  vb::test::TempDir dir;
  const auto key = test_key(9);
  for (const std::string& text : {std::string(), std::string("x"), std::string(100000, '\x7f')}) {
    // The length is given explicitly because sealed bytes may contain zeros, which would end a C
    // string early.
    vb::test::write_text(dir.at("ours.vbcache"), std::string(reinterpret_cast<const char*>(seal(key, as_bytes(text)).data()), text.size() + 32));
    auto r = vb::test::python_check("open " + vb::test::hex(key) + " " + dir.at("ours.vbcache") + " " + dir.at("plain"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vb::test::read_text(dir.at("plain")), text);

    vb::test::write_text(dir.at("in"), text);
    r = vb::test::python_check("seal " + vb::test::hex(key) + " " + dir.at("in") + " " + dir.at("theirs.vbcache"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string theirs = vb::test::read_text(dir.at("theirs.vbcache"));
    auto plain = open_sealed(key, as_bytes(theirs));
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), text);
    EXPECT_FALSE(open_sealed(test_key(10), as_bytes(theirs)));
  }
}

}  // namespace
