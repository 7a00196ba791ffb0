#pragma once
// What every route handed to the main window must look like.

#include <string_view>

namespace vb::fuzz {

inline bool route_is_contained(std::string_view r) {
  if (r.substr(0, 6) != "/next/") return false;
  // The query is form-encoded and may hold dots; the path may not climb.
  const std::string_view path = r.substr(0, r.find('?'));
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos ||
      r.find('\\') != std::string_view::npos || r.find('#') != std::string_view::npos)
    return false;
  for (char c : r)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  return true;
}

}  // namespace vb::fuzz
