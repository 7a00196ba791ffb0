#pragma once
// The interface language as the service and the language cookie know it:
// which codes count, reading the cookie's value, the user's preferences on
// the service (read and written with one short request each) and which side
// wins when the two differ. Display-free; the requests block their caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/cookie_rules.h"
#include "common/http_client.h"

namespace vb::browser {

inline constexpr std::string_view kLangCookieName = "velbra.lang";
inline constexpr std::uint32_t kLangCookieDays = 365;
inline constexpr std::string_view kPrefsPath = "/v1/me/prefs";
inline constexpr std::chrono::milliseconds kPrefsLimit{10000};

// Exactly "en", "ne" and "hi".
bool is_supported_lang(std::string_view code);

// The value of the first "velbra.lang" cookie with the double quotes at both
// ends removed; nothing without such a cookie.
std::optional<std::string> lang_cookie_value(const std::vector<CookiePair>& cookies);

// What the service's preferences say of the language. A member of the wrong
// type counts as missing: no code, time 0.
struct RemoteLang {
  bool is_object = false;
  std::string code;
  std::uint64_t set_ms = 0;
};
RemoteLang read_remote_lang(const nlohmann::json& answer);
// The service's answer body as JSON; null when it is not JSON.
nlohmann::json parse_remote_prefs(std::string_view body);

enum class LangSyncStep {
  nothing,
  apply_remote,  // the service's choice is newer: take it, with its time
  push_local,    // ours is newer: tell the service
};
LangSyncStep decide_lang_sync(const RemoteLang& remote, std::uint64_t local_set_ms);

// GET {origin}/v1/me/prefs with the cookie header; null on a failed send, a
// status outside 200-299 or a body that is not JSON.
nlohmann::json fetch_remote_lang(HttpClient& client, const std::string& origin, const std::string& cookie,
                                 std::chrono::milliseconds limit = kPrefsLimit);
// PUT {"lang": code} to the same address; the outcome is not looked at.
void push_remote_lang(HttpClient& client, const std::string& origin, const std::string& cookie,
                      const std::string& code, std::chrono::milliseconds limit = kPrefsLimit);

}  // namespace vb::browser
