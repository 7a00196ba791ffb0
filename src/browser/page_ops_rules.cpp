/*
 * Decides which internal page may run which operation, then reads or changes the browser's records
 * for it and shapes the answers as JSON. Arguments arrive as loose JSON: a member that is missing,
 * of the wrong type or out of range is mostly ignored or given a default, not reported. Changes
 * follow one pattern: edit the record under its own lock, let the lock go, then pass a save
 * function to save_in_order. The functions that take a tree, a Settings or a SiteMap directly do
 * no locking or saving, which is left to their wrappers such as change_bookmarks and
 * update_settings_record.
 */
#include "browser/page_ops_rules.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "browser/bookmark_tree.h"
#include "browser/browser_files.h"
#include "browser/browser_lists.h"
#include "browser/browser_store.h"
#include "browser/tab_rules.h"

namespace vb::browser {
namespace {

// One bit per page. The bit position must equal the page's index in internal_pages(), because
// page_bit shifts by that index. kEvery covers the six low bits, so a seventh page needs a wider
// mask as well as a new bit.
enum PageBit : unsigned {
  kNewtab = 1u << 0,
  kHistory = 1u << 1,
  kBookmarks = 1u << 2,
  kDownloads = 1u << 3,
  kSettings = 1u << 4,
  kSource = 1u << 5,
  kEvery = 0x3f,
};

struct OpRow {
  std::string_view op;
  unsigned pages;
};

// The one list of permissions: page_may_call refuses an operation that has no row here, and
// page_ops takes its names from the same rows.
constexpr OpRow kOpTable[] = {
    {"settings", kEvery},
    {"open", kEvery},
    {"bookmarks", kEvery},
    {"downloads", kEvery},
    {"newtab", kNewtab},
    {"top_sites", kNewtab},
    {"history", kNewtab | kHistory},
    {"set_lang", kNewtab | kSettings},
    {"history_clear", kHistory},
    {"history_delete", kHistory},
    {"bookmark_add", kBookmarks},
    {"bookmark_edit", kBookmarks},
    {"bookmark_move", kBookmarks},
    {"bookmark_remove", kBookmarks},
    {"download_open", kDownloads},
    {"download_reveal", kDownloads},
    {"download_remove", kDownloads},
    {"download_retry", kDownloads},
    {"set", kSettings},
    {"sites", kSettings},
    {"site_set", kSettings},
    {"clear_data", kSettings},
    {"import_sources", kSettings},
    {"import", kSettings},
    {"set_default_browser", kSettings},
    {"source", kSource},
};

// "bookmarks" is at index 2, so it gives 1 << 2 = 4, which is kBookmarks. An unknown page gives no
// bit at all instead of 0.
std::optional<unsigned> page_bit(std::string_view page) {
  const auto& pages = internal_pages();
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (pages[i] == page) return 1u << i;
  return std::nullopt;
}

// A non-negative JSON integer member.
std::optional<std::uint64_t> natural_member(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  // The parser keeps 5 as unsigned, while a value built from a signed integer is stored as signed,
  // so both forms are accepted. Negative numbers, floats such as 5.0 and strings count as absent.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Folds ASCII letters only, byte by byte and without the locale, so multi-byte UTF-8 characters
// pass through unchanged and must match exactly.
std::string lower_query(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text holds the lower-case query in any ASCII case; no copy,
// since the search walks up to 20,000 entries per keystroke.
bool contains_folded(std::string_view text, std::string_view q) {
  // Also keeps the unsigned subtraction below from wrapping around. The query must not be empty,
  // since q[0] is read next; history_search tests for that before it calls.
  if (q.size() > text.size()) return false;
  const char first = q[0];
  // The last start at which the whole query still fits: a 10-byte text and a 3-byte query give 7,
  // so text[i + k] stays inside the text.
  const std::size_t last = text.size() - q.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (fold_ascii(text[i]) != first) continue;
    std::size_t k = 1;
    while (k < q.size() && fold_ascii(text[i + k]) == q[k]) ++k;
    if (k == q.size()) return true;
  }
  return false;
}

json visit_json(const Visit& v) {
  return json{{"last", v.last}, {"title", v.title}, {"url", v.url}, {"visits", v.visits}};
}

// The two root folders, which bookmark_move and bookmark_remove refuse to touch.
bool is_fixed_folder(std::string_view id) { return id == "bar" || id == "other"; }

}  // namespace

// The order is part of the contract with PageBit: swapping two names here would hand each page the
// other's permissions.
const std::vector<std::string_view>& internal_pages() {
  static const std::vector<std::string_view> pages = {"newtab",    "history",  "bookmarks",
                                                       "downloads", "settings", "source"};
  return pages;
}

const std::vector<std::string_view>& page_ops() {
  // Built once on first use. The views point at string literals in kOpTable, so they stay valid
  // for the whole run.
  static const std::vector<std::string_view> ops = [] {
    std::vector<std::string_view> out;
    for (const auto& row : kOpTable) out.push_back(row.op);
    return out;
  }();
  return ops;
}

// Denies by default: an unknown page or operation gives false. For example "history" (bit 2)
// against the row kNewtab | kHistory (3) gives 3 & 2, not zero, so the call is allowed.
bool page_may_call(std::string_view page, std::string_view op) {
  const auto bit = page_bit(page);
  if (!bit) return false;
  for (const auto& row : kOpTable)
    if (row.op == op) return (row.pages & *bit) != 0;
  return false;
}

// The label only shows that the caller is a tab; the page name comes from the address. Both
// failures give the same error, so the caller can't tell which check refused it.
Result<std::string> page_of_caller(std::string_view label, std::string_view address) {
  if (label.size() <= 4 || !label.starts_with("btab-")) return err("forbidden");
  auto page = internal_page_name(address);
  if (!page) return err("forbidden");
  return *page;
}

// Copies recursively from the insertion-ordered JSON type into the default one, whose objects are
// sorted maps. Array order is kept, since it carries meaning.
json sorted_json(const ordered_json& j) {
  switch (j.type()) {
    case ordered_json::value_t::object: {
      json out = json::object();
      for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = sorted_json(it.value());
      return out;
    }
    case ordered_json::value_t::array: {
      json out = json::array();
      for (const auto& e : j) out.push_back(sorted_json(e));
      return out;
    }
    case ordered_json::value_t::string: return j.get<std::string>();
    case ordered_json::value_t::boolean: return j.get<bool>();
    // Signed and unsigned integers are copied through their own types, so large unsigned values
    // don't turn negative.
    case ordered_json::value_t::number_integer: return j.get<std::int64_t>();
    case ordered_json::value_t::number_unsigned: return j.get<std::uint64_t>();
    case ordered_json::value_t::number_float: return j.get<double>();
    // Null ends up here, as do the kinds plain JSON text can't express, such as binary.
    default: return nullptr;
  }
}

json settings_json(const Settings& s) { return sorted_json(settings_to_json(s)); }

// The list state and the default-browser flag are passed in by the caller; the settings are read
// here.
json settings_answer(Browser& b, bool is_private, const std::string& lists, bool default_browser) {
  return json{{"default_browser", default_browser},
              {"lists", lists},
              {"platform", "linux"},
              {"private", is_private},
              {"settings", settings_json(current_settings(b))}};
}

json sites_answer(Browser& b) {
  return with_lock(b.sites, [](SiteMap& sites) {
    json out = json::object();
    for (const auto& [key, site] : sites) out[key] = sorted_json(site_to_json(site));
    return out;
  });
}

// Missing, negative or non-integer limits give 200, 5000 is cut to 2000, and 0 stays 0, which
// history_search answers with an empty array.
std::size_t history_limit(const json& args) {
  const auto n = natural_member(args, "limit");
  if (!n) return kDefaultHistoryLimit;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*n, kMaxHistoryLimit));
}

