#pragma once
// A look at a property list's shape before the property-list library reads
// it. The library parses, copies and frees nested containers recursively, so
// a small crafted file (containers inside containers, or one container
// referenced many times in a binary list) could exhaust the stack or the
// memory of the import's thread. This pass walks the same structure with a
// stack of its own and bounded work.

#include <cstddef>
#include <string_view>

#include "platform/result.h"

namespace vb::browser_import {

inline constexpr std::size_t kMaxPlistBytes = 16u << 20;
// Containers (arrays, sets, dictionaries) inside each other, the outermost
// at level 1.
inline constexpr int kMaxPlistLevels = 100;
// Values of the whole list as the library would build them: every
// reference of a binary list counts as the copy the library makes of it.
inline constexpr std::size_t kMaxPlistNodes = 1000000;

// Refuses a list over kMaxPlistBytes, deeper than kMaxPlistLevels or with
// more than kMaxPlistNodes values, and a binary list whose tables do not
// hold together. A list starting with "bplist" is read as binary, anything
// else by its XML tags.
Status check_plist_shape(std::string_view bytes);

}  // namespace vb::browser_import
