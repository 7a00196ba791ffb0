#include "browser_import/safari_import.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "browser_import/db_copy.h"
#include "browser_import/import_files.h"
#include "browser_import/plist_shape.h"
#include "browser_import/sqlite_reader.h"

namespace vb::browser_import {
namespace fs = std::filesystem;

namespace {

// Safari counts seconds from 2001-01-01 UTC; this is that moment after 1970.
constexpr std::int64_t kAppleEpochMs = 978307200000;

constexpr const char* kSafariHistoryQuery =
    "SELECT i.url, IFNULL(v.title,''), i.visit_count, MAX(v.visit_time) FROM history_items i "
    "JOIN history_visits v ON v.history_item = i.id GROUP BY i.id ORDER BY 4 DESC LIMIT 20000";

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<std::string> string_of(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  // By pointer: the copying getter asserts that the text holds no NUL, which
  // a crafted file can break (the library aborts the program). What follows
  // a NUL is not kept by the library's reader either: the text ends there.
  std::uint64_t length = 0;
  const char* s = plist_get_string_ptr(node, &length);
  if (!s) return std::string();
  return std::string(s, ::strnlen(s, static_cast<std::size_t>(length)));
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
  // Looked at before the library reads it: the library recurses on what
  // it reads, and this file may come from anywhere.
  auto bytes = read_whole_file(library / "Bookmarks.plist", kMaxPlistBytes);
  plist_t root = nullptr;
  if (bytes && check_plist_shape(*bytes))
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
  if (!root) {
    data.note = kSafariBookmarksNote;
    return;
  }
  PlistPtr owner(root);
  if (auto st = walk_safari_bookmarks(root, data.bookmarks); !st)
    data.note = "Safari's bookmarks could not be imported: " + st.error() + ".";
}

void read_history(const fs::path& library, ImportData& data) {
  auto copy = copy_db_to_temp(library / "History.db");
  if (!copy) return;
  auto db = ReadOnlyDb::open(*copy);
  if (!db) return;
  std::vector<ImportedVisit> rows;
  auto st = db->for_each_row(kSafariHistoryQuery, [&](sqlite3_stmt* row) {
    if (auto v = safari_visit_row(row)) rows.push_back(std::move(*v));
  });
  if (st) data.history = std::move(rows);
}

}  // namespace

Status walk_safari_bookmarks(plist_t root, std::vector<ImportedBookmark>& out) {
  // Depth first in file order, with the open folders on a stack of our own:
  // a file nests as deep as its writer liked.
  struct Open {
    plist_t children;
    uint32_t next;
    uint32_t count;
    FolderPath folder;
  };
  std::vector<ImportedBookmark> found;
  std::vector<Open> open;
  auto visit = [&](plist_t node, const FolderPath& parent) -> Status {
    if (!node || plist_get_node_type(node) != PLIST_DICT) return {};
    auto type = dict_string(node, "WebBookmarkType");
    if (!type) return {};
    if (*type == "WebBookmarkTypeLeaf") {
      auto url = dict_string(node, "URLString");
      if (!url) return {};
      auto title = dict_string(plist_dict_get_item(node, "URIDictionary"), "title");
      if (!starts_with_http(*url)) return {};
      found.push_back({parent, title ? std::move(*title) : *url, std::move(*url)});
    } else if (*type == "WebBookmarkTypeList") {
      std::string name = dict_string(node, "Title").value_or("");
      if (name == "com.apple.ReadingList") return {};
      if (name == "BookmarksBar") name = "Bookmarks Bar";
      else if (name == "BookmarksMenu") name = "Bookmarks Menu";
      plist_t children = plist_dict_get_item(node, "Children");
      if (!children || plist_get_node_type(children) != PLIST_ARRAY) return {};
      if (open.size() == kMaxFolderDepth)
        return err("the bookmarks are nested more than " + std::to_string(kMaxFolderDepth) +
                   " folders deep");
      open.push_back({children, 0, plist_array_get_size(children),
                      parent.empty() ? FolderPath(name) : parent.child(name)});
    }
    return {};
  };
  if (auto st = visit(root, FolderPath()); !st) return st;
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.count) {
      open.pop_back();
      continue;
    }
    plist_t child = plist_array_get_item(top.children, top.next++);
    const FolderPath folder = top.folder;  // `top` moves when the stack grows
    if (auto st = visit(child, folder); !st) return st;
  }
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return {};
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
