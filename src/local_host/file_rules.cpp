/*
 * Stateless helpers for file entries: they judge a document by its first bytes, name its type from
 * its file name, and produce the timestamps and digests that go with it.
 */
#include "local_host/file_rules.h"

#include <glib.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "platform/gobj.h"

namespace vb::local_host {
namespace {

constexpr std::string_view kZip = "PK\x03\x04";
constexpr std::string_view kOle2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's method).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so a leap day falls at the end of its year. Day 0 of 1970 becomes
  // 719468: era 4, year 369 of it, day 306 of that year, which comes out as 1 January.
  z += 719468;
  // Division rounds toward zero, so a negative day is shifted first to land in the era below.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; each run of five from there has 153 days.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before.
  if (m <= 2) ++y;
}

}  // namespace

bool is_ole2(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == kOle2; }

bool is_office_file(std::string_view bytes) {
  return bytes.empty() || (bytes.size() >= 4 && bytes.substr(0, 4) == kZip) || is_ole2(bytes);
}

std::string iso8601_ms(std::uint64_t ms) {
  const std::uint64_t days = ms / 86400000;
  // 90061001 ms is one day and 3661001 ms, written as 1970-01-02T01:01:01.001Z.
  const std::uint64_t in_day = ms % 86400000;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(static_cast<std::int64_t>(days), y, m, d);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(y), m, d,
                static_cast<unsigned>(in_day / 3600000), static_cast<unsigned>(in_day / 60000 % 60),
                static_cast<unsigned>(in_day / 1000 % 60), static_cast<unsigned>(in_day % 1000));
  return out;
}

std::uint64_t now_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string sha256_hex(std::string_view bytes) {
  GStr hex(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                       bytes.size()));
  // GLib returns null when it cannot compute the digest; that becomes an empty string.
  return hex ? std::string(hex.get()) : std::string();
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Volatile keeps the compiler from cutting the loop short once a difference is known.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.tar.GZ" gives "gz", and "name." gives an empty extension.
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool is_conversion_target(std::string_view to) {
  static constexpr std::array<std::string_view, 8> kTargets = {"docx", "xlsx", "pptx", "pdf",
                                                                "odt",  "ods",  "odp",  "txt"};
  // An exact match: "PDF" is refused.
  for (auto t : kTargets)
    if (t == to) return true;
  return false;
}

}  // namespace vb::local_host
