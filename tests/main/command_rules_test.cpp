// The window-free decisions of the application commands.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main/app_command_rules.h"

namespace {

using namespace std::chrono_literals;

// Surrounding white space is trimmed, Unicode spaces included, while inner hyphens and spaces stay
// as typed. What remains needs 6 to 15 ASCII numerals and must also fit a byte limit: the two
// hyphenated rows hold 13 and 12 numerals, both within range, yet the 25-byte one is refused and
// the 23-byte one passes.
TEST(CommandRules, LumoDisplay) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  98-4123-5567  ", "98-4123-5567"},
      {"\t123 456\n", "123 456"},
      {"\u00a098-4123-5567\u3000", "98-4123-5567"},  // no-break and ideographic spaces
      {"\u00a0\u00a0", std::nullopt},
      {"123456", "123456"},
      {"12345", std::nullopt},                     // five numerals
      {"+98-4123-5567", std::nullopt},             // plus sign
      {"1234567890123456", std::nullopt},          // sixteen numerals
      {"123456789012345", "123456789012345"},      // fifteen
      {"1-2-3-4-5-6-7-8-9-0-1-2-3", std::nullopt},  // 25 bytes
      {"1-2-3-4-5-6-7-8-9-0-1-2", "1-2-3-4-5-6-7-8-9-0-1-2"},
      {"   ", std::nullopt},
      {"12a456", std::nullopt},
      {"١٢٣٤٥٦", std::nullopt},  // numerals of another script
  };
  for (const auto& [display, want] : cases) EXPECT_EQ(vb::accept_lumo_display(display), want) << display;
}

TEST(CommandRules, LumoRequestAgeCountsWholeSeconds) {
  EXPECT_TRUE(vb::lumo_request_fresh(0s));
  // 14999 ms counts as 14 whole seconds and is still fresh; the limit of 15 is itself already too
  // old.
  EXPECT_TRUE(vb::lumo_request_fresh(14999ms));
  EXPECT_FALSE(vb::lumo_request_fresh(15s));
  EXPECT_FALSE(vb::lumo_request_fresh(40s));
}

// A mail tag must be "mail" alone or go on with a hyphen, so "mailbox" gives no route. The text
// after "chat:" becomes a path segment, which is why an empty one, ".." and one with a slash are
// refused. Prefixes are case-sensitive.
TEST(CommandRules, NotificationClickRoute) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"mail", "/next/mail"},
      {"mail-42", "/next/mail"},
      {"mailbox", std::nullopt},
      {"chat:room-7", "/next/chat/room-7"},
      {"chat:", std::nullopt},
      {"chat:..", std::nullopt},
      {"chat:a/b", std::nullopt},
      {"Chat:room", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(vb::notify_fallback_route(tag), want) << tag.value_or("(none)");
  // Both texts must be blank for the notification to count as blank; one visible character in
  // either is enough to keep it.
  EXPECT_TRUE(vb::notification_blank("  ", "\n\t"));
  EXPECT_FALSE(vb::notification_blank("", "x"));
  EXPECT_TRUE(vb::notification_blank("\u00a0", "\u2003\u3000"));
  EXPECT_FALSE(vb::notification_blank("\u00a0", "\u00e9"));
}

TEST(CommandRules, BrowserAddressKeptOnlyWhenHttps) {
  EXPECT_EQ(vb::kept_browser_url(std::string("https://example.org/")), "https://example.org/");
  EXPECT_EQ(vb::kept_browser_url(std::string("http://example.org/")), std::nullopt);
  EXPECT_EQ(vb::kept_browser_url(std::string("https:/")), std::nullopt);
  EXPECT_EQ(vb::kept_browser_url(std::string("https://")), "https://");
  EXPECT_EQ(vb::kept_browser_url(std::nullopt), std::nullopt);
  // The literal prefix is 14 bytes long, so this address has exactly 4096 bytes and is refused,
  // while the next one, with 4095, is the longest kept.
  EXPECT_EQ(vb::kept_browser_url("https://e.org/" + std::string(4096 - 14, 'a')), std::nullopt);
  EXPECT_TRUE(vb::kept_browser_url("https://e.org/" + std::string(4095 - 14, 'a')));
}

TEST(CommandRules, OpenInMainPaths) {
  EXPECT_EQ(vb::open_in_main_route("/next/mail"), "/next/mail");
  EXPECT_EQ(vb::open_in_main_route("/next"), std::nullopt);
  // The slash after "/next" is required; with nothing behind it the route becomes home, whereas
  // "/next" alone gives none.
  EXPECT_EQ(vb::open_in_main_route("/next/"), "/next/home");
  EXPECT_EQ(vb::open_in_main_route("/home"), std::nullopt);
  EXPECT_EQ(vb::open_in_main_route("/next/../admin"), std::nullopt);
  EXPECT_EQ(vb::open_in_main_route("/next//evil.example"), std::nullopt);
}

TEST(CommandRules, BadgeCountsStopAt99999) {
  EXPECT_EQ(vb::clamp_badge(250000), 99999u);
  EXPECT_EQ(vb::clamp_badge(99999), 99999u);
  EXPECT_EQ(vb::clamp_badge(7), 7u);
}

}  // namespace
