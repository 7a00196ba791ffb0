#pragma once
// What an import from another browser or a bookmark file brings in, as the
// browser files it: the bookmarks under a folder of their own, the history
// among the browser's own, and the tabs for the caller to open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_files.h"
#include "browser/browser_state.h"

namespace vb::browser {

// Folder levels the merge files below the import's own folder: with
// "other" and the import folder above them a deeper bookmark would make
// the bookmark file unreadable, so what lies deeper is filed in the
// deepest kept folder.
inline constexpr int kMaxImportLevels = kMaxBookmarkDepth - 4;

// One folder of an import below the import's own folder: its name, the
// folder that holds it (none at the top) and its level (1 at the top). The
// bookmarks of one folder share it, and a chain is never longer than
// kMaxImportLevels, so the merge walks at most that many names a bookmark.
struct ImportFolder {
  std::string name;
  std::shared_ptr<const ImportFolder> parent;
  int level = 1;
};
using ImportFolderPtr = std::shared_ptr<const ImportFolder>;

// The folders `names` inside `parent` (null: the top), the names read as
// a folder path: split at "/", empty names left out. Past the kept levels
// the deepest kept folder answers. Empty `names` answer `parent`.
ImportFolderPtr import_subfolder(ImportFolderPtr parent, std::string_view names);
// The names of a folder from the top, joined with "/".
std::string import_folder_text(const ImportFolder* folder);

struct ImportBatch {
  struct Link {
    ImportFolderPtr folder;  // null at the top level
    std::string title;
    std::string url;
  };
  struct Entry {
    std::string url;
    std::string title;
    std::int32_t visits = 0;
    std::int64_t last = 0;
  };
  std::string kind;
  std::vector<Link> bookmarks;
  std::vector<Entry> history;
  std::vector<std::string> tabs;
  std::optional<std::string> note;
};

std::string import_source_name(std::string_view kind);
// The bookmarks of `data` filed in a new folder "Imported from {source}"
// appended to the children of "other" (discarded when there is none).
void file_import_bookmarks(BookmarkTree& tree, const ImportBatch& data);
// Files the bookmarks (and saves them) and the history into the browser;
// the tabs are the caller's to open. Answers the import summary.
nlohmann::json merge_import_records(Browser& b, const ImportBatch& data);

}  // namespace vb::browser
