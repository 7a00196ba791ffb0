// What reaches the interface language from outside: the service's
// preferences answer and the language cookie's value. Never a crash; the
// service's choice is taken only when it is a supported code and newer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browser/lang_prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vb::browser;
  std::uint64_t local_ms = 0;
  if (size >= sizeof local_ms) {
    std::memcpy(&local_ms, data, sizeof local_ms);
    data += sizeof local_ms;
    size -= sizeof local_ms;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const RemoteLang remote = read_remote_lang(parse_remote_prefs(text));
  const LangSyncStep step = decide_lang_sync(remote, local_ms);
  if (step == LangSyncStep::apply_remote && (!is_supported_lang(remote.code) || remote.set_ms <= local_ms))
    __builtin_trap();
  if (step == LangSyncStep::push_local && (!remote.is_object || remote.set_ms >= local_ms)) __builtin_trap();

  // The same bytes as a cookie value, after another cookie.
  const std::vector<vb::CookiePair> cookies = {{"qor_session", "x"}, {std::string(kLangCookieName), std::string(text)}};
  auto value = lang_cookie_value(cookies);
  if (!value || value->size() > text.size()) __builtin_trap();
  if (!value->empty() && (value->front() == '"' || value->back() == '"')) __builtin_trap();
  return 0;
}
