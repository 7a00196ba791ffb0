#pragma once
// How the documents name and compare file paths: the components of a path
// as the system reads it, its last component for display, and the one rule
// by which two spellings of a path are the same file entry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/encoding.h"

namespace vb {


// The components of a path: "/" for a leading root, then each component;
// repeated "/" separators, a trailing "/" and "." components after the first
// component do not count (a leading "." does); ".." counts.
std::vector<std::string_view> path_components(std::string_view path);

// Two paths are one entry when equal byte for byte or component by component.
bool same_path(std::string_view a, std::string_view b);

// The last component when it is a name (not "/", "." or ".."); else nothing.
std::optional<std::string_view> last_name(std::string_view path);

// The path without its last component; nothing for "/" and "" (a bare name
// has the empty parent).
std::optional<std::string> parent_path(std::string_view path);

// The last component as text, or "Document" when the path has none.
std::string display_name(std::string_view path);

}  // namespace vb
