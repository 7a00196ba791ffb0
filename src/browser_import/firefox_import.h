#pragma once
// Bookmarks, history and open tabs of the newest Firefox profile.

#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "browser_import/import_data.h"
#include "platform/result.h"

namespace vb::browser_import {

// The profile under ".mozilla/firefox" whose "places.sqlite" changed last.
std::optional<std::filesystem::path> firefox_profile_dir(const std::filesystem::path& home);

std::optional<ImportedBookmark> firefox_bookmark_row(sqlite3_stmt* row);
std::optional<ImportedVisit> firefox_visit_row(sqlite3_stmt* row);

Result<ImportData> import_firefox(const std::filesystem::path& home);

}  // namespace vb::browser_import