json history_search(Browser& b, const json& args) {
  const std::string q = lower_query(arg_text(args, "q"));
  const std::size_t limit = history_limit(args);
  json out = json::array();
  if (limit == 0) return out;
  std::vector<Visit> kept;
  with_lock(b.history, [&](History& h) {
    // Walks from the back of the list, where the newest visits are, and stops as soon as enough
    // are kept, so a short limit with a common query reads few entries.
    for (auto it = h.visits.rbegin(); it != h.visits.rend() && kept.size() < limit; ++it)
      if (q.empty() || contains_folded(it->url, q) || contains_folded(it->title, q)) kept.push_back(*it);
  });
  // Built after the lock is let go, so a recorded visit never waits for it.
  for (const auto& v : kept) out.push_back(visit_json(v));
  return out;
}

// Without a usable "since" the value stays 0, the same one clear_lists passes to clear the
// history.
void history_clear(Browser& b, const json& args) {
  std::int64_t since = 0;
  if (args.is_object()) {
    auto it = args.find("since");
    if (it != args.end()) {
      // The value is capped before the cast, because a larger unsigned number would become
      // negative and so mean a much earlier time. The float branch clamps to 9.0e18, just inside
      // the 64-bit range, since casting a double beyond it is undefined.
      if (it->is_number_unsigned()) since = static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
      else if (it->is_number_integer()) since = it->get<std::int64_t>();
      else if (it->is_number_float()) since = static_cast<std::int64_t>(std::clamp(it->get<double>(), -9.0e18, 9.0e18));
    }
  }
  erase_history_since(b, since);
  save_in_order(b, save_history);
}

