// Domain to ASCII for URL hosts: UTS #46 processing, non-transitional, with
// neither the hyphen checks, the STD3 rules nor the DNS length limits.
//
// libidn2 supplies the UTS #46 mapping table but judges the mapped labels by
// IDNA2008, which is stricter in places. Where it refuses a label only for
// such a reason, the label is mapped again in a way that avoids the check:
//  - symbols IDNA2008 disallows (emoji and the like) are mapped with
//    libidn2's transitional processing, which skips the IDNA2008 checks;
//    labels holding the four characters transitional processing maps
//    differently (sharp s, final sigma, ZWJ, ZWNJ) are left refused;
//  - hyphens at the start, the end or in the third and fourth positions,
//    ASCII symbols outside the STD3 rules ("*", "=", "$" and the like) next
//    to non-ASCII text, and labels longer than 63 bytes, are handled by
//    mapping the label in pieces
//    that end before an ASCII character (no composition crosses such a
//    point) and encoding the joined result with our own Punycode.
// Neither is done for right-to-left labels, whose bidirectional checks
// libidn2 would then skip. What remains refused although UTS #46 admits it:
// such right-to-left labels, labels with both a symbol and one of the four
// characters, a non-ASCII run longer than a DNS label, and a combining mark
// right after a hyphen or symbol. libidn2 also checks the bidirectional rule
// label by label, not across the whole domain.

#include <idn2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_internal.h"

