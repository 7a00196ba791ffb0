/*
 * Turns the browser's records into the text of its files. Settings, sites, bookmarks and downloads
 * become ordered JSON, whose keys keep the order of assignment, and are printed through dump_json;
 * the history skips that step and is written straight into a string. The key names must agree with
 * those the readers in browser_file_reading.cpp look up, because a missing required key refuses a
 * whole file. Session windows are written with a number `n`, by which sort_session_windows later
 * orders them.
 */
#include "browser/browser_files.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vb::browser {

ordered_json settings_to_json(const Settings& s) {
  ordered_json j = ordered_json::object();
  j["search"] = s.search;
  j["suggest"] = s.suggest;
  j["language"] = s.language;
  j["bookmarks_bar"] = s.bookmarks_bar;
  j["https_upgrade"] = s.https_upgrade;
  j["shields"] = s.shields;
  j["fingerprinting"] = s.fingerprinting;
  j["stats_ads"] = s.stats_ads;
  j["stats_trackers"] = s.stats_trackers;
  j["stats_bytes"] = s.stats_bytes;
  j["open_at_login"] = s.open_at_login;
  j["lang_set_ms"] = s.lang_set_ms;
  return j;
}

ordered_json site_to_json(const Site& s) {
  ordered_json j = ordered_json::object();
  j["shields"] = s.shields;
  // An unset choice is written as null, which the reader takes as "not set"; false would read back
  // as a choice made.
  j["fingerprinting"] = s.fingerprinting ? ordered_json(*s.fingerprinting) : ordered_json(nullptr);
  j["cookies"] = s.cookies;
  j["scripts_blocked"] = s.scripts_blocked;
  j["http_ok"] = s.http_ok;
  ordered_json perms = ordered_json::object();
  for (const auto& [kind, answer] : s.perms) perms[kind] = answer;
  j["perms"] = std::move(perms);
  return j;
}

ordered_json bookmark_to_json(const Bookmark& b) {
  ordered_json j = ordered_json::object();
  j["id"] = b.id;
  j["title"] = b.title;
  // Url and children are written only when present. An empty folder still gets an empty array,
  // which is what tells it from a link on reading.
  if (b.url) j["url"] = *b.url;
  if (b.children) {
    ordered_json kids = ordered_json::array();
    for (const auto& child : *b.children) kids.push_back(bookmark_to_json(child));
    j["children"] = std::move(kids);
  }
  return j;
}

ordered_json download_to_json(const Download& d) {
  ordered_json j = ordered_json::object();
  j["id"] = d.id;
  j["url"] = d.url;
  j["path"] = d.path;
  j["name"] = d.name;
  j["started"] = d.started;
  j["state"] = d.state;
  j["bytes"] = d.bytes;
  j["total"] = d.total;
  return j;
}

ordered_json visit_to_json(const Visit& v) {
  ordered_json j = ordered_json::object();
  j["url"] = v.url;
  j["title"] = v.title;
  j["last"] = v.last;
  j["visits"] = v.visits;
  return j;
}

std::string settings_file_text(const Settings& s) { return dump_json(settings_to_json(s), 2); }

std::string sites_file_text(const SiteMap& sites) {
  ordered_json j = ordered_json::object();
  for (const auto& [key, site] : sites) j[key] = site_to_json(site);
  return dump_json(j, 2);
}

std::string bookmarks_file_text(const BookmarkTree& tree) {
  ordered_json j = ordered_json::array();
  for (const auto& node : tree) j.push_back(bookmark_to_json(node));
  return dump_json(j, 2);
}

std::string downloads_file_text(const std::vector<Download>& downloads) {
  ordered_json j = ordered_json::array();
  for (const auto& d : downloads) {
    if (!d.is_private) j.push_back(download_to_json(d));
  }
  return dump_json(j, 2);
}

