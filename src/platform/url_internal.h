#pragma once
// Pieces shared by the URL parser's translation units; not for other modules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::url::detail {

// The percent-encode sets, each a superset of the one before it except
// kSpecialQuery (kQuery plus the apostrophe).
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kComponent, kForm };

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends bytes, percent-encoding those in the set (upper-case hex). Bytes of
// multi-byte UTF-8 sequences are always encoded, as every set includes them.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set,
                           bool space_as_plus = false);

// Replaces every ill-formed UTF-8 sequence with U+FFFD, as a decoder would,
// so that later stages only ever see scalar values.
std::string to_well_formed_utf8(std::string_view s);

// The host parser: the serialized host ("example.com", "1.2.3.4", "[::1]",
// an opaque host) or nothing on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Forbidden in a domain: the forbidden host code points, C0 controls, "%"
// and DEL.
bool is_forbidden_domain_code_point(unsigned char c);

// Domain to ASCII, not strict: lower-cased, mapped and converted to
// A-labels, or nothing on failure. The input is well-formed UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The pieces between separators, empty ones included ("a..b" gives three).
inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace vb::url::detail