namespace vb::url::detail {
namespace {

// Punycode takes time quadratic in the label's length, so an
// internationalized label longer than this many bytes (sixteen times what
// DNS allows) is refused rather than let a hostile address stall the parse.
// A-labels get more room: that of the A-label of any accepted U-label, so
// that every serialized host parses again.
constexpr size_t kMaxIdnaLabelBytes = 1024;
constexpr size_t kMaxAceLabelBytes = 8 * kMaxIdnaLabelBytes;

// RFC 3492 parameters.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0xFFFFFFFFu;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (((kBase - kTMin + 1) * delta) / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) { return d < 26 ? char('a' + d) : char('0' + d - 26); }

std::optional<std::string> punycode_encode(const std::vector<std::uint32_t>& input) {
  std::string out;
  for (auto c : input)
    if (c < 0x80) out.push_back(char(c));
  const std::uint32_t b = std::uint32_t(out.size());
  std::uint32_t h = b;
  if (b > 0) out.push_back('-');
  std::uint32_t n = kInitialN, bias = kInitialBias;
  std::uint64_t delta = 0;
  while (h < input.size()) {
    std::uint32_t m = kMaxInt;
    for (auto c : input)
      if (c >= n && c < m) m = c;
    delta += std::uint64_t(m - n) * (h + 1);
    if (delta > kMaxInt) return std::nullopt;
    n = m;
    for (auto c : input) {
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = std::uint32_t(delta);
      for (std::uint32_t k = kBase;; k += kBase) {
        std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(std::uint32_t(delta), h + 1, h == b);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> punycode_decode(std::string_view input) {
  std::vector<std::uint32_t> out;
  size_t basic_end = input.rfind('-');
  size_t in = 0;
  if (basic_end != std::string_view::npos) {
    for (size_t k = 0; k < basic_end; ++k) {
      if (static_cast<unsigned char>(input[k]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(input[k]));
    }
    in = basic_end + 1;
  }
  std::uint32_t n = kInitialN, bias = kInitialBias;
  std::uint64_t i = 0;
  while (in < input.size()) {
    std::uint64_t old_i = i, w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      unsigned char c = static_cast<unsigned char>(input[in++]);
      std::uint32_t digit = is_ascii_digit(c) ? c - '0' + 26u
                            : is_ascii_alpha(c) ? std::uint32_t(ascii_lower(char(c)) - 'a')
                                                : kBase;
      if (digit >= kBase) return std::nullopt;
      i += digit * w;
      if (i > kMaxInt) return std::nullopt;
      std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      w *= kBase - t;
      if (w > kMaxInt) return std::nullopt;
    }
    std::uint32_t len = std::uint32_t(out.size()) + 1;
    bias = adapt(std::uint32_t(i - old_i), len, old_i == 0);
    n += std::uint32_t(i / len);
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    i %= len;
    out.insert(out.begin() + std::ptrdiff_t(i), n);
    ++i;
  }
  return out;
}

std::vector<std::uint32_t> utf8_to_code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool has_deviation_character(std::string_view label) {
  for (std::string_view d : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"})
    if (label.find(d) != std::string_view::npos) return true;
  return false;
}

bool has_right_to_left(std::string_view label) {
  for (auto cp : utf8_to_code_points(label)) {
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
        (cp >= 0xFE70 && cp <= 0xFEFE) || (cp >= 0x10800 && cp <= 0x10FFF) ||
        (cp >= 0x1E800 && cp <= 0x1EFFF))
      return true;
  }
  return false;
}

// libidn2's lookup of one label (non-transitional, STD3 rules off), falling
// back to transitional processing for symbols IDNA2008 disallows.
int idn2_label(const std::string& label, std::string& result) {
  auto lookup = [&](int flags) {
    uint8_t* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &out, flags);
    if (rc == IDN2_OK) result.assign(reinterpret_cast<char*>(out));
    idn2_free(out);
    return rc;
  };
  int rc = lookup(IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED && !has_deviation_character(label) && !has_right_to_left(label))
    rc = lookup(IDN2_TRANSITIONAL);
  return rc;
}

// The mapped code points of a piece of a label.
std::optional<std::vector<std::uint32_t>> map_piece(const std::string& piece) {
  std::string ascii;
  if (idn2_label(piece, ascii) != IDN2_OK) return std::nullopt;
  std::vector<std::uint32_t> out;
  bool first = true;
  for (auto part : split(ascii, '.')) {
    if (!first) out.push_back('.');
    first = false;
    if (starts_with_ace_prefix(part)) {
      auto decoded = punycode_decode(part.substr(4));
      if (!decoded) return std::nullopt;
      out.insert(out.end(), decoded->begin(), decoded->end());
    } else {
      for (char c : part) out.push_back(std::uint32_t(static_cast<unsigned char>(ascii_lower(c))));
    }
  }
  return out;
}

// A label mapped piece by piece: each piece is a run of non-ASCII code
// points with the ASCII letter or digit before it, so that a combining mark
// stays with its base; ASCII elsewhere maps to itself lower-cased.
std::optional<std::string> map_label_by_pieces(std::string_view label) {
  auto cps = utf8_to_code_points(label);
  std::vector<std::uint32_t> mapped;
  size_t i = 0;
  while (i < cps.size()) {
    bool ascii = cps[i] < 0x80;
    bool starts_piece = !ascii || (i + 1 < cps.size() && cps[i + 1] >= 0x80 &&
                                   (is_ascii_alpha(cps[i]) || is_ascii_digit(cps[i])));
    if (!starts_piece) {
      mapped.push_back(std::uint32_t(static_cast<unsigned char>(ascii_lower(char(cps[i])))));
      ++i;
      continue;
    }
    size_t j = ascii ? i + 1 : i;
    while (j < cps.size() && cps[j] >= 0x80) ++j;
    std::string piece;
    for (size_t k = i; k < j; ++k) append_utf8(piece, cps[k]);
    auto m = map_piece(piece);
    if (!m) return std::nullopt;
    mapped.insert(mapped.end(), m->begin(), m->end());
    i = j;
  }
  std::string out;
  bool all_ascii = true;
  for (auto cp : mapped) all_ascii = all_ascii && cp < 0x80;
  // A mapped label may not pose as an A-label.
  if (mapped.size() >= 4 && mapped[0] == 'x' && mapped[1] == 'n' && mapped[2] == '-' && mapped[3] == '-')
    return std::nullopt;
  if (all_ascii) {
    for (auto cp : mapped) out.push_back(char(cp));
    return out;
  }
  // Pieces mapping to a full stop have made more than one label.
  std::vector<std::vector<std::uint32_t>> labels(1);
  for (auto cp : mapped) {
    if (cp == '.') labels.emplace_back();
    else labels.back().push_back(cp);
  }
  bool first = true;
  for (const auto& l : labels) {
    if (!first) out.push_back('.');
    first = false;
    bool plain = true;
    for (auto cp : l) plain = plain && cp < 0x80;
    if (plain) {
      for (auto cp : l) out.push_back(char(cp));
      continue;
    }
    auto encoded = punycode_encode(l);
    if (!encoded) return std::nullopt;
    out += "xn--" + *encoded;
  }
  return out;
}

std::optional<std::string> label_to_ascii(const std::string& label) {
  std::string result;
  int rc = idn2_label(label, result);
  bool relaxed_rule = rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND ||
                      rc == IDN2_PUNYCODE_BIG_OUTPUT || rc == IDN2_TOO_BIG_LABEL ||
                      rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_ALABEL_ROUNDTRIP_FAILED;
  if (relaxed_rule && !is_ascii(label) && !has_right_to_left(label))
    return map_label_by_pieces(label);
  if (rc != IDN2_OK) return std::nullopt;
  for (char& c : result) c = ascii_lower(c);
  return result;
}

// An A-label is accepted when it decodes to a non-ASCII label that is its
// own mapping, i.e. converting the decoded label gives the same code points
// back. The label itself is kept as written: an encoding that is valid but
// not the shortest ("xn---s8h", an empty basic part before its delimiter)
// stands for the same label.
std::optional<std::string> ace_label_to_ascii(const std::string& label) {
  auto decoded = punycode_decode(std::string_view(label).substr(4));
  if (!decoded || decoded->empty()) return std::nullopt;
  std::string unicode;
  bool all_ascii = true;
  for (auto cp : *decoded) {
    all_ascii = all_ascii && cp < 0x80;
    append_utf8(unicode, cp);
  }
  if (all_ascii) return std::nullopt;
  auto again = label_to_ascii(unicode);
  auto canonical = punycode_encode(*decoded);
  if (!again || !canonical || *again != "xn--" + *canonical) return std::nullopt;
  return label;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // Mapping leaves ASCII as it is (bar case), so a forbidden ASCII code
  // point fails the domain whatever the labels hold; checked first because
  // libidn2 reads its input up to the first NUL.
  for (unsigned char c : domain)
    if (c < 0x80 && is_forbidden_domain_code_point(c)) return std::nullopt;
  // The ideographic and full-width full stops separate labels too.
  std::string dotted;
  for (size_t i = 0; i < domain.size(); ++i) {
    std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
      dotted.push_back('.');
      i += 2;
    } else {
      dotted.push_back(ascii_lower(domain[i]));
    }
  }
  std::string result;
  bool first = true;
  for (auto label : split(dotted, '.')) {
    if (!first) result.push_back('.');
    first = false;
    // Plain ASCII labels need nothing more than lower-casing.
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      result.append(label);
      continue;
    }
    if (label.size() > (is_ascii(label) ? kMaxAceLabelBytes : kMaxIdnaLabelBytes)) return std::nullopt;
    auto a = starts_with_ace_prefix(label) ? ace_label_to_ascii(std::string(label))
                                           : label_to_ascii(std::string(label));
    if (!a) return std::nullopt;
    result += *a;
  }
  if (result.empty()) return std::nullopt;
  for (unsigned char c : result)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  return result;
}

}  // namespace vb::url::detail
