#pragma once
// Free file names next to existing ones: "report.pdf" → "report (1).pdf".

#include <optional>
#include <string>

namespace vb {

// The first free "{dir}/{stem} ({n}){ext}" for n in [first, last]; nothing when
// all are taken. `ext` is empty or "." + extension. A path is taken when
// anything stands there (a dangling symbolic link included).
std::optional<std::string> unique_name(const std::string& dir, const std::string& stem,
                                       const std::string& ext, unsigned first, unsigned last);

// `path` itself when free, else the first free numbered form (1 to 999).
// A name longer than the folder's file system takes has its stem shortened
// (on a character boundary) so that the name, the number and the extension
// fit; an "extension" over 16 bytes counts as part of the stem.
// When all 999 are taken, nothing: callers must never be handed a path that
// exists, since they write to it.
std::optional<std::string> unique_download_path(const std::string& path);

}  // namespace vb
