#include <gtest/gtest.h>

#include "common/secure_storage.h"

namespace {

// These answers come before the secret store is reached, so they hold with
// no Secret Service at all.
TEST(SecureStorageArguments, KeyAndValueLimits) {
  struct Case {
    std::string key, value, expected;  // "" when accepted
  };
  const std::string key128(128, 'k'), value2048(2048, '~');
  const Case cases[] = {
      {std::string(129, 'k'), "v", "invalid key"},
      {"", "v", "invalid key"},
      {"a/b", "v", "invalid key"},
      {"a b", "v", "invalid key"},
      {"caf\xc3\xa9", "v", "invalid key"},
      {"k", std::string(2049, 'v'), "invalid value"},
      {"k", "", "invalid value"},
      {"k", "a b", "invalid value"},
      {"k", "a\tb", "invalid value"},
      {"k", "\x7f", "invalid value"},
      {"k", "caf\xc3\xa9", "invalid value"},
      {"bad key", "bad value", "invalid value"},  // the value is checked first
  };
  for (const auto& c : cases) {
    auto s = vb::secure_set(c.key, c.value);
    ASSERT_FALSE(s) << c.key << " / " << c.value;
    EXPECT_EQ(s.error(), c.expected) << c.key << " / " << c.value;
  }
  EXPECT_TRUE(vb::check_secret_key(key128));
  EXPECT_TRUE(vb::check_secret_key("Az09._:-"));
  EXPECT_TRUE(vb::check_secret_value(value2048));
  EXPECT_TRUE(vb::check_secret_value("!~"));
  EXPECT_EQ(vb::secure_get("a b").error(), "invalid key");
  EXPECT_EQ(vb::secure_delete(std::string(129, 'k')).error(), "invalid key");
}

}  // namespace
