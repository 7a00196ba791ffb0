// Which language codes count, the cookie's value, and which side wins when
// the service's preferences and ours differ.
#include "browser/lang_prefs.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vb::browser::LangSyncStep;

// The match is on the whole string and nothing is normalised first: "EN", "ne " with its space and
// "hi-IN" all fail. Quotes fail too, so a raw cookie value has to lose its quotes before it is
// checked here.
TEST(LangPrefs, OnlyTheThreeCodesAreSupported) {
  for (const char* code : {"en", "ne", "hi"}) EXPECT_TRUE(vb::browser::is_supported_lang(code)) << code;
  for (const char* code : {"", "EN", "fr", "ne ", "\"ne\"", "nep", "e", "hi-IN"})
    EXPECT_FALSE(vb::browser::is_supported_lang(code)) << code;
}

// The value comes back unchecked: "fr" is returned although it is unsupported, so the caller still
// needs is_supported_lang. An empty cookie gives an empty string, while nullopt means that no
// cookie has this exact, case-sensitive name. Quotes go from both ends, however many there are,
// but one inside the value stays.
TEST(LangPrefs, CookieValueIsTheFirstLanguageCookieWithoutItsQuotes) {
  struct Case {
    std::vector<vb::CookiePair> cookies;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"qor_session", "abc"}}, std::nullopt},
      {{{"qor_session", "abc"}, {"velbra.lang", "\"ne\""}}, "ne"},
      {{{"velbra.lang", "hi"}, {"velbra.lang", "ne"}}, "hi"},
      {{{"velbra.lang", "\"\"en\"\""}}, "en"},
      {{{"velbra.lang", "\"fr\""}}, "fr"},
      {{{"velbra.lang", "n\"e"}}, "n\"e"},
      {{{"velbra.lang", ""}}, ""},
      {{{"Velbra.lang", "ne"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::browser::lang_cookie_value(c.cookies), c.value);
}

// Both directions need a strictly newer time, so equal times (2000 and 2000) do nothing. In the
// last case the time is the largest 64-bit value: read as signed it would be negative, count as 0,
// and our choice of time 1 would be pushed instead.
TEST(LangPrefs, TheNewerChoiceWins) {
  struct Case {
    json answer;
    std::uint64_t local_ms;
    LangSyncStep step;
    std::string code;  // the remote code read
    std::uint64_t remote_ms;
  };
  const Case cases[] = {
      {{{"lang", "ne"}, {"lang_set_ms", 2000}}, 1000, LangSyncStep::apply_remote, "ne", 2000},
      {{{"lang", "ne"}, {"lang_set_ms", 2000}}, 3000, LangSyncStep::push_local, "ne", 2000},
      {{{"lang", "ne"}, {"lang_set_ms", 2000}}, 2000, LangSyncStep::nothing, "ne", 2000},
      // Missing or negative times count as 0: any choice of ours is pushed.
      {{{"lang", "hi"}}, 5, LangSyncStep::push_local, "hi", 0},
      {{{"lang", "hi"}, {"lang_set_ms", -4}}, 5, LangSyncStep::push_local, "hi", 0},
      {{{"lang", "hi"}, {"lang_set_ms", -4}}, 0, LangSyncStep::nothing, "hi", 0},
      {{{"lang", "hi"}, {"lang_set_ms", 1.5}}, 1, LangSyncStep::push_local, "hi", 0},
      {{{"lang", "hi"}, {"lang_set_ms", "9"}}, 1, LangSyncStep::push_local, "hi", 0},
      // A newer unsupported or missing code is not taken, and ours is not newer.
      {{{"lang", "fr"}, {"lang_set_ms", 9}}, 1, LangSyncStep::nothing, "fr", 9},
      {{{"lang", 7}, {"lang_set_ms", 9}}, 1, LangSyncStep::nothing, "", 9},
      {{{"lang_set_ms", 9}}, 10, LangSyncStep::push_local, "", 9},
      {json::object(), 0, LangSyncStep::nothing, "", 0},
      // No object, no step, however old our choice.
      {nullptr, 5, LangSyncStep::nothing, "", 0},
      {json::array({"ne"}), 5, LangSyncStep::nothing, "", 0},
      {"ne", 5, LangSyncStep::nothing, "", 0},
      {{{"lang", "en"}, {"lang_set_ms", 18446744073709551615u}}, 1, LangSyncStep::apply_remote, "en",
       18446744073709551615u},
  };
  for (const auto& c : cases) {
    const auto remote = vb::browser::read_remote_lang(c.answer);
    // Being an object is recorded separately because code and time cannot show it: null reads as
    // "" and 0, just like an empty object, and with a local time of 5 those alone would mean
    // push_local.
    EXPECT_EQ(remote.is_object, c.answer.is_object()) << c.answer;
    EXPECT_EQ(remote.code, c.code) << c.answer;
    EXPECT_EQ(remote.set_ms, c.remote_ms) << c.answer;
    EXPECT_EQ(vb::browser::decide_lang_sync(remote, c.local_ms), c.step) << c.answer << " local " << c.local_ms;
  }
}

}  // namespace
