// Cleaning and cutting of notification texts: lengths in characters, after
// the control characters are gone.
#include <gtest/gtest.h>

#include <string>

#include "common/notification_text.h"

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NotificationText, Sanitize) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\nb", "a\nb"},
      {"a\tb\rc\x1b" "d", "abcd"},
      {std::string("x\0y", 3), "xy"},
      {"\x7f" "a\xc2\x80\xc2\x85\xc2\x9f" "b\xc2\xa0", "ab\xc2\xa0"},  // U+007F..U+009F go, U+00A0 stays
      {"\x01\x02\x03", ""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::sanitize_notification_text(c.in), c.out) << c.in;
}

TEST(NotificationText, TruncateCountsCharacters) {
  const std::string e = "\xc3\xa9";  // one character, two bytes
  EXPECT_EQ(vb::truncate_chars(repeat(e, 120), 120), repeat(e, 120));
  EXPECT_EQ(vb::truncate_chars(repeat(e, 121), 120), repeat(e, 119) + "\u2026");
  EXPECT_EQ(vb::truncate_chars(repeat("a", 121), 120), repeat("a", 119) + "\u2026");
  // Measured after the removal: 400 letters with tabs among them fit.
  EXPECT_EQ(vb::truncate_chars(repeat("a\t", 400), 400), repeat("a", 400));
  EXPECT_EQ(vb::truncate_chars(repeat("\xf0\x9f\x98\x80", 5), 3), repeat("\xf0\x9f\x98\x80", 2) + "\u2026");
  EXPECT_EQ(vb::truncate_chars("\t\r\x1b", 120), "");
}

TEST(NotificationText, MarkupEscape) {
  EXPECT_EQ(vb::escape_body_markup("<b>Tom & Jerry</b>"), "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;");
  EXPECT_EQ(vb::escape_body_markup("plain \"text\" 'x'"), "plain \"text\" 'x'");
}

}  // namespace
