#include "browser_import/safari_import.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "browser_import/db_copy.h"
#include "browser_import/import_files.h"
#include "browser_import/sqlite_reader.h"

namespace vb::browser_import {
namespace fs = std::filesystem;

namespace {

// Safari counts seconds from 2001-01-01 UTC; this is that moment after 1970.
constexpr std::int64_t kAppleEpochMs = 978307200000;

constexpr const char* kHistoryQuery =
    "SELECT i.url, IFNULL(v.title,''), i.visit_count, MAX(v.visit_time) FROM history_items i "
    "JOIN history_visits v ON v.history_item = i.id GROUP BY i.id ORDER BY 4 DESC LIMIT 20000";

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<std::string> string_of(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* s = nullptr;
  plist_get_string_val(node, &s);
  if (!s) return std::string();
  std::string out(s);
  std::free(s);
  return out;
}

std::optional<std::string> dict_string(plist_t dict, const char* key) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
  return string_of(plist_dict_get_item(dict, key));
}

std::int64_t saturating_ms(double seconds) {
  double ms = seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (ms >= 9223372036854775808.0) return kMax;
  if (ms <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(ms);
}

void read_bookmarks(const fs::path& library, ImportData& data) {
  auto bytes = read_whole_file(library / "Bookmarks.plist");
  plist_t root = nullptr;
  if (bytes && bytes->size() <= std::numeric_limits<std::uint32_t>::max())
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
  if (!root) {
    data.note = kSafariBookmarksNote;
    return;
  }
  PlistPtr owner(root);
  walk_safari_bookmarks(root, "", data.bookmarks);
}

void read_history(const fs::path& library, ImportData& data) {
  auto copy = copy_db_to_temp(library / "History.db");
  if (!copy) return;
  auto db = ReadOnlyDb::open(*copy);
  if (!db) return;
  std::vector<ImportedVisit> rows;
  auto st = db->for_each_row(kHistoryQuery, [&](sqlite3_stmt* row) {
    if (auto v = safari_visit_row(row)) rows.push_back(std::move(*v));
  });
  if (st) data.history = std::move(rows);
}

}  // namespace

void walk_safari_bookmarks(plist_t node, const std::string& parent,
                           std::vector<ImportedBookmark>& out) {
  if (!node || plist_get_node_type(node) != PLIST_DICT) return;
  auto type = dict_string(node, "WebBookmarkType");
  if (!type) return;
  if (*type == "WebBookmarkTypeLeaf") {
    auto url = dict_string(node, "URLString");
    if (!url) return;
    auto title = dict_string(plist_dict_get_item(node, "URIDictionary"), "title");
    if (!starts_with_http(*url)) return;
    out.push_back({parent, title ? std::move(*title) : *url, std::move(*url)});
  } else if (*type == "WebBookmarkTypeList") {
    std::string name = dict_string(node, "Title").value_or("");
    if (name == "com.apple.ReadingList") return;
    if (name == "BookmarksBar") name = "Bookmarks Bar";
    else if (name == "BookmarksMenu") name = "Bookmarks Menu";
    std::string folder = parent.empty() ? name : parent + "/" + name;
    plist_t children = plist_dict_get_item(node, "Children");
    if (!children || plist_get_node_type(children) != PLIST_ARRAY) return;
    uint32_t n = plist_array_get_size(children);
    for (uint32_t i = 0; i < n; ++i)
      walk_safari_bookmarks(plist_array_get_item(children, i), folder, out);
  }
}

std::optional<ImportedVisit> safari_visit_row(sqlite3_stmt* row) {
  auto url = column_text(row, 0);
  auto title = column_text(row, 1);
  auto visits = column_int(row, 2);
  auto time = column_real(row, 3);
  if (!url || !title || !visits || !time) return std::nullopt;
  std::int64_t ms = saturating_ms(*time);
  // Saturate the shift too: a time near the end of the range must not wrap.
  std::int64_t last = ms > std::numeric_limits<std::int64_t>::max() - kAppleEpochMs
                          ? std::numeric_limits<std::int64_t>::max()
                          : ms + kAppleEpochMs;
  return ImportedVisit{std::move(*url), std::move(*title),
                       static_cast<std::int32_t>(static_cast<std::uint32_t>(*visits)), last};
}

ImportData import_safari(const fs::path& home) {
  ImportData data;
  data.kind = "safari";
  fs::path library = home / "Library" / "Safari";
  read_bookmarks(library, data);
  read_history(library, data);
  return data;
}

}  // namespace vb::browser_import
