// Percent-encoding, percent-decoding and application/x-www-form-urlencoded.

#include <string>

#include "platform/url.h"
#include "platform/url_internal.h"

namespace vb::url {
namespace detail {

// Bytes outside 0x20..0x7E are encoded for every set, which covers DEL and the bytes of multi-byte
// UTF-8. The path, userinfo, component and form cases each build on a smaller set by recursion, so
// a character added to kQuery also spreads to those four. '%' first appears in kComponent; the
// smaller sets leave it alone, so escapes already present in the input survive.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::kComponent:
      return in_encode_set(c, EncodeSet::kUserinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    case EncodeSet::kForm:
      // With this set only ASCII letters, digits and "*", "-", "." and "_" stay literal.
      return in_encode_set(c, EncodeSet::kComponent) || c == '!' || (c >= '\'' && c <= ')') ||
             c == '~';
  }
  return true;
}

// Appends to out without clearing it, so callers can build a string piece by piece. Bytes are
// encoded one at a time with upper-case digits: 0xE9 becomes "%E9".
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set,
                           bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    // Tested before the set, because kForm contains the space and would give "%20". It also
    // contains '+', so a literal plus comes out as "%2B" and stays distinct.
    if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else if (in_encode_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(char(c));
    }
  }
}

std::string to_well_formed_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    // Lengths and second-byte ranges of the well-formed sequences; anything
    // else is one maximal ill-formed subpart, replaced by one U+FFFD.
    size_t len = 0;
    // The second byte's range is narrowed to shut out overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4). Lead bytes that match no branch keep len at 0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    // Starting at 1 means the lead byte is consumed even when it is ill-formed, so the outer loop
    // advances.
    size_t k = 1;
    if (len != 0) {
      for (; k < len && i + k < n; ++k) {
        unsigned char b = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte is not counted in k and is read again as a possible lead: E2 82 41
        // gives one U+FFFD, then "A".
        if (b < l || b > h) break;
      }
    }
    if (len != 0 && k == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += k;
    }
  }
  return out;
}

}  // namespace detail

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the input, so a trailing "%4" is copied as it stands. Output is
    // not scanned again: "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && detail::is_ascii_hex(s[i + 1]) &&
        detail::is_ascii_hex(s[i + 2])) {
      out.push_back(char(detail::hex_value(s[i + 1]) * 16 + detail::hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view piece) {
    // Plus signs turn into spaces before the escapes are decoded; the other order would also turn
    // an escaped "%2B" into a space.
    std::string plus_free(piece);
    for (char& c : plus_free)
      if (c == '+') c = ' ';
    // Repair comes last because escapes can themselves produce ill-formed UTF-8.
    return detail::to_well_formed_utf8(percent_decode(plus_free));
  };
  size_t start = 0;
  // The bound is inclusive so that the piece after the last '&' is visited; start then becomes
  // size + 1 and ends the loop.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    // Empty pieces, as in "a&&b", add no pair, but a lone "=" adds one with an empty name and
    // value.
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A written pair contains at least its "=", so out is empty only before the first one, even if
    // names and values are empty.
    if (!out.empty()) out.push_back('&');
    detail::percent_encode_append(out, detail::to_well_formed_utf8(name), detail::EncodeSet::kForm,
                                  true);
    out.push_back('=');
    detail::percent_encode_append(out, detail::to_well_formed_utf8(value), detail::EncodeSet::kForm,
                                  true);
  }
  return out;
}

}  // namespace vb::url
