// Strict reading of the browser files: one wrong value refuses the file.
#include <limits>

#include "browser/browser_files.h"

namespace vb::browser {
namespace {

// Each reader answers false for a value it cannot take; a missing key
// leaves the target alone (its default) unless the key is required.
class Fields {
 public:
  explicit Fields(const json& obj) : obj_(obj) {}

  bool text(const char* key, std::string& out, bool required = false) {
    const json* v = find(key);
    if (!v) return !required;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  }
  bool flag(const char* key, bool& out) {
    const json* v = find(key);
    if (!v) return true;
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
  }
  // A non-negative value held as a signed number is taken as well. Negative numbers and
  // floating-point ones are refused, so 7.0 does not pass for 7.
  bool u64(const char* key, std::uint64_t& out, bool required = false) {
    const json* v = find(key);
    if (!v) return !required;
    if (v->is_number_unsigned()) {
      out = v->get<std::uint64_t>();
      return true;
    }
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
      out = static_cast<std::uint64_t>(v->get<std::int64_t>());
      return true;
    }
    return false;
  }
  bool u32(const char* key, std::uint32_t& out, bool required = false) {
    std::uint64_t wide = 0;
    // Absence is settled first: u64 answers true for a missing optional key and leaves `wide` at
    // 0, which would then overwrite the target's default.
    if (!find(key)) return !required;
    // A value past 32 bits is refused, not cut: 4294967296 would otherwise become 0.
    if (!u64(key, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(wide);
    return true;
  }
  bool i64(const char* key, std::int64_t& out, bool required = false) {
    const json* v = find(key);
    if (!v) return !required;
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // values. Read directly as signed, 9223372036854775808 would turn negative; here it exceeds
    // the maximum and is refused.
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(u);
      return true;
    }
    if (!v->is_number_integer()) return false;
    out = v->get<std::int64_t>();
    return true;
  }
  // Absent and null both read as "not set".
  bool maybe_flag(const char* key, std::optional<bool>& out) {
    const json* v = find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
  }
  bool maybe_text(const char* key, std::optional<std::string>& out) {
    const json* v = find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  }
  // The pointer leads into the parsed document and is good only as long as that stands unchanged.
  const json* find(const char* key) const {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }

 private:
  // Held by reference, so the document must outlive the reader. It has to be a JSON object; the
  // callers check that before they build one.
  const json& obj_;
};

Error unreadable() { return err("unreadable"); }

// On false the site may be half filled; parse_sites then drops it together with the whole map.
bool read_site(const json& j, Site& site) {
  if (!j.is_object()) return false;
  Fields f(j);
  if (!f.text("shields", site.shields) || !f.maybe_flag("fingerprinting", site.fingerprinting) ||
      !f.text("cookies", site.cookies) || !f.flag("scripts_blocked", site.scripts_blocked) ||
      !f.flag("http_ok", site.http_ok))
    return false;
  // A missing "perms" leaves the map as it was, but null is refused, unlike null for
  // "fingerprinting".
  if (const json* perms = f.find("perms")) {
    if (!perms->is_object()) return false;
    for (const auto& [kind, answer] : perms->items()) {
      if (!answer.is_string()) return false;
      site.perms[kind] = answer.get<std::string>();
    }
  }
  return true;
}

// Depth starts at 1 for the nodes of the top list and grows by one per folder, so
// kMaxBookmarkDepth is the deepest level accepted. It also bounds this recursion.
bool read_bookmark(const json& j, Bookmark& node, int depth) {
  if (!j.is_object() || depth > kMaxBookmarkDepth) return false;
  Fields f(j);
  if (!f.text("id", node.id, true) || !f.text("title", node.title, true) || !f.maybe_text("url", node.url))
    return false;
  const json* kids = f.find("children");
  // Absent or null leaves `children` unset, which marks a link. An empty array goes on to emplace
  // an empty vector, so an empty folder remains a folder after a save and a load.
  if (!kids || kids->is_null()) return true;
  if (!kids->is_array()) return false;
  node.children.emplace();
  node.children->reserve(kids->size());
  for (const auto& k : *kids) {
    Bookmark child;
    if (!read_bookmark(k, child, depth + 1)) return false;
    node.children->push_back(std::move(child));
  }
  return true;
}

// Only "total" may be missing; it then keeps its default. Nothing is read for is_private, since
// downloads_file_text leaves private downloads out.
bool read_download(const json& j, Download& d) {
  if (!j.is_object()) return false;
  Fields f(j);
  return f.text("id", d.id, true) && f.text("url", d.url, true) && f.text("path", d.path, true) &&
         f.text("name", d.name, true) && f.i64("started", d.started, true) && f.text("state", d.state, true) &&
         f.u64("bytes", d.bytes, true) && f.u64("total", d.total);
}

bool read_visit(const json& j, Visit& v) {
  if (!j.is_object()) return false;
  Fields f(j);
  return f.text("url", v.url, true) && f.text("title", v.title, true) && f.i64("last", v.last, true) &&
         f.u32("visits", v.visits, true);
}

// The strict parse of a file that holds at most `levels` of nesting.
Result<json> parse_file_json(std::string_view text, std::size_t levels) {
  // The scan runs before the parser, so text nested too deeply is refused before a document is
  // built from it.
  if (!json_nesting_within(text, levels)) return unreadable();
  return parse_json_strict(text);
}

// All or nothing: a single item that fails discards those already read. Each item starts from a
// default T, which is what its missing optional keys keep.
template <class T, class Read>
Result<std::vector<T>> read_list(std::string_view text, std::size_t levels, Read read) {
  auto doc = parse_file_json(text, levels);
  if (!doc || !doc->is_array()) return unreadable();
  std::vector<T> out;
  out.reserve(doc->size());
  for (const auto& item : *doc) {
    T value;
    if (!read(item, value)) return unreadable();
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace

// Counts open brackets outside strings in one pass without recursion. With `levels` 2, [[1]]
// passes and [[[ fails at the third bracket. It does not match bracket kinds or notice unclosed
// ones; a true answer says only that the depth holds, and the parser judges the rest.
bool json_nesting_within(std::string_view text, std::size_t levels) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The test comes after the increment, so exactly `levels` open brackets are still allowed.
      if (++depth > levels) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored; decrementing would wrap the unsigned count
      // and make the next test meaningless.
      --depth;
    }
  }
  return true;
}

Result<Settings> parse_settings(std::string_view text) {
  auto doc = parse_file_json(text, kSettingsNesting);
  if (!doc || !doc->is_object()) return unreadable();
  // Starts from the defaults, which missing keys keep. Keys not named below are never looked up,
  // so extra ones do not refuse the file.
  Settings s;
  Fields f(*doc);
  if (!f.text("search", s.search) || !f.flag("suggest", s.suggest) || !f.text("language", s.language) ||
      !f.flag("bookmarks_bar", s.bookmarks_bar) || !f.flag("https_upgrade", s.https_upgrade) ||
      !f.text("shields", s.shields) || !f.flag("fingerprinting", s.fingerprinting) ||
      !f.u64("stats_ads", s.stats_ads) || !f.u64("stats_trackers", s.stats_trackers) ||
      !f.u64("stats_bytes", s.stats_bytes) || !f.flag("open_at_login", s.open_at_login) ||
      !f.u64("lang_set_ms", s.lang_set_ms))
    return unreadable();
  return s;
}

Result<SiteMap> parse_sites(std::string_view text) {
  auto doc = parse_file_json(text, kSitesNesting);
  if (!doc || !doc->is_object()) return unreadable();
  SiteMap sites;
  for (const auto& [key, value] : doc->items()) {
    Site site;
    if (!read_site(value, site)) return unreadable();
    sites.emplace(key, std::move(site));
  }
  return sites;
}

Result<BookmarkTree> parse_bookmarks(std::string_view text) {
  // The 1 makes the nodes of the outer array the first level that read_bookmark counts.
  return read_list<Bookmark>(text, kBookmarksNesting,
                             [](const json& j, Bookmark& b) { return read_bookmark(j, b, 1); });
}

Result<std::vector<Download>> parse_downloads(std::string_view text) {
  return read_list<Download>(text, kListNesting, read_download);
}

Result<std::vector<Visit>> parse_history(std::string_view text) {
  return read_list<Visit>(text, kListNesting, read_visit);
}

}  // namespace vb::browser
