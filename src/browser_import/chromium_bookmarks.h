#pragma once
// The "Bookmarks" file of the Chromium family, read without building the
// whole JSON document: only the nodes below "roots" are kept, each with the
// members the walk needs, so the reader holds a small multiple of the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser_import/import_data.h"
#include "platform/result.h"

namespace vb::browser_import {

// One node of the bookmark tree as the walk sees it. The last member of a
// name counts, as in any JSON reader that keeps one value per name.
struct ChromiumNode {
  enum class Kind : std::uint8_t { other, folder, url, not_object };
  Kind kind = Kind::other;    // by a string "type"; "other" for any other or none
  bool has_name = false;      // "name" is a string
  bool has_url = false;       // "url" is a string
  bool has_children = false;  // "children" is an array
  std::string name;
  std::string url;
  // Kept only down to the depth where the walk refuses a folder.
  std::vector<ChromiumNode> children;
};

// The bookmarks of one root node, in file order; refused (with nothing
// added) when folders nest deeper than kMaxFolderDepth.
Status walk_chromium_bookmarks(const ChromiumNode& root, std::vector<ImportedBookmark>& out);

// The bookmarks of the roots "bookmark_bar", "other" and "synced", in that
// order. Text that is not JSON, or without those roots, gives none; folders
// nested too deep refuse the file.
Result<std::vector<ImportedBookmark>> read_chromium_bookmarks(std::string text);

}  // namespace vb::browser_import
