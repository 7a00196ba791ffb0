#pragma once
// What one import brings in from another browser or a bookmark file. The
// browser's merge files the bookmarks, adds the history and opens the tabs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser_import/folder_path.h"

namespace vb::browser_import {

// One importable browser, as the settings page lists it.
struct ImportSource {
  std::string id;
  std::string name;
  bool available = false;
};

struct ImportedBookmark {
  // Enclosing folder names joined with "/", empty at the top level.
  FolderPath folder;
  std::string title;
  std::string url;

  bool operator==(const ImportedBookmark&) const = default;
};

struct ImportedVisit {
  std::string url;
  std::string title;
  std::int32_t visits = 0;  // the source's count cut to its low 32 bits
  std::int64_t last = 0;    // milliseconds since 1970-01-01 UTC

  bool operator==(const ImportedVisit&) const = default;
};

// Folders nested deeper than this in a browser's bookmark file refuse the
// file: no browser writes them, and a reader must not follow a crafted
// file's nesting without bound.
inline constexpr std::size_t kMaxFolderDepth = 100;

struct ImportData {
  std::string kind;  // "chrome", "edge", "brave", "firefox", "safari" or "html"
  std::vector<ImportedBookmark> bookmarks;
  std::vector<ImportedVisit> history;
  std::vector<std::string> tabs;
  std::optional<std::string> note;
};

}  // namespace vb::browser_import