void history_delete(Browser& b, const json& args) { erase_history_url(b, arg_text(args, "url")); }

// Adds up the visits per site in one pass over the history, then ranks the sites. The title and
// the scheme come from the first entry of the site in the list, not from its most visited page.
json top_sites(Browser& b) {
  struct Top {
    std::string site, url, title;
    std::int64_t count = 0;
  };
  std::vector<Top> tops;
  with_lock(b.history, [&](History& h) {
    // Maps a site to its position in tops. Positions stay valid when the vector grows, where
    // pointers or references would not.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& v : h.visits) {
      std::string site = site_of_url(v.url);
      if (site.empty()) continue;
      // The site is passed as an lvalue, so the map copies it and the move into Top below still
      // has the text. A new site starts at 0 and gets its count from the shared line after it.
      auto [it, fresh] = index.try_emplace(site, tops.size());
      if (fresh) tops.push_back(Top{std::move(site), v.url, v.title, 0});
      tops[it->second].count += v.visits;
    }
  });
  // The stable sort keeps sites with equal counts in the order they were first seen, so tiles
  // don't swap places between calls.
  std::stable_sort(tops.begin(), tops.end(), [](const Top& a, const Top& c) { return a.count > c.count; });
  json out = json::array();
  for (std::size_t i = 0; i < tops.size() && i < kTopSites; ++i) {
    // The link goes to the site's root and not to the recorded page. Plain http is kept for a site
    // first seen that way; everything else gets https.
    const std::string scheme = tops[i].url.starts_with("http://") ? "http://" : "https://";
    out.push_back(json{{"site", tops[i].site}, {"title", tops[i].title}, {"url", scheme + tops[i].site + "/"}});
  }
  return out;
}

json bookmarks_answer(Browser& b) {
  return with_lock(b.bookmarks, [](BookmarkTree& tree) {
    json out = json::array();
    for (const auto& node : tree) out.push_back(sorted_json(bookmark_to_json(node)));
    return out;
  });
}

// No folder means the bar. An empty address makes a folder, which is marked by having a child list
// and no address; a bookmark is the reverse.
TreeChange bookmark_add(BookmarkTree& tree, const json& args) {
  std::string folder = arg_text(args, "folder");
  if (folder.empty()) folder = "bar";
  auto* children = folder_children(tree, folder);
  if (!children) return {false, "no folder"};
  const std::string title = arg_text(args, "title"), address = arg_text(args, "url");
  if (address.empty()) {
    children->push_back(Bookmark{new_bookmark_id(), title.empty() ? "New folder" : title, std::nullopt,
                                 std::vector<Bookmark>{}});
  } else if (address.starts_with("http")) {
    children->push_back(Bookmark{new_bookmark_id(), title.empty() ? address : title, address, std::nullopt});
  }
  return {true, std::nullopt};
}

TreeChange bookmark_edit(BookmarkTree& tree, const json& args) {
  edit_bookmark(tree, arg_text(args, "id"), arg_text(args, "title"), arg_text(args, "url"));
  return {true, std::nullopt};
}

// Takes the node out first and then looks up the target. A folder moved into one of its own
// subfolders therefore no longer finds the target, which left with it, and goes to "other" instead
// of forming a loop.
TreeChange bookmark_move(BookmarkTree& tree, const json& args) {
  const std::string id = arg_text(args, "id"), folder = arg_text(args, "folder");
  // A folder can't be its own target, and the two roots stay put; the empty result means nothing
  // is saved.
  if (is_fixed_folder(id) || id == folder) return {};
  const auto index = natural_member(args, "index");
  if (auto node = remove_bookmark_by_id(tree, id)) {
    if (auto* children = folder_children(tree, folder)) {
      // The index counts positions after the removal: moving A to 2 in [A, B, C] leaves [B, C] and
      // gives [B, C, A]. An index equal to the size appends, and a larger or missing one does too.
      if (index && *index <= children->size())
        children->insert(children->begin() + static_cast<std::ptrdiff_t>(*index), std::move(*node));
      else
        children->push_back(std::move(*node));
    } else if (auto* other = folder_children(tree, "other")) {
      other->push_back(std::move(*node));
    }
  }
  return {true, std::nullopt};
}

