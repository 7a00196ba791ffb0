/*
 * Cleans, shortens and escapes notification text. Shortening counts the cleaned text, so dropped
 * characters do not use up the limit. Escaping is a step of its own and lengthens the text, so
 * doing it after the cut keeps entities whole.
 */
#include "common/notification_text.h"

#include <glib.h>

#include "platform/gobj.h"

namespace vb {
namespace {

bool dropped(gunichar c) { return (c < 0x20 && c != 0x0A) || (c >= 0x7F && c <= 0x9F); }

void append_char(std::string& out, gunichar c) {
  char buf[6];
  const int n = g_unichar_to_utf8(c, buf);
  // g_unichar_to_utf8 writes no terminating null, so the returned length bounds the append.
  out.append(buf, static_cast<std::size_t>(n));
}

// Valid UTF-8 (bad bytes become U+FFFD) as code points.
template <class F>
void for_each_char(std::string_view text, F f) {
  // U+0000 is dropped anyway; taking it out first keeps the C strings below
  // whole.
  std::string bytes;
  bytes.reserve(text.size());
  for (char c : text)
    if (c != '\0') bytes += c;
  GStr valid(g_utf8_make_valid(bytes.c_str(), static_cast<gssize>(bytes.size())));
  for (const char* p = valid.get(); *p; p = g_utf8_next_char(p)) f(g_utf8_get_char(p));
}

}  // namespace

std::string sanitize_notification_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](gunichar c) {
    if (!dropped(c)) append_char(out, c);
  });
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  const std::string clean = sanitize_notification_text(text);
  const auto count = static_cast<std::size_t>(g_utf8_strlen(clean.c_str(), static_cast<gssize>(clean.size())));
  if (count <= n) return clean;
  if (n == 0) return {};
  // One place is left for the ellipsis: with n = 5, "message" becomes "mess…". The offset counts
  // characters, so none is split, and n = 0 has returned above because n - 1 would wrap.
  const char* end = g_utf8_offset_to_pointer(clean.c_str(), static_cast<glong>(n - 1));
  std::string out(clean.c_str(), static_cast<std::size_t>(end - clean.c_str()));
  out += "\u2026";
  return out;
}

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vb
