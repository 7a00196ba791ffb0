#pragma once
// Small file helpers shared by the import readers.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb::browser_import {

// The whole file; the error is the operating system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// True when the file's metadata can be read, following links.
bool path_exists(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view s);

bool starts_with_http(std::string_view url);

}  // namespace vb::browser_import
