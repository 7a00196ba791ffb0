#pragma once
// The open tabs of a Firefox session file ("mozLz40": an LZ4 block of JSON).

#include <string>
#include <string_view>
#include <vector>

namespace vb::browser_import {

// The current entry's URL of every open tab, window by window; nothing at
// all when the file is not a well-formed session.
std::vector<std::string> read_firefox_session(std::string_view bytes);

}  // namespace vb::browser_import