TreeChange bookmark_remove(BookmarkTree& tree, const json& args) {
  const std::string id = arg_text(args, "id");
  if (is_fixed_folder(id)) return {};
  remove_bookmark_by_id(tree, id);
  return {true, std::nullopt};
}

// Picks the function by name, runs it under the bookmark lock and saves once the lock is released.
// A name outside the four returns unchanged and without an error.
TreeChange change_bookmarks(Browser& b, std::string_view op, const json& args) {
  TreeChange (*change)(BookmarkTree&, const json&) = op == "bookmark_add"    ? bookmark_add
                                                     : op == "bookmark_edit" ? bookmark_edit
                                                     : op == "bookmark_move" ? bookmark_move
                                                     : op == "bookmark_remove" ? bookmark_remove
                                                                               : nullptr;
  if (!change) return {};
  TreeChange r = with_lock(b.bookmarks, [&](BookmarkTree& tree) { return change(tree, args); });
  if (r.changed) save_in_order(b, save_bookmarks);
  return r;
}

json downloads_answer(Browser& b) {
  return with_lock(b.downloads, [](std::vector<Download>& list) {
    json out = json::array();
    for (const auto& d : list) out.push_back(sorted_json(download_to_json(d)));
    return out;
  });
}

// Returns a copy, so the caller can use it without the lock; the record in the list may change or
// go in the meantime.
std::optional<Download> find_download(Browser& b, const std::string& id) {
  return with_lock(b.downloads, [&](std::vector<Download>& list) -> std::optional<Download> {
    for (const auto& d : list)
      if (d.id == id) return d;
    return std::nullopt;
  });
}

// Saves even when no record had this id.
void remove_download_record(Browser& b, const std::string& id) {
  with_lock(b.downloads, [&](std::vector<Download>& list) { remove_download(list, id); });
  save_in_order(b, save_downloads);
}

bool may_retry(const Download& d) { return d.state == "failed" && d.url.starts_with("http"); }

// "all" runs both blocks, and any other word does nothing here.
void clear_lists(Browser& b, std::string_view what) {
  if (what == "history" || what == "all") {
    erase_history_since(b, 0);
    save_in_order(b, save_history);
  }
  if (what == "downloads" || what == "all") {
    with_lock(b.downloads, [](std::vector<Download>& list) { keep_active_downloads(list); });
    save_in_order(b, save_downloads);
  }
}

// Works only on the given Settings, so it can run under a lock or on a plain value. Each member is
// checked by itself: one bad value is skipped and the rest still apply.
SettingsOutcome apply_settings_changes(Settings& s, const json& args, std::uint64_t now) {
  SettingsOutcome out;
  if (!args.is_object()) return out;
  // Returns the value only if it is in the accepted list, so an unknown choice never reaches the
  // settings file.
  auto text = [&](const char* key, std::initializer_list<std::string_view> accepted) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const auto& v = it->get_ref<const std::string&>();
    for (auto a : accepted)
      if (v == a) return v;
    return std::nullopt;
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  if (auto v = text("search", {"velbora", "google", "bing", "duckduckgo"})) s.search = *v;
  // Sending the current language again is no change: the time stamp stays and the caller gets no
  // language to hand on.
  if (auto v = text("language", {"en", "ne", "hi"}); v && *v != s.language) {
    s.language = *v;
    s.lang_set_ms = now;
    out.language = *v;
  }
  if (auto v = text("shields", {"off", "standard", "aggressive"})) s.shields = *v;
  if (auto v = flag("suggest")) s.suggest = *v;
  if (auto v = flag("bookmarks_bar")) s.bookmarks_bar = *v;
  if (auto v = flag("https_upgrade")) s.https_upgrade = *v;
  if (auto v = flag("fingerprinting")) s.fingerprinting = *v;
  if (auto v = flag("open_at_login")) {
    s.open_at_login = *v;
    // Turning it off is stored above, but the outcome then reads false, the same as when the
    // member was not sent.
    out.enable_login = *v;
  }
  // Comparing the optional with true makes a missing member and an explicit false both leave the
  // counters alone.
  if (flag("reset_stats") == true) {
    s.stats_ads = 0;
    s.stats_trackers = 0;
  }
  return out;
}

SettingsOutcome update_settings_record(Browser& b, const json& args) {
  // The clock is read before the lock is taken, which keeps the locked part short.
  const std::uint64_t now = b.clock_ms();
  auto out = with_lock(b.settings, [&](Settings& s) { return apply_settings_changes(s, args, now); });
  save_in_order(b, save_browser_settings);
  return out;
}

