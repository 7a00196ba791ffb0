// Notification texts from pages (chat and mail messages of other people):
// the cleaned text is valid UTF-8 without control characters but the line
// feed, a cut keeps at most its number of characters, and the markup form
// holds no tag characters.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/notification_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const std::string_view text = vb::fuzz::as_text(data, size);
  const std::string clean = vb::sanitize_notification_text(text);
  if (!g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr))
    fail("invalid UTF-8 kept", clean);
  for (const char* p = clean.c_str(); p < clean.c_str() + clean.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)) fail("a control character kept", clean);
  }
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, vb::kNotificationTitleChars, vb::kNotificationBodyChars}) {
    const std::string cut = vb::truncate_chars(text, n);
    if (!g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr))
      fail("a cut that is not UTF-8", cut);
    if (static_cast<std::size_t>(g_utf8_strlen(cut.data(), static_cast<gssize>(cut.size()))) > n)
      fail("a cut longer than its limit", cut);
  }
  const std::string markup = vb::escape_body_markup(clean);
  if (markup.find_first_of("<>") != std::string::npos) fail("a tag character in the markup", markup);
  std::string back = markup;
  for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}}) {
    for (std::size_t at = back.find(entity); at != std::string::npos; at = back.find(entity, at + 1))
      back.replace(at, entity.size(), c);
  }
  for (std::size_t at = back.find("&amp;"); at != std::string::npos; at = back.find("&amp;", at + 1))
    back.replace(at, 5, "&");
  if (back != clean) fail("the markup does not read back", markup);
  return 0;
}
