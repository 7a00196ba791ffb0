#pragma once
// What the web engine leaves on disk while a download runs: it creates the
// destination empty at once and writes the bytes to the destination's path
// with this suffix, moved over the destination when the download ends (and
// both removed when it fails). Display-free.

#include <string_view>

namespace vb::platform {

inline constexpr std::string_view kDownloadPartSuffix = ".wkdownload";

}  // namespace vb::platform