// Returns no key when the site name is missing or longer than 253 bytes, and update_site_record
// then skips the save.
std::optional<std::string> apply_site_changes(SiteMap& sites, const json& args) {
  if (!args.is_object()) return std::nullopt;
  const std::string key = arg_text(args, "site");
  if (key.empty() || key.size() > kMaxSiteKey) return std::nullopt;
  Site& site = sites[key];
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto flag = [&](const char* name) -> std::optional<bool> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  // An empty string is accepted here, unlike in the browser settings, so a site's own shields
  // value can be emptied again.
  if (auto v = text("shields"); v && (v->empty() || *v == "off" || *v == "standard" || *v == "aggressive"))
    site.shields = *v;
  if (auto v = flag("fingerprinting")) site.fingerprinting = *v;
  if (auto v = text("cookies"); v && (*v == "all" || *v == "thirdparty")) site.cookies = *v;
  if (auto v = flag("scripts_blocked")) site.scripts_blocked = *v;
  static const std::set<std::string> kPerms = {"camera", "display", "microphone", "geolocation", "notifications"};
  if (auto perm = text("perm"); perm && kPerms.count(*perm)) {
    const auto value = text("value");
    // A missing, non-string or empty value removes the stored decision for this permission. A word
    // other than "allow" or "deny" leaves the earlier decision as it was.
    if (!value || value->empty()) site.perms.erase(*perm);
    else if (*value == "allow" || *value == "deny") site.perms[*perm] = *value;
  }
  return key;
}

std::optional<std::string> update_site_record(Browser& b, const json& args) {
  auto key = with_lock(b.sites, [&](SiteMap& sites) { return apply_site_changes(sites, args); });
  if (key) save_in_order(b, save_sites);
  return key;
}

// The two fetches are judged separately, so a failed one gives null for its part and the page
// still gets the other along with its settings.
json newtab_answer(bool is_private, const Settings& s, const Result<json>& hero, const Result<json>& today,
                   std::string_view service_origin) {
  json hero_out = nullptr;
  if (hero) {
    // All five members are present from the start, so the page can read them without testing
    // whether they exist; a reply that is not an object leaves them null.
    hero_out = json{{"artist", nullptr}, {"license", nullptr}, {"page", nullptr}, {"src", nullptr}, {"title", nullptr}};
    if (hero->is_object()) {
      for (const char* key : {"title", "artist", "license", "page"})
        if (auto it = hero->find(key); it != hero->end()) hero_out[key] = *it;
      // The service sends the picture's path relative to itself, so its origin is put in front.
      // The other members are copied with whatever type they have.
      if (auto it = hero->find("src"); it != hero->end() && it->is_string())
        hero_out["src"] = std::string(service_origin) + it->get<std::string>();
    }
  }
  json today_out = nullptr;
  if (today && today->is_object()) {
    // Just the first pick is passed on; an empty or missing list leaves null.
    if (auto it = today->find("picks"); it != today->end() && it->is_array() && !it->empty()) today_out = (*it)[0];
  }
  return json{{"hero", hero_out}, {"private", is_private}, {"settings", settings_json(s)}, {"today", today_out}};
}

// Copies valid sequences whole and moves on by at least one byte per round, so it ends on any
// input. The result can be longer than the input, as one bad byte becomes three.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, so they count as bad lead bytes, as do stray
    // continuation bytes and anything above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The narrowed range for the second byte rules out overlong forms after 0xE0 and 0xF0,
      // surrogates after 0xED, and values above U+10FFFF after 0xF4.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A bad lead byte, or the longest valid start of a sequence, becomes
    // one replacement character.
    std::size_t good = 1;
    if (len) {
      // Counts how many bytes fit the sequence. For E2 82 41 it stops at 2, so those two become
      // one replacement and 41 is read afresh as "A". For ED A0 80 it stays at 1, and each of the
      // three bytes is replaced.
      while (good < len && i + good < n) {
        const unsigned char t = s[i + good];
        if (t < (good == 1 ? lo : 0x80) || t > (good == 1 ? hi : 0xBF)) break;
        ++good;
      }
    }
    if (len && good == len) out.append(in.substr(i, len));
    else out.append("\xEF\xBF\xBD");
    i += good;
  }
  return out;
}

void save_in_order(Browser& b, void (*save)(Browser&)) {
  // Saves run on pool threads that may outlive main(): never destroyed.
  static auto* order = new std::mutex;
  // Held during the whole write. The mutex is not recursive, so a save function must not call
  // save_in_order itself.
  std::lock_guard lock(*order);
  save(b);
}

}  // namespace vb::browser
