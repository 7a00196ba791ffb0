#pragma once
// The exported bookmark file format ("NETSCAPE-Bookmark-file-1" HTML).

#include <string>
#include <string_view>
#include <vector>

#include "browser_import/import_data.h"

namespace vb::browser_import {

// The five entities the exporters write, replaced one kind after the other.
std::string decode_html_entities(std::string_view text);

// The http(s) bookmarks of the file's text, each with its folder path. A
// forward scan: never fails, whatever the text holds.
std::vector<ImportedBookmark> parse_bookmarks_html(std::string_view text);

}  // namespace vb::browser_import
