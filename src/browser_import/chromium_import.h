#pragma once
// Bookmarks, history and open tabs of the Chromium family (chrome, edge, brave).

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_import/import_data.h"
#include "platform/result.h"

namespace vb::browser_import {

// The "Default" profile of a Chromium-family id below the home directory, or
// nothing for another id. Not tested for existence.
std::optional<std::filesystem::path> chromium_profile_dir(std::string_view id,
                                                          const std::filesystem::path& home);

// One row of the history query; nothing when a value has the wrong type.
std::optional<ImportedVisit> chromium_visit_row(sqlite3_stmt* row);

// The whole import of one profile directory; `kind` is the source id.
Result<ImportData> import_chromium_profile(std::string_view kind,
                                           const std::filesystem::path& profile);

}  // namespace vb::browser_import
