/*
 * Checks which texts decode_offline_key accepts as a key: one exact base64 spelling of 32 bytes,
 * with white space allowed around it but not inside.
 */
#include "offline/offline_key.h"

#include <gtest/gtest.h>

using namespace vb;
using namespace vb::offline;

namespace {

TEST(OfflineKeyText, CanonicalBase64OfThirtyTwoBytesOnly) {
  // 32 bytes 0x00..0x1f in standard base64.
  const std::string good = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  OfflineKey expected;
  for (int i = 0; i < 32; ++i) expected[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::string text;
    bool accepted;
  };
  // 32 bytes give 43 characters and one "=". The 43rd character carries four bits of data and two
  // that must be zero: "8" is 111100 and passes, while "9" is 111101 and is refused although it
  // would decode to the same bytes.
  const Case cases[] = {
      {good, true},
      {"  " + good + "\n", true},
      {"\t" + good + "\r\n", true},
      {"\u3000" + good + "\u00a0", true},  // Unicode white space
      {"\v" + good + "\u0085\u2028", true},
      {"\f" + good + "\v", true},
      {good.substr(0, 43), false},          // padding missing
      {good.substr(0, 43) + "==", false},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", false},      // 31 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", false},      // 33 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", false},      // stray bits
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=x", false},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd Hh8=", false},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8-", false},      // URL-safe alphabet
      {"", false},
  };
  for (const auto& c : cases) {
    auto key = decode_offline_key(c.text);
    EXPECT_EQ(key.has_value(), c.accepted) << c.text;
    // Each accepted spelling must give the same 32 bytes, not just some key.
    if (key) EXPECT_EQ(*key, expected);
  }
}

}  // namespace