namespace {

// The history is the one large file, written every few seconds while the
// user browses: it is built straight into one buffer of about its final
// size, in the same form the JSON library gives.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
// Multiplying kOnes by a byte repeats it in all eight positions; kHighs picks the top bit of each.
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The copy allows any alignment, but eight readable bytes must follow `p`. Byte order does not
// matter, since the callers ask only whether some byte matches.
std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any of eight bytes needs more than a copy: a control character,
// '"', '\\', or a byte of a multi-byte sequence (looked at one by one).
bool word_needs_care(std::uint64_t w) {
  // A zero byte minus 1 gives 0xff, whose top bit survives the mask. The xor below turns each byte
  // sought into zero. A borrow can mark the next byte wrongly, but only after a real match, so the
  // yes or no stays right.
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // Same idea with 0x20: 0x1f wraps to 0xff and is marked, while 'A' (0x41) gives 0x21 and is not.
  // Bytes from 0x80 up are masked out here and caught by `w & kHighs`.
  const std::uint64_t control = (w - 0x20 * kOnes) & ~w & kHighs;
  return (control | zero_byte(w ^ ('"' * kOnes)) | zero_byte(w ^ ('\\' * kOnes)) | (w & kHighs)) != 0;
}

// Whole words first, then the remainder: 19 bytes take two words and three single bytes.
bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (load_word(s.data() + i) & kHighs) return false;
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

void append_json_string(std::string& out, std::string_view s) {
  // ASCII is valid UTF-8 by definition, so only other strings pay for the validation. GLib also
  // refuses a NUL byte when given a length, so a non-ASCII string with one takes the library's way
  // too.
  if (!is_ascii(s) && !g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    out += dump_json(json(std::string(s)));  // the library's replacement of bad bytes
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    // Most of a URL or a title copies as it is: skip it eight bytes at a time.
    if (i + 8 <= s.size() && !word_needs_care(load_word(s.data() + i))) {
      // Only `i` moves; `run` stays behind, so the skipped bytes are still waiting to be copied.
      i += 8;
      continue;
    }
    // Goes through at most eight bytes singly, then returns to the word test. Multi-byte sequences
    // end up here and stay in the run unchanged.
    const std::size_t end = std::min(i + 8, s.size());
    for (; i < end; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      // Pending bytes must go out before the escape. For ab"c, "ab" is copied at i = 2, then the
      // escaped quote, and `run` becomes 3; the append after the loop adds "c".
      out.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <class N>
void append_number(std::string& out, N n) {
  // The longest 64-bit integer takes 20 characters, so the conversion cannot run out of room. It
  // writes no terminator, hence the append up to r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

std::string history_file_json(const std::vector<Visit>& history) {
  std::string out;
  history_file_json(history, out);
  return out;
}

void history_file_json(const std::vector<Visit>& history, std::string& out) {
  std::size_t size = 2;
  // The 80 covers about 40 bytes of keys, quotes and punctuation plus at most 30 digits and sign.
  // Escapes can make a string longer than counted, which costs a regrowth, not correctness.
  for (const auto& v : history) size += v.url.size() + v.title.size() + 80;
  // Clearing drops the old text but keeps the capacity, so a caller that passes the same string
  // again reuses its buffer.
  out.clear();
  out.reserve(size);
  out += '[';
  for (const auto& v : history) {
    // Before the first visit the text is just "[", so a length above 1 means a comma is due.
    if (out.size() > 1) out += ',';
    out += "{\"url\":";
    append_json_string(out, v.url);
    out += ",\"title\":";
    append_json_string(out, v.title);
    out += ",\"last\":";
    append_number(out, v.last);
    out += ",\"visits\":";
    append_number(out, v.visits);
    out += '}';
  }
  out += ']';
}

std::optional<std::string> session_file_text(const std::map<std::string, BrowserWindow>& windows,
                                             std::uint64_t saved_ms) {
  json list = json::array();
  for (const auto& [label, w] : windows) {
    if (w.is_private || w.tabs.empty()) continue;
    json tabs = json::array();
    std::size_t active = 0;
    for (const auto& t : w.tabs) {
      if (t.url.starts_with("file:")) continue;
      // The index counts kept tabs only: tabs.size() before the push is this tab's place in the
      // list. With a file: tab, then b, then an active c, b is 0 and c is 1. If the active tab is
      // itself left out, the index stays 0.
      if (w.active && *w.active == t.id) active = tabs.size();
      tabs.push_back(json{{"pinned", t.pinned}, {"url", t.url}});
    }
    list.push_back(json{{"active", active}, {"n", w.n}, {"tabs", std::move(tabs)}});
  }
  // No value tells the caller that there is no window to save, as when all are private.
  if (list.empty()) return std::nullopt;
  return dump_json(json{{"saved", saved_ms}, {"windows", std::move(list)}}, 2);
}

// Windows without a usable `n` count as 0 and come first; the stable sort keeps equal ones in
// their order. Numbers 3, none, 1 come out as none, 1, 3.
void sort_session_windows(std::vector<json>& windows) {
  auto key = [](const json& w) -> std::uint64_t {
    if (!w.is_object()) return 0;
    auto it = w.find("n");
    if (it == w.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto n = it->get<std::int64_t>();
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
  };
  std::stable_sort(windows.begin(), windows.end(), [&](const json& a, const json& b) { return key(a) < key(b); });
}

}  // namespace vb::browser
