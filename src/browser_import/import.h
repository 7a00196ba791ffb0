#pragma once
// Import of bookmarks, history and open tabs from other browsers of the same
// user, and of bookmarks from an exported bookmark HTML file. Blocking: run
// these on a worker thread. Nothing is ever written into another browser's
// files; databases are read from private temporary copies.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_import/import_data.h"
#include "platform/result.h"

namespace vb::browser_import {

// The home directory other browsers' profiles are found under: $HOME, or the
// empty path (relative to the working directory) when it is unset.
std::filesystem::path import_home();

// chrome, edge, brave and firefox, in that order. Never fails.
std::vector<ImportSource> list_import_sources();
std::vector<ImportSource> list_import_sources(const std::filesystem::path& home);

// The page's view of a source: exactly "available", "id" and "name".
void to_json(nlohmann::json& out, const ImportSource& source);

// "chrome", "edge", "brave", "firefox" or "safari"; any other id fails with
// "unknown browser".
Result<ImportData> import_browser(std::string_view id);
Result<ImportData> import_browser(std::string_view id, const std::filesystem::path& home);

// A bookmark HTML file the user picked.
Result<ImportData> import_bookmarks_html(const std::filesystem::path& file);

}  // namespace vb::browser_import
