#pragma once
// Small file helpers shared by the import readers.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb::browser_import {

// The whole file; the error is the operating system's text, or "too large"
// when it holds more than `max` bytes (the rest is never read).
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t max = static_cast<std::size_t>(-1));

// True when the file's metadata can be read, following links.
bool path_exists(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view s);

bool starts_with_http(std::string_view url);

}  // namespace vb::browser_import
