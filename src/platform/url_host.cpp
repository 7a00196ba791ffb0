// Host parsing: domains (lower-cased, IDNA to ASCII), IPv4 in all its legacy
// forms, IPv6 with compression, and the opaque hosts of non-special URLs.

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.h"
#include "platform/url_internal.h"

namespace vb::url::detail {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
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

// An IPv4 part in decimal, octal ("0" prefix) or hex ("0x" prefix). Values
// saturate above 2^32 so that long digit runs cannot overflow; any such
// value is refused by the caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (unsigned char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    value = value * std::uint64_t(radix) + std::uint64_t(digit);
    if (value > (std::uint64_t(1) << 40)) value = std::uint64_t(1) << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (unsigned char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t k) -> int { return k < n ? static_cast<unsigned char>(input[k]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (at(p) == -1 || !is_ascii_digit(at(p))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = std::uint16_t(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = std::uint16_t(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 0xF;
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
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

// Right-to-left scripts, where the bidirectional rule decides validity.
bool has_right_to_left(std::string_view label) {
  for (size_t i = 0; i < label.size(); ++i) {
    auto c = static_cast<unsigned char>(label[i]);
    // U+0590..U+08FF: lead bytes D6..DF and E0 A0..A3.
    if (c >= 0xD6 && c <= 0xDF) return true;
    if (c == 0xE0 && i + 1 < label.size() && static_cast<unsigned char>(label[i + 1]) <= 0xA3)
      return true;
    // U+FB1D..U+FDFF and U+FE70..U+FEFF.
    if (c == 0xEF && i + 1 < label.size()) {
      auto c1 = static_cast<unsigned char>(label[i + 1]);
      if ((c1 >= 0xAC && c1 <= 0xB7) || c1 == 0xB9 || c1 == 0xBB) return true;
    }
    // U+10800..U+10FFF and U+1E800..U+1EFFF.
    if (c == 0xF0 && i + 1 < label.size()) {
      auto c1 = static_cast<unsigned char>(label[i + 1]);
      if (c1 == 0x90 || c1 == 0x9E) {
        auto c2 = i + 2 < label.size() ? static_cast<unsigned char>(label[i + 2]) : 0;
        if (c2 >= 0xA0) return true;
      }
    }
  }
  return false;
}

// One label through libidn2's UTS #46 mapping (non-transitional, without the
// STD3 rules) and conversion to an A-label. libidn2 then judges the label by
// IDNA2008, which refuses symbols (emoji among them) that UTS #46 admits;
// such a label is mapped again without those checks, which gives the same
// answer as long as it holds no character that transitional processing
// treats differently and no right-to-left text (whose checks would be lost).
std::optional<std::string> idna_label_to_ascii(const std::string& label) {
  auto lookup = [&](int flags, std::string& result) {
    uint8_t* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &out, flags);
    if (rc == IDN2_OK) result.assign(reinterpret_cast<char*>(out));
    idn2_free(out);
    return rc;
  };
  std::string result;
  int rc = lookup(IDN2_NONTRANSITIONAL, result);
  if (rc == IDN2_DISALLOWED && !has_deviation_character(label) && !has_right_to_left(label))
    rc = lookup(IDN2_TRANSITIONAL, result);
  if (rc != IDN2_OK) return std::nullopt;
  for (char& c : result) c = ascii_lower(c);
  return result;
}

// Domain to ASCII without the strict rules: no hyphen checks, no STD3
// restrictions and no DNS length limits on plain ASCII labels.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // Mapping leaves ASCII as it is (bar case), so a forbidden ASCII code
  // point fails the domain whatever the labels hold; checked first because
  // libidn2 reads its input up to the first NUL.
  for (unsigned char c : domain)
    if (c < 0x80 && is_forbidden_domain_code_point(c)) return std::nullopt;
  std::string result;
  if (is_ascii(domain)) {
    // Plain ASCII with no A-labels only needs lower-casing.
    result.assign(domain);
    for (char& c : result) c = ascii_lower(c);
    bool has_ace = false;
    for (auto label : split(result, '.')) has_ace = has_ace || starts_with_ace_prefix(label);
    if (has_ace) {
      std::string mapped;
      bool first = true;
      for (auto label : split(result, '.')) {
        if (!first) mapped.push_back('.');
        first = false;
        if (!starts_with_ace_prefix(label)) {
          mapped.append(label);
          continue;
        }
        auto a = idna_label_to_ascii(std::string(label));
        if (!a) return std::nullopt;
        mapped += *a;
      }
      result = std::move(mapped);
    }
  } else {
    // The ideographic and full-width full stops separate labels too.
    std::string dotted;
    for (size_t i = 0; i < domain.size(); ++i) {
      std::string_view rest = domain.substr(i);
      if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
          rest.starts_with("\xEF\xBD\xA1")) {
        dotted.push_back('.');
        i += 2;
      } else {
        dotted.push_back(domain[i]);
      }
    }
    bool first = true;
    for (auto label : split(dotted, '.')) {
      if (!first) result.push_back('.');
      first = false;
      if (label.empty()) continue;
      if (is_ascii(label) && !starts_with_ace_prefix(label)) {
        for (char c : label) result.push_back(ascii_lower(c));
        continue;
      }
      std::string lowered(label);
      if (is_ascii(lowered))
        for (char& c : lowered) c = ascii_lower(c);
      auto a = idna_label_to_ascii(lowered);
      if (!a) return std::nullopt;
      result += *a;
    }
  }
  if (result.empty()) return std::nullopt;
  for (unsigned char c : result)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  return result;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    for (unsigned char c : input)
      if (is_forbidden_host_code_point(c)) return std::nullopt;
    std::string out;
    percent_encode_append(out, input, EncodeSet::kC0Control);
    return out;
  }
  if (input.empty()) return std::nullopt;
  std::string domain = to_well_formed_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace vb::url::detail
