/*
 * Turns the raw bytes of an HTTP request head into a Request and answers questions about it. A
 * caller collects bytes until head_end finds the closing empty line, then hands the head and any
 * surplus to parse_request; header_value, is_chunked and content_length read the result. Malformed
 * parts do not fail the parse: they are kept, skipped or read as a default. The functions keep no
 * state between calls.
 */
#include "local_host/http_request.h"

#include <limits>

#include "common/encoding.h"

namespace vb::local_host {
namespace {

// ASCII only and independent of the locale, so bytes above 127 compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key given twice keeps its last value: "a=1&a=2" leaves a as "2". Only the first "=" splits, so
// "a=b=c" gives "b=c", and a piece without one gets an empty value. Splitting comes before
// decoding, so an encoded "%26" stays inside its value.
void parse_query(std::string_view query, std::map<std::string, std::string>& out) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string key = url_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : url_decode(piece.substr(eq + 1));
    out.insert_or_assign(std::move(key), std::move(value));
  }
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::size_t> head_end(std::string_view buffer) {
  const std::size_t at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // The four matched bytes belong to the head: a match at 14 gives 18, where the body starts.
  return at + 4;
}

std::string url_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Repaired only after the whole text is decoded, since one character may span several escapes:
  // "%C3%A9" is two bytes that are valid only together.
  return utf8_lossy(bytes);
}

std::optional<Request> parse_request(std::string head, std::string body_prefix) {
  // The views in lines and target point into this copy, so it has to live until the fields are
  // filled; head itself stays raw for r.head.
  const std::string text = utf8_lossy(head);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t at = rest.find("\r\n");
    lines.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  if (lines.empty()) return std::nullopt;

  Request r;
  const std::string_view first = lines[0];
  const std::size_t blank = first.find(' ');
  r.method = std::string(first.substr(0, blank));
  // From "GET /a?x=1 HTTP/1.1" come the method GET, the path "/a" and the query x=1. A first line
  // without a blank is all method, with "/" as the path.
  std::string_view target = "/";
  if (blank != std::string_view::npos) {
    target = first.substr(blank + 1);
    target = target.substr(0, target.find(' '));
  }
  const std::size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) parse_query(target.substr(q + 1), r.query);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(std::string(trim(lines[i].substr(0, colon))),
                           std::string(trim(lines[i].substr(colon + 1))));
  }
  r.head = std::move(head);
  r.body_prefix = std::move(body_prefix);
  return r;
}

std::optional<std::string> header_value(const Request& request, std::string_view name) {
  for (const auto& [n, v] : request.headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

bool is_chunked(const Request& request) {
  const auto te = header_value(request, "transfer-encoding");
  if (!te) return false;
  std::string low;
  for (char c : *te) low += lower(c);
  return low.find("chunked") != std::string::npos;
}

std::uint64_t content_length(const Request& request) {
  const auto value = header_value(request, "content-length");
  if (!value) return 0;
  std::string_view digits = *value;
  // One leading plus is accepted, so "+12" is 12; a sign alone, a minus or any other non-digit
  // makes the whole value 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // A number too large for 64 bits is still a declared length beyond every
    // limit; saturate instead of wrapping round to a small one.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::numeric_limits<std::uint64_t>::max();
    n = n * 10 + d;
  }
  return n;
}

}  // namespace vb::local_host
