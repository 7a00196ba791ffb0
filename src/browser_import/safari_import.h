#pragma once
// Safari's bookmarks ("Bookmarks.plist", binary or XML) and history
// ("History.db"). Safari gives no open tabs.

#include <plist/plist.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser_import/import_data.h"
#include "platform/result.h"

namespace vb::browser_import {

// Shown when the bookmarks cannot be read (macOS guards them).
inline constexpr const char* kSafariBookmarksNote =
    "Safari keeps its bookmarks private. Either give Velbora Full Disk Access (System Settings > "
    "Privacy & Security), or in Safari choose File > Export > Bookmarks and import that file here.";

// The bookmarks below the root node, in file order; refused (with nothing
// added) when folders nest deeper than kMaxFolderDepth.
Status walk_safari_bookmarks(plist_t root, std::vector<ImportedBookmark>& out);

std::optional<ImportedVisit> safari_visit_row(sqlite3_stmt* row);

// Never fails: what cannot be read stays empty.
ImportData import_safari(const std::filesystem::path& home);

}  // namespace vb::browser_import
